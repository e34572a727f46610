#pragma once
// The window's compress and decompress runs: the three entry points
// (request, compress-all, start), the state they read and write (the shown
// run, the large-run confirmation, the blocked alert, the error message),
// and the life of each run from its start to its completion.
//
// The main view's model owns one controller and binds its fields to it;
// the controller knows nothing of windows. GUI thread only.
//
// A run: the batch works on a thread of the run's own (its files on the
// batch service's workers), every event's changes are posted to the GUI
// thread, and nothing ever waits for the GUI thread. When the batch returns
// (all files done, or a cancel let the files in flight finish) the GUI
// thread saves the history once, the files are inspected again on a worker,
// and the GUI thread applies the results and closes the run. Sleep
// prevention is held from the start of the batch to that close, memory is
// sampled once per second until then.
//
// Destroying the controller mid-run cancels the run, lets the files in
// flight finish and saves what finished: destroy it before the store.

#include "operations/ActiveOperation.h"
#include "operations/HistoryRetention.h"
#include "operations/IdleInhibitor.h"
#include "operations/MemorySampler.h"
#include "operations/OperationProgress.h"
#include "operations/RunRows.h"
#include "scanning/FileStatusCache.h"

#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tolvane::compression {
class FileCompressing;
class PlaceRoot;
}  // namespace tolvane::compression
namespace tolvane::models {
class ModelContext;
}

namespace tolvane::operations {

// What a window's runs need of the machine. None of it has a default: the
// application hands in each one, and a window refuses to be built without
// them (missing() names what is absent), so a forgotten wire shows at the
// first start instead of as a run that quietly lacks it.
struct RunServices {
    // The engine of one run; called on the run's thread.
    std::function<std::unique_ptr<compression::FileCompressing>()> makeCompressor;
    // Idle-sleep prevention; called on the run's thread.
    std::shared_ptr<IdleInhibitor> inhibitor;
    MemoryReadings memory;
    // The machine's physical memory, for the progress sheet's figures.
    std::function<std::uint64_t()> physicalMemory;

    [[nodiscard]] std::vector<std::string> missing() const;
};

// A request waiting for the user's confirmation because it is large.
struct PendingLargeOp {
    std::string id;  // new per request
    ActiveOperation::Kind kind = ActiveOperation::Kind::compress;
    std::vector<scanning::DisplayRow> candidates;
    std::uint64_t totalBytes = 0;
};

// What the controller uses of the rest of the window. Everything but the
// compressor factory and the inhibitor is used on the GUI thread.
struct OperationEnvironment {
    scanning::FileStatusCache* cache = nullptr;
    models::ModelContext* context = nullptr;
    // True while the gate does not allow new compression.
    std::function<bool()> isCompressionBlocked;
    // The history retention in force (the user's defaults).
    std::function<HistoryRetention()> retention;
    // The engine of one run; called on the run's thread. Default: the real engine.
    std::function<std::unique_ptr<compression::FileCompressing>()> makeCompressor;
    // Idle-sleep prevention; called on the run's thread. Null: none.
    std::shared_ptr<IdleInhibitor> inhibitor;
    MemoryReadings memory = MemoryReadings::system();
    std::chrono::nanoseconds memoryPeriod = std::chrono::seconds(1);
};

class OperationController final : public QObject {
    Q_OBJECT
public:
    explicit OperationController(OperationEnvironment environment, QObject* parent = nullptr);
    ~OperationController() override;

    // The running or last run; non-null presents the progress sheet.
    [[nodiscard]] const std::shared_ptr<OperationProgress>& operationProgress() const { return m_operationProgress; }
    [[nodiscard]] const std::optional<PendingLargeOp>& pendingLargeOp() const { return m_pendingLargeOp; }
    [[nodiscard]] bool showCompressionBlockedAlert() const { return m_showCompressionBlockedAlert; }
    [[nodiscard]] const QString& errorMessage() const { return m_errorMessage; }
    // Runs whose close has not happened yet (the sheet may be gone).
    [[nodiscard]] std::size_t activeRunCount() const { return m_runs.size(); }

    void setOperationProgress(std::shared_ptr<OperationProgress> progress);
    void setPendingLargeOp(std::optional<PendingLargeOp> op);
    void setShowCompressionBlockedAlert(bool show);
    void setErrorMessage(const QString& message);

    // Compress or decompress the file rows among `rows`: a compress request
    // meets the gate first; above 1,000,000,000 bytes the user confirms.
    void requestOperation(ActiveOperation::Kind kind, const std::vector<scanning::DisplayRow>& rows);
    // Compress every eligible file of the registered items, without a
    // confirmation of its own.
    void compressAllRegistered(const CompressAllInput& input);
    // Starts a run over the file rows. A compress run meets the gate again;
    // a start while the shown run is unfinished is refused.
    void startOperation(ActiveOperation::Kind kind, std::vector<scanning::DisplayRow> rows);
    // The user's answer to the large-run alert.
    void confirmPendingLargeOp();
    void declinePendingLargeOp();

    // Cancels every run, lets the files in flight finish, saves what
    // finished and closes the runs without re-inspecting. The destructor
    // does this too.
    void shutdown();

signals:
    void operationProgressChanged();
    void pendingLargeOpChanged();
    void showCompressionBlockedAlertChanged();
    void errorMessageChanged();
    // A run has been closed (completedAt set, sleep prevention released).
    void runClosed(std::shared_ptr<tolvane::operations::OperationProgress> progress);

private:
    struct Run;

    [[nodiscard]] bool blocksCompression(ActiveOperation::Kind kind);
    void launch(Run& run);
    // The place of the registered item a row belongs to, opened once per
    // run (batch thread); null where the row names no place known.
    static std::shared_ptr<const compression::PlaceRoot> placeOf(Run& run, std::string_view rowID);
    void afterBatch(Run* run);
    void applyReinspection(Run* run, std::vector<scanning::FileStatusCache::Update> updates);
    void persist(Run& run);
    void finishOperation(Run& run);
    void close(Run* run);

    OperationEnvironment m_environment;
    std::shared_ptr<OperationProgress> m_operationProgress;
    std::optional<PendingLargeOp> m_pendingLargeOp;
    bool m_showCompressionBlockedAlert = false;
    QString m_errorMessage;
    std::vector<std::unique_ptr<Run>> m_runs;
};

}  // namespace tolvane::operations
