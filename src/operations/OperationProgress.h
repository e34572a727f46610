#pragma once
// The live state of one compress or decompress run started from the window:
// counters, byte sums, failures, the history entries and incompressible
// records waiting to be saved, memory figures, start and end, the
// cancellation flag and the run's stop handle. The run's steps write it, the
// progress sheet and the main view read it.
//
// GUI thread only. Every setter compares first and emits fieldChanged()
// only when the value really changes, so a large run redraws the sheet only
// for figures that moved; the history buffer is the exception and notifies
// on every change. Background work reaches this object only through queued
// calls.

#include "operations/ActiveOperation.h"
#include "operations/RecentBuffer.h"

#include <QObject>

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <vector>

namespace tolvane::operations {

class OperationProgress final : public QObject {
    Q_OBJECT
public:
    using Clock = std::chrono::system_clock;

    struct Failure {
        std::string id;  // new per entry
        std::string fileName;
        std::string reason;
        bool operator==(const Failure&) const = default;
    };

    struct PendingIncompressible {
        std::string path;
        std::int64_t size = 0;
        bool operator==(const PendingIncompressible&) const = default;
    };

    // One history row waiting to be written; maps one to one onto CompressionLog.
    struct PendingLog {
        std::string operation;  // "compress" or "decompress"
        std::string targetPath;
        std::int64_t sizeBefore = 0;
        std::int64_t sizeAfter = 0;
        std::string algorithm;
        std::int64_t durationMs = 0;
        bool success = false;
        std::optional<std::string> errorMessage;
        Clock::time_point executedAt;
        bool operator==(const PendingLog&) const = default;
    };

    // The observed fields, for fieldChanged().
    enum class Field {
        current,
        currentFileName,
        bytesSavedSoFar,
        bytesProcessedSoFar,
        failures,
        incompressibleRowIDs,
        pendingIncompressibleEntries,
        clearedIncompressiblePaths,
        pendingLogBuffer,
        skippedCount,
        inUseSkippedCount,
        skippedBytes,
        sizeSkippedCount,
        sizeSkippedBytes,
        currentMemoryBytes,
        peakMemoryBytes,
        systemAvailableMemoryBytes,
        completedAt,
        wasCancelled,
        task,
        idleSleepHeldOff,
    };
    Q_ENUM(Field)

    // A new run: every count 0, nothing pending, `startedAt` = `startedAt`.
    OperationProgress(ActiveOperation::Kind kind, std::int64_t total, std::int64_t totalBytes, std::int64_t concurrency,
                      std::int64_t historyCapacity, Clock::time_point startedAt = Clock::now(),
                      QObject* parent = nullptr);
    ~OperationProgress() override;

    // A shared progress object for a run whose background steps hold it too:
    // whichever thread drops the last reference, the object is destroyed on
    // its own thread.
    [[nodiscard]] static std::shared_ptr<OperationProgress> create(ActiveOperation::Kind kind, std::int64_t total,
                                                                   std::int64_t totalBytes, std::int64_t concurrency,
                                                                   std::int64_t historyCapacity,
                                                                   Clock::time_point startedAt = Clock::now());

    // Constants of the run.
    [[nodiscard]] const std::string& id() const { return m_id; }
    [[nodiscard]] ActiveOperation::Kind kind() const { return m_kind; }
    [[nodiscard]] std::int64_t total() const { return m_total; }
    [[nodiscard]] std::int64_t totalBytes() const { return m_totalBytes; }
    [[nodiscard]] std::int64_t concurrency() const { return m_concurrency; }
    [[nodiscard]] Clock::time_point startedAt() const { return m_startedAt; }

    [[nodiscard]] std::int64_t current() const { return m_current; }
    [[nodiscard]] const std::string& currentFileName() const { return m_currentFileName; }
    [[nodiscard]] std::int64_t bytesSavedSoFar() const { return m_bytesSavedSoFar; }
    [[nodiscard]] std::int64_t bytesProcessedSoFar() const { return m_bytesProcessedSoFar; }
    [[nodiscard]] const std::vector<Failure>& failures() const { return m_failures; }
    [[nodiscard]] const std::set<std::string>& incompressibleRowIDs() const { return m_incompressibleRowIDs; }
    [[nodiscard]] const std::vector<PendingIncompressible>& pendingIncompressibleEntries() const {
        return m_pendingIncompressibleEntries;
    }
    [[nodiscard]] const std::set<std::string>& clearedIncompressiblePaths() const {
        return m_clearedIncompressiblePaths;
    }
    [[nodiscard]] const RecentBuffer<PendingLog>& pendingLogBuffer() const { return m_pendingLogBuffer; }
    [[nodiscard]] std::int64_t skippedCount() const { return m_skippedCount; }
    [[nodiscard]] std::int64_t inUseSkippedCount() const { return m_inUseSkippedCount; }
    [[nodiscard]] std::int64_t skippedBytes() const { return m_skippedBytes; }
    [[nodiscard]] std::int64_t sizeSkippedCount() const { return m_sizeSkippedCount; }
    [[nodiscard]] std::int64_t sizeSkippedBytes() const { return m_sizeSkippedBytes; }
    [[nodiscard]] std::uint64_t currentMemoryBytes() const { return m_currentMemoryBytes; }
    [[nodiscard]] std::uint64_t peakMemoryBytes() const { return m_peakMemoryBytes; }
    [[nodiscard]] std::uint64_t systemAvailableMemoryBytes() const { return m_systemAvailableMemoryBytes; }
    [[nodiscard]] const std::optional<Clock::time_point>& completedAt() const { return m_completedAt; }
    [[nodiscard]] bool wasCancelled() const { return m_wasCancelled; }
    [[nodiscard]] const std::optional<std::stop_source>& task() const { return m_task; }
    [[nodiscard]] bool isFinished() const { return m_completedAt.has_value(); }
    // Whether the machine holds off idle sleep for this run: false until it
    // has granted it, and for good when it refused.
    [[nodiscard]] bool idleSleepHeldOff() const { return m_idleSleepHeldOff; }

    void setCurrent(std::int64_t value);
    void setCurrentFileName(const std::string& value);
    void setBytesSavedSoFar(std::int64_t value);
    void setBytesProcessedSoFar(std::int64_t value);
    void setFailures(std::vector<Failure> value);
    void appendFailure(Failure failure);
    void appendFailures(std::vector<Failure> failures);  // one notification
    void setIncompressibleRowIDs(std::set<std::string> value);
    void insertIncompressibleRowID(const std::string& id);
    void setPendingIncompressibleEntries(std::vector<PendingIncompressible> value);
    void appendPendingIncompressible(PendingIncompressible entry);
    void setClearedIncompressiblePaths(std::set<std::string> value);
    void insertClearedIncompressiblePath(const std::string& path);
    void appendPendingLog(PendingLog entry);  // always notifies
    // `dropped` entries newer than those held and older than `entries` were
    // never kept; then `entries` in order. One notification.
    void appendPendingLogs(std::deque<PendingLog> entries, std::int64_t dropped);
    void setSkippedCount(std::int64_t value);
    void setInUseSkippedCount(std::int64_t value);
    void setSkippedBytes(std::int64_t value);
    void setSizeSkippedCount(std::int64_t value);
    void setSizeSkippedBytes(std::int64_t value);
    void setCurrentMemoryBytes(std::uint64_t value);
    void setPeakMemoryBytes(std::uint64_t value);
    void setSystemAvailableMemoryBytes(std::uint64_t value);
    void setCompletedAt(std::optional<Clock::time_point> value);
    void setWasCancelled(bool value);
    // The run's stop handle; cancel() requests a stop through it.
    void setTask(std::optional<std::stop_source> value);
    void setIdleSleepHeldOff(bool value);

    // Sets the flag (notifying once) and asks the run to start no further
    // file. It does not finish the run: completion sets completedAt once
    // the files in flight are done.
    void cancel();
    // Empties the history buffer and its count, keeping its capacity; one
    // notification.
    void clearPendingLogs();

    // Seconds from the start to completedAt, or to `now` while running. A
    // clock set back below the start gives 0.
    [[nodiscard]] double elapsedSeconds(Clock::time_point now = Clock::now()) const;
    // Bytes per second of the files really processed (skips left out);
    // nothing in the first half second, with nothing processed, or when the
    // clock went back.
    [[nodiscard]] std::optional<double> bytesPerSecond(Clock::time_point now = Clock::now()) const;
    // Seconds left by file count; nothing once finished, before any file
    // was really processed, once every file finished, or when the clock
    // went back.
    [[nodiscard]] std::optional<double> estimatedRemaining(Clock::time_point now = Clock::now()) const;
    // "—" when finished, "計測中…" without an estimate, "完了間近" under a
    // second, else "約 " and the duration.
    [[nodiscard]] QString etaText(Clock::time_point now = Clock::now()) const;

    // m:ss below an hour, h:mm:ss from there; fractions are cut off and a
    // negative time counts as 0.
    [[nodiscard]] static QString formatDuration(double seconds);

signals:
    void fieldChanged(tolvane::operations::OperationProgress::Field field);

private:
    template <typename T>
    void assign(T& member, T value, Field field);
    // The elapsed time as the clock gives it, which may be negative.
    [[nodiscard]] double rawElapsedSeconds(Clock::time_point now) const;

    const std::string m_id;
    const ActiveOperation::Kind m_kind;
    const std::int64_t m_total;
    const std::int64_t m_totalBytes;
    const std::int64_t m_concurrency;
    const Clock::time_point m_startedAt;

    std::int64_t m_current = 0;
    std::string m_currentFileName;
    std::int64_t m_bytesSavedSoFar = 0;
    std::int64_t m_bytesProcessedSoFar = 0;
    std::vector<Failure> m_failures;
    std::set<std::string> m_incompressibleRowIDs;
    std::vector<PendingIncompressible> m_pendingIncompressibleEntries;
    std::set<std::string> m_clearedIncompressiblePaths;
    RecentBuffer<PendingLog> m_pendingLogBuffer;
    std::int64_t m_skippedCount = 0;
    std::int64_t m_inUseSkippedCount = 0;
    std::int64_t m_skippedBytes = 0;
    std::int64_t m_sizeSkippedCount = 0;
    std::int64_t m_sizeSkippedBytes = 0;
    std::uint64_t m_currentMemoryBytes = 0;
    std::uint64_t m_peakMemoryBytes = 0;
    std::uint64_t m_systemAvailableMemoryBytes = 0;
    std::optional<Clock::time_point> m_completedAt;
    bool m_wasCancelled = false;
    std::optional<std::stop_source> m_task;
    bool m_idleSleepHeldOff = false;
};

}  // namespace tolvane::operations
