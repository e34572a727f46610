/*
 * Runs a scan pass over the pending folders as a chain of queued steps. A request goes through
 * begin, which sets up the pass, to step, which picks one folder and hands it to the loader. The
 * load's end callback queues folderEnded, which calls step again until no folder is left or the
 * pass is stopped; end then tears the pass down and starts a waiting request. These steps share
 * one pass object, and its presence is what marks a pass as running. Single-folder loads live in a
 * separate map and leave that object alone.
 */
#include "scanning/FolderScanQueue.h"

#include "scanning/RequestStop.h"

#include "support/Log.h"
#include "support/MemoryRelease.h"

#include <QMetaObject>
#include <QThread>

#include <algorithm>
#include <utility>

namespace tolvane::scanning {

// Priority entries that are not pending are skipped: pending {a, b, c} with priority {x, c, b}
// gives c, and with priority {x} it gives a.
std::optional<std::string> nextPendingFolderID(const std::vector<std::string>& pending,
                                               const std::vector<std::string>& priority) {
    for (const std::string& id : priority) {
        if (std::find(pending.begin(), pending.end(), id) != pending.end()) {
            return id;
        }
    }
    if (pending.empty()) {
        return std::nullopt;
    }
    return pending.front();
}

// Members are destroyed in reverse order, so folderLoad lets go of its load before the activity
// that load was given is destroyed.
struct FolderScanQueue::Pass {
    std::unique_ptr<ScanActivity> activity;
    std::uint64_t generation = 0;
    // Stops the whole pass. Each folder gets a stop source of its own, tied to this one in step,
    // so one folder can be stopped while the pass goes on.
    std::stop_source loop;
    std::optional<std::stop_callback<RequestStop>> forwardCallerStop;
    // Folders already started in this pass; a pre-empted one is taken out again so that it can be
    // chosen a second time.
    std::set<std::string> handled;
    std::int64_t folderNumber = 0;
    std::shared_ptr<void> folderLoad;
    std::function<void()> done;
    bool superseded = false;
};

FolderScanQueue::FolderScanQueue(ScanState& state, ItemsProvider items, FolderLoader loader, QObject* parent)
    : QObject(parent), m_state(state), m_items(std::move(items)), m_loader(std::move(loader)) {}

FolderScanQueue::~FolderScanQueue() {
    m_folderLoads.clear();
    if (m_pass) {
        m_pass->loop.request_stop();
        m_pass->folderLoad.reset();
        // The pass owns the activity, so the state must let go of it before the pass is destroyed;
        // a different activity is left in place.
        if (m_state.scanActivity() == m_pass->activity.get()) {
            m_state.setScanActivity(nullptr);
        }
    }
}

FolderScanQueue::FolderLoader FolderScanQueue::folderLoader(ScanState& state, FileStatusCache& cache,
                                                            FolderLoadOptions options) {
    // The loader holds state and cache by reference, so both must outlive it; options is held by
    // value and copied for each load.
    return [&state, &cache, options = std::move(options)](const FolderItem& item, ScanActivity* activity,
                                                          std::stop_token stop,
                                                          std::function<void(FolderLoad::Outcome)> done) {
        // The pass releases it in a later step than the one reporting its
        // end, so it is never destroyed from inside its own call.
        auto load = std::make_shared<FolderLoad>(state, cache, options);
        load->start(item, activity, std::move(stop), std::move(done));
        return std::shared_ptr<void>(load);
    };
}

// Keeps the order of items, which decides what loads next when no priority entry matches.
std::vector<std::string> FolderScanQueue::pendingFolderIDs(const std::vector<ScanItem>& items,
                                                           const std::set<std::string>& handled) const {
    std::vector<std::string> pending;
    for (const ScanItem& item : items) {
        if (item.isFolder && m_state.isFolderPending(item.folder.id) && !handled.contains(item.folder.id)) {
            pending.push_back(item.folder.id);
        }
    }
    return pending;
}

void FolderScanQueue::loadAllFolderChildren(std::stop_token stop, std::function<void()> done) {
    Q_ASSERT(QThread::currentThread() == thread());
    if (m_pass) {
        // Supersede the running pass; this one begins when it has ended.
        support::uiLog.info("loadAllFolderChildren: superseding the running pass");
        m_pass->superseded = true;
        m_pass->loop.request_stop();
        // Appended in order of arrival; end relies on this to take the last one as the newest.
        m_waiting.push_back({std::move(stop), std::move(done)});
        return;
    }
    begin(std::move(stop), std::move(done));
}

void FolderScanQueue::loadFolder(const FolderItem& item) {
    Q_ASSERT(QThread::currentThread() == thread());
    // Taken before the loader runs, because the end callback needs the number. The erase is
    // queued, so it follows the insertion below even if the load ends before the loader returns.
    const std::uint64_t number = ++m_lastFolderLoad;
    // Released in a later step than the one reporting the end, so a load is
    // never destroyed from inside its own call.
    std::shared_ptr<void> load = m_loader(item, nullptr, {}, [this, number](FolderLoad::Outcome) {
        QMetaObject::invokeMethod(
            this, [this, number] { m_folderLoads.erase(number); }, Qt::QueuedConnection);
    });
    if (load) {
        m_folderLoads.emplace(number, std::move(load));
    }
}

void FolderScanQueue::begin(std::stop_token stop, std::function<void()> done) {
    const std::vector<ScanItem> items = m_items();
    support::uiLog.info("loadAllFolderChildren start, items=%ld", static_cast<std::int64_t>(items.size()));
    const std::vector<std::string> pending = pendingFolderIDs(items, {});
    // Nothing is set up on this path, and done is queued so that it runs after the caller has
    // returned.
    if (pending.empty() || stop.stop_requested()) {
        support::uiLog.info("loadAllFolderChildren done (nothing to load)");
        if (done) {
            QMetaObject::invokeMethod(this, std::move(done), Qt::QueuedConnection);
        }
        return;
    }
    m_pass = std::make_unique<Pass>();
    m_pass->generation = ++m_lastGeneration;
    m_pass->done = std::move(done);
    m_pass->activity.reset(new ScanActivity());
    m_pass->activity->setFolderTotal(static_cast<std::int64_t>(pending.size()));
    // Built in place, since a stop_callback can be neither copied nor moved. It passes the
    // caller's stop on to the pass for as long as the pass lives.
    m_pass->forwardCallerStop.emplace(std::move(stop), RequestStop{m_pass->loop});
    m_pass->activity->setTask(m_pass->loop);
    m_state.setScanActivity(m_pass->activity.get());
    QMetaObject::invokeMethod(this, &FolderScanQueue::step, Qt::QueuedConnection);
}

void FolderScanQueue::step() {
    if (!m_pass) {
        return;
    }
    Pass& pass = *m_pass;
    // A stop is acted on here, between folders; a load in progress gets it through its own stop
    // source, and its end leads back to this check.
    if (pass.loop.stop_requested()) {
        end();
        return;
    }
    // Read afresh for each folder, so items added or removed and priorities changed during the
    // previous load are taken into account.
    const std::vector<ScanItem> items = m_items();
    const std::vector<std::string> remaining = pendingFolderIDs(items, pass.handled);
    const std::optional<std::string> next = nextPendingFolderID(remaining, m_state.scanPriority());
    const auto item = next ? std::find_if(items.begin(), items.end(),
                                          [&next](const ScanItem& candidate) { return candidate.folder.id == *next; })
                           : items.end();
    if (item == items.end()) {
        end();
        return;
    }
    // Marked before the load starts, so a folder that fails and stays pending is not chosen over
    // and over.
    pass.handled.insert(*next);
    std::vector<std::string> priority = m_state.scanPriority();
    std::erase(priority, *next);
    m_state.setScanPriority(std::move(priority));
    ++pass.folderNumber;
    ScanActivity& activity = *pass.activity;
    activity.setFolderIndex(pass.folderNumber);
    // The current folder is counted in both folderNumber and remaining, hence the minus one. With
    // a total of 3, starting folder 2 with 3 remaining gives 2 + 3 - 1 = 4, so the total grows to
    // 4; max keeps it from shrinking.
    activity.setFolderTotal(
        std::max(activity.folderTotal(), pass.folderNumber + static_cast<std::int64_t>(remaining.size()) - 1));
    activity.setFolderName(item->folder.displayName);
    activity.setFolderID(item->folder.id);
    activity.setPhase(ScanActivity::Phase::enumerating(0));
    std::stop_source folder;
    // The callback works only while it exists, so the end handler below captures it to keep it
    // registered. If the pass is already stopped, it fires on construction.
    auto forward = std::make_shared<std::stop_callback<RequestStop>>(pass.loop.get_token(), RequestStop{folder});
    activity.setFolderTask(folder);
    // Copied because items is local to this step, while the end handler runs later.
    const std::string id = item->folder.id;
    const std::string name = item->folder.displayName;
    std::shared_ptr<void> load =
        m_loader(item->folder, &activity, folder.get_token(),
                 [this, id, name, forward, generation = pass.generation](FolderLoad::Outcome) {
                     // Ignores a load that reports its end after its pass has gone or another has
                     // taken its place.
                     if (!m_pass || m_pass->generation != generation) {
                         return;
                     }
                     // Let the loader's own call return before the next folder.
                     QMetaObject::invokeMethod(
                         this, [this, id, name] { folderEnded(id, name); }, Qt::QueuedConnection);
                 });
    // folderEnded is queued, so even a load that ends before the loader returns is stored here
    // first and released there.
    pass.folderLoad = std::move(load);
}

void FolderScanQueue::folderEnded(const std::string& itemID, const std::string& displayName) {
    if (!m_pass) {
        return;
    }
    Pass& pass = *m_pass;
    pass.folderLoad.reset();
    ScanActivity& activity = *pass.activity;
    activity.setFolderTask(std::nullopt);
    if (activity.preemptRequested()) {
        activity.setPreemptRequested(false);
        support::uiLog.info("folder scan preempted: %{private}s", displayName);
        // Rows the load had already published are withdrawn, and the folder leaves handled so that
        // step can choose it again.
        if (m_state.folderChildren().contains(itemID)) {
            m_state.setFolderChildren(itemID, nullptr);
        }
        pass.handled.erase(itemID);
    }
    step();
}

void FolderScanQueue::end() {
    // Moved out first, so m_pass is empty while the handlers below run and a late queued step
    // returns at once. The local pointer keeps the activity alive until this function returns.
    std::unique_ptr<Pass> pass = std::move(m_pass);
    pass->folderLoad.reset();
    ScanActivity* activity = pass->activity.get();
    const bool cancelled = activity->wasCancelled();
    support::uiLog.info("loadAllFolderChildren done%s", cancelled ? " (cancelled)" : "");
    if (cancelled) {
        m_state.setScanPriority({});
        emit passCancelledByUser();
    } else {
        m_state.setSummarySavePending(true);
    }
    if (m_state.scanActivity() == activity) {
        m_state.setScanActivity(nullptr);
    }
    if (pass->done) {
        pass->done();
    }
    // The pass's loader and its threads are gone: what they used is free.
    support::releaseFreedMemory();
    std::vector<Waiting> waiting = std::move(m_waiting);
    m_waiting.clear();
    if (waiting.empty()) {
        return;
    }
    if (cancelled) {
        // The user's stop also ends the pass that was waiting to begin.
        for (Waiting& next : waiting) {
            if (next.done) {
                next.done();
            }
        }
        return;
    }
    // Only the newest request begins; the others end with it.
    Waiting newest = std::move(waiting.back());
    waiting.pop_back();
    std::vector<std::function<void()>> others;
    for (Waiting& next : waiting) {
        if (next.done) {
            others.push_back(std::move(next.done));
        }
    }
    // With requests A, B and C waiting, the pass runs under C's stop token, and its end calls the
    // handlers of A, B and then C.
    begin(std::move(newest.stop), [others = std::move(others), done = std::move(newest.done)] {
        for (const auto& other : others) {
            other();
        }
        if (done) {
            done();
        }
    });
}

}  // namespace tolvane::scanning
