/*
 * Keeps the figures of one run and derives its elapsed time, rate and time left from them. Most
 * setters go through assign(), which stores the value before it signals, so a slot that reads the
 * getter finds the new value. The append functions skip the comparison, since adding an entry is
 * itself a change. The time figures are stored nowhere: each call works them out from the
 * counters, the start and the caller's `now`. Once completedAt is set, it takes the place of `now`
 * and the estimate disappears.
 */
#include "operations/OperationProgress.h"

#include "models/Uuid.h"

#include <QThread>

#include <cmath>
#include <iterator>
#include <utility>

namespace tolvane::operations {

OperationProgress::OperationProgress(ActiveOperation::Kind kind, std::int64_t total, std::int64_t totalBytes,
                                     std::int64_t concurrency, std::int64_t historyCapacity,
                                     Clock::time_point startedAt, QObject* parent)
    : QObject(parent),
      m_id(models::makeUuid()),
      m_kind(kind),
      m_total(total),
      m_totalBytes(totalBytes),
      m_concurrency(concurrency),
      m_startedAt(startedAt),
      m_pendingLogBuffer(historyCapacity) {}

OperationProgress::~OperationProgress() = default;

// Passes no parent on purpose: a QObject parent would delete the object as well, and the shared
// pointer would then delete it a second time.
std::shared_ptr<OperationProgress> OperationProgress::create(ActiveOperation::Kind kind, std::int64_t total,
                                                             std::int64_t totalBytes, std::int64_t concurrency,
                                                             std::int64_t historyCapacity,
                                                             Clock::time_point startedAt) {
    return std::shared_ptr<OperationProgress>(
        new OperationProgress(kind, total, totalBytes, concurrency, historyCapacity, startedAt),
        [](OperationProgress* progress) {
            // thread() is asked when the last reference goes, not at creation, so the choice stays
            // right if the object was moved to another thread in between.
            if (QThread::currentThread() == progress->thread()) {
                delete progress;
            } else {
                // The deletion is queued to the object's own thread and happens when that thread's
                // event loop handles it, so the loop must still be running.
                progress->deleteLater();
            }
        });
}

// Takes `value` as a copy so that callers can move large lists in. Equal values return before the
// store, which costs a full comparison for the vectors and sets.
template <typename T>
void OperationProgress::assign(T& member, T value, Field field) {
    // Checked in debug builds only; Q_ASSERT vanishes in release builds.
    Q_ASSERT(QThread::currentThread() == thread());
    if (member == value) {
        return;
    }
    // Must come before the signal: directly connected slots run inside the emit and read the
    // member through its getter.
    member = std::move(value);
    emit fieldChanged(field);
}

void OperationProgress::setCurrent(std::int64_t value) {
    assign(m_current, value, Field::current);
}
void OperationProgress::setCurrentFileName(const std::string& value) {
    assign(m_currentFileName, value, Field::currentFileName);
}
void OperationProgress::setBytesSavedSoFar(std::int64_t value) {
    assign(m_bytesSavedSoFar, value, Field::bytesSavedSoFar);
}
void OperationProgress::setBytesProcessedSoFar(std::int64_t value) {
    assign(m_bytesProcessedSoFar, value, Field::bytesProcessedSoFar);
}
void OperationProgress::setFailures(std::vector<Failure> value) {
    assign(m_failures, std::move(value), Field::failures);
}
void OperationProgress::appendFailure(Failure failure) {
    m_failures.push_back(std::move(failure));
    emit fieldChanged(Field::failures);
}
// An empty list would still notify, so PendingChanges::applyTo() calls this only when it has
// failures to hand over.
void OperationProgress::appendFailures(std::vector<Failure> failures) {
    std::move(failures.begin(), failures.end(), std::back_inserter(m_failures));
    emit fieldChanged(Field::failures);
}
void OperationProgress::setIncompressibleRowIDs(std::set<std::string> value) {
    assign(m_incompressibleRowIDs, std::move(value), Field::incompressibleRowIDs);
}
void OperationProgress::insertIncompressibleRowID(const std::string& id) {
    // `second` is false when the id was already in the set, so a repeated id causes no signal.
    if (m_incompressibleRowIDs.insert(id).second) {
        emit fieldChanged(Field::incompressibleRowIDs);
    }
}
void OperationProgress::setPendingIncompressibleEntries(std::vector<PendingIncompressible> value) {
    assign(m_pendingIncompressibleEntries, std::move(value), Field::pendingIncompressibleEntries);
}
// A list, not a set: the same path added twice is kept twice, unlike in
// insertIncompressibleRowID().
void OperationProgress::appendPendingIncompressible(PendingIncompressible entry) {
    m_pendingIncompressibleEntries.push_back(std::move(entry));
    emit fieldChanged(Field::pendingIncompressibleEntries);
}
void OperationProgress::setClearedIncompressiblePaths(std::set<std::string> value) {
    assign(m_clearedIncompressiblePaths, std::move(value), Field::clearedIncompressiblePaths);
}
void OperationProgress::insertClearedIncompressiblePath(const std::string& path) {
    if (m_clearedIncompressiblePaths.insert(path).second) {
        emit fieldChanged(Field::clearedIncompressiblePaths);
    }
}
void OperationProgress::appendPendingLog(PendingLog entry) {
    m_pendingLogBuffer.append(std::move(entry));
    emit fieldChanged(Field::pendingLogBuffer);
}
void OperationProgress::appendPendingLogs(std::deque<PendingLog> entries, std::int64_t dropped) {
    m_pendingLogBuffer.countDropped(dropped);
    // The signal waits until the loop is through, so 200 entries cause one notification instead of
    // 200.
    for (PendingLog& entry : entries) {
        m_pendingLogBuffer.append(std::move(entry));
    }
    emit fieldChanged(Field::pendingLogBuffer);
}
void OperationProgress::setSkippedCount(std::int64_t value) {
    assign(m_skippedCount, value, Field::skippedCount);
}
void OperationProgress::setInUseSkippedCount(std::int64_t value) {
    assign(m_inUseSkippedCount, value, Field::inUseSkippedCount);
}
void OperationProgress::setSkippedBytes(std::int64_t value) {
    assign(m_skippedBytes, value, Field::skippedBytes);
}
void OperationProgress::setSizeSkippedCount(std::int64_t value) {
    assign(m_sizeSkippedCount, value, Field::sizeSkippedCount);
}
void OperationProgress::setSizeSkippedBytes(std::int64_t value) {
    assign(m_sizeSkippedBytes, value, Field::sizeSkippedBytes);
}
void OperationProgress::setCurrentMemoryBytes(std::uint64_t value) {
    assign(m_currentMemoryBytes, value, Field::currentMemoryBytes);
}
// Stores what it is given, even a lower figure. Nothing here raises the peak when
// setCurrentMemoryBytes() is called; the caller supplies both.
void OperationProgress::setPeakMemoryBytes(std::uint64_t value) {
    assign(m_peakMemoryBytes, value, Field::peakMemoryBytes);
}
void OperationProgress::setSystemAvailableMemoryBytes(std::uint64_t value) {
    assign(m_systemAvailableMemoryBytes, value, Field::systemAvailableMemoryBytes);
}
// This is what makes isFinished() true. Passing nullopt would set the run's clock going again.
void OperationProgress::setCompletedAt(std::optional<Clock::time_point> value) {
    assign(m_completedAt, value, Field::completedAt);
}
void OperationProgress::setWasCancelled(bool value) {
    assign(m_wasCancelled, value, Field::wasCancelled);
}
void OperationProgress::setTask(std::optional<std::stop_source> value) {
    // Two handles are the same task when they share one stop state.
    assign(m_task, std::move(value), Field::task);
}
void OperationProgress::setIdleSleepHeldOff(bool value) {
    assign(m_idleSleepHeldOff, value, Field::idleSleepHeldOff);
}

void OperationProgress::cancel() {
    // Set ahead of the stop request because request_stop() runs registered stop callbacks on this
    // thread before it returns, and they should already find the flag. Without a task only the
    // flag changes.
    setWasCancelled(true);
    if (m_task) {
        m_task->request_stop();
    }
}

void OperationProgress::clearPendingLogs() {
    m_pendingLogBuffer.clear();
    emit fieldChanged(Field::pendingLogBuffer);
}

// Left signed so that estimatedRemaining() can recognise a clock set back; elapsedSeconds() clamps
// the value for display.
double OperationProgress::rawElapsedSeconds(Clock::time_point now) const {
    const Clock::time_point end = m_completedAt.value_or(now);
    return std::chrono::duration<double>(end - m_startedAt).count();
}

double OperationProgress::elapsedSeconds(Clock::time_point now) const {
    return std::max(rawElapsedSeconds(now), 0.0);
}

// Example: 300 MB processed, of which 100 MB were skipped, after 4 s gives 200 / 4 = 50 MB per
// second.
std::optional<double> OperationProgress::bytesPerSecond(Clock::time_point now) const {
    const std::int64_t processed = m_bytesProcessedSoFar - m_skippedBytes;
    const double elapsed = rawElapsedSeconds(now);
    // The half-second limit also keeps zero and negative times out of the division below.
    if (processed <= 0 || elapsed < 0.5) {
        return std::nullopt;
    }
    return static_cast<double>(processed) / elapsed;
}

// Takes the average time per file really processed and applies it to all files left. Example: 100
// files, 40 finished, 10 of them skipped, 60 s elapsed: 30 files took 2 s each, so the 60 left
// need 120 s. Skips still to come are not foreseen and make the estimate too high.
std::optional<double> OperationProgress::estimatedRemaining(Clock::time_point now) const {
    if (isFinished()) {
        return std::nullopt;
    }
    const std::int64_t done = m_current - m_skippedCount;
    // The first test protects the division by `done`; the second avoids a zero or negative number
    // of files left.
    if (done <= 0 || m_current >= m_total) {
        return std::nullopt;
    }
    const double elapsed = rawElapsedSeconds(now);
    if (elapsed < 0) {
        return std::nullopt;
    }
    return static_cast<double>(m_total - m_current) * (elapsed / static_cast<double>(done));
}

QString OperationProgress::etaText(Clock::time_point now) const {
    if (isFinished()) {
        return QStringLiteral("—");
    }
    const std::optional<double> remaining = estimatedRemaining(now);
    // Also the text between the last finished file and completedAt, when there is no estimate any
    // more.
    if (!remaining || !std::isfinite(*remaining)) {
        return QStringLiteral("計測中…");
    }
    // Tested before formatting, because formatDuration() would cut 0.9 s down to 0:00.
    if (*remaining < 1) {
        return QStringLiteral("完了間近");
    }
    return QStringLiteral("約 ") + formatDuration(*remaining);
}

QString OperationProgress::formatDuration(double seconds) {
    // Non-finite and negative values (a clock set back) show as 0:00.
    const double clamped = std::isfinite(seconds) && seconds > 0 ? seconds : 0.0;
    // The cap keeps the cast defined: converting a double beyond the range of long long is
    // undefined behaviour. Example for the lines below: 3725.9 is cut to 3725, which leaves 2
    // minutes and 5 seconds past the hour and gives 1:02:05.
    const auto s = static_cast<long long>(std::min(clamped, 9.0e15));
    const long long minutes = (s % 3600) / 60;
    const long long secs = s % 60;
    if (s < 3600) {
        return QString::asprintf("%lld:%02lld", minutes, secs);
    }
    return QString::asprintf("%lld:%02lld:%02lld", s / 3600, minutes, secs);
}

}  // namespace tolvane::operations
