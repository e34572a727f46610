#pragma once
// Turns a run's batch events into progress changes and history entries.
//
// The batch calls the handler from its worker threads, several at once.
// The handler works out everything an event changes on the calling thread,
// folds the changes into the run's mailbox (PendingChanges) and returns: a
// worker never waits for the GUI thread. The mailbox is emptied on the
// progress object's (GUI) thread by one queued call, posted when the first
// change arrives in an empty mailbox; it applies everything waiting there
// at once, lists in arrival order. Many fast files thus cost one GUI call
// per burst instead of one per event, and what waits stays bounded by the
// run's history capacity however far the GUI thread falls behind.

#include "compression/batch/BatchTypes.h"
#include "operations/ActiveOperation.h"
#include "operations/OperationProgress.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_set>
#include <variant>
#include <vector>

namespace tolvane::operations {

class PendingChanges;

// Everything one finished file changes, as plain values.
struct FinishedChange {
    enum class Kind { succeeded, skippedAlreadyDone, skippedIncompressible, skippedInUse, failed };

    Kind kind = Kind::succeeded;
    std::string rowID;      // set for an incompressible file
    std::string path;       // the file's path as stored text, where the GUI step needs it
    std::int64_t size = 0;  // the item's logical size (absent: 0)
    std::int64_t saved = 0;
    std::int64_t processed = 0;
    std::optional<OperationProgress::PendingLog> history;
    std::optional<OperationProgress::Failure> failure;
    bool clearsIncompressibleRecord = false;
};

// What `finished` changes in a run of `kind`. A vanished file and a file
// changed during the operation arrive as skips but count as failures of a
// window run: the user asked for that file and it was not done.
[[nodiscard]] FinishedChange describeFinished(ActiveOperation::Kind kind, const compression::BatchFinished& finished,
                                              const std::unordered_set<std::string>& incompressiblePaths,
                                              OperationProgress::Clock::time_point now);

// GUI thread: the changes of a start and of a finish, in the run's order.
void applyStarted(OperationProgress& progress, const std::string& displayName);
void applyFinished(OperationProgress& progress, FinishedChange change);

class BatchEventHandler {
public:
    // `incompressiblePaths`: the paths recorded as incompressible when the
    // run began (stored text form); read only.
    BatchEventHandler(ActiveOperation::Kind kind, std::shared_ptr<OperationProgress> progress,
                      std::shared_ptr<const std::unordered_set<std::string>> incompressiblePaths);

    // Any thread; never blocks on the GUI thread, never throws.
    void operator()(const compression::BatchEvent& event) const;

private:
    struct Mailbox;

    void post(const std::function<void(PendingChanges&)>& add) const;

    ActiveOperation::Kind m_kind;
    std::shared_ptr<OperationProgress> m_progress;
    std::shared_ptr<const std::unordered_set<std::string>> m_incompressiblePaths;
    std::shared_ptr<Mailbox> m_mailbox;
};

}  // namespace tolvane::operations
