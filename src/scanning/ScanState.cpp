/*
 * Tracks what is known about each registered folder and which load may speak for it. A load takes
 * a numbered ticket from beginLoad(), checks isCurrentLoad() before it publishes rows and their
 * condition, and finishes with endLoad(). Rows and conditions live in separate maps, and
 * folderCondition() joins them: it is the one place that decides what a missing record means.
 */
#include "scanning/ScanState.h"
#include "scanning/RequestStop.h"

#include <QThread>

#include <utility>

namespace tolvane::scanning {

ScanState::ScanState(QObject* parent) : QObject(parent) {}

ScanState::~ScanState() {
    assertGuiThread();
    // Tickets hold tokens that share the stop state, so a load can still see this request after
    // the map is gone.
    for (auto& [id, load] : m_runningLoads) {
        load.source.request_stop();
    }
}

void ScanState::assertGuiThread() const {
    Q_ASSERT(QThread::currentThread() == thread());
}

void ScanState::setFolderChildren(const std::string& itemID, SharedDisplayRows rows) {
    assertGuiThread();
    // New rows leave the recorded condition as it was, so a load that ended differently must also
    // call setFolderCondition(). Removal drops both, so a later entry does not inherit an old
    // condition.
    if (rows) {
        m_folderChildren[itemID] = std::move(rows);
    } else {
        m_folderChildren.erase(itemID);
        m_conditions.erase(itemID);
    }
    ++m_folderChildrenVersion;
    emit folderChildrenChanged();
}

bool ScanState::isFolderLoaded(const std::string& itemID) const {
    return folderCondition(itemID) == FolderCondition::complete;
}

bool ScanState::isFolderPending(const std::string& itemID) const {
    assertGuiThread();
    // A failed folder has an entry and is not cut short, so it is neither pending nor loaded.
    return !m_folderChildren.contains(itemID) || folderCondition(itemID) == FolderCondition::cutShort;
}

std::optional<ScanState::FolderCondition> ScanState::folderCondition(const std::string& itemID) const {
    assertGuiThread();
    if (!m_folderChildren.contains(itemID)) {
        return std::nullopt;
    }
    const auto found = m_conditions.find(itemID);
    // An entry without a recorded condition counts as complete.
    return found == m_conditions.end() ? FolderCondition::complete : found->second;
}

void ScanState::setFolderCondition(const std::string& itemID, FolderCondition condition) {
    assertGuiThread();
    // Comparing the effective condition keeps quiet when nothing visible changes: for a folder
    // without an entry the value is stored, but both readings are empty.
    const std::optional<FolderCondition> before = folderCondition(itemID);
    m_conditions[itemID] = condition;
    if (before != folderCondition(itemID)) {
        emit folderChildrenChanged();
    }
}

ScanState::LoadTicket ScanState::beginLoad(const std::string& itemID, std::stop_token stop) {
    assertGuiThread();
    RunningLoad& load = m_runningLoads[itemID];
    // The old load must be stopped before its source is replaced below. For a folder's first load
    // this is a fresh source that nobody listens to.
    load.source.request_stop();
    // One counter serves all folders. If A gets 1, B gets 2 and A starts again with 3, endLoad(A,
    // 1) does nothing and endLoad(A, 3) ends the loading.
    load.generation = ++m_lastGeneration;
    load.source = std::stop_source();
    // Replacing `forward` also unregisters the previous caller's stop. If `stop` was already
    // requested, the callback runs during construction and the ticket comes back stopped.
    load.forward = std::make_shared<std::stop_callback<RequestStop>>(std::move(stop), RequestStop{load.source});
    if (m_loadingFolders.insert(itemID).second) {
        emit loadingFoldersChanged();
    }
    return {load.generation, load.source.get_token()};
}

bool ScanState::isCurrentLoad(const std::string& itemID, std::uint64_t generation) const {
    assertGuiThread();
    const auto found = m_runningLoads.find(itemID);
    return found != m_runningLoads.end() && found->second.generation == generation;
}

void ScanState::endLoad(const std::string& itemID, std::uint64_t generation) {
    assertGuiThread();
    if (!isCurrentLoad(itemID, generation)) {
        return;
    }
    m_runningLoads.erase(itemID);
    if (m_loadingFolders.erase(itemID) > 0) {
        emit loadingFoldersChanged();
    }
}

void ScanState::setScanPriority(std::vector<std::string> value) {
    assertGuiThread();
    if (m_scanPriority != value) {
        m_scanPriority = std::move(value);
        emit scanPriorityChanged();
    }
}

void ScanState::setScanActivity(ScanActivity* value) {
    assertGuiThread();
    if (m_scanActivity != value) {
        // Held as a QPointer, not owned: it becomes null by itself when the activity is destroyed,
        // without a signal.
        m_scanActivity = value;
        emit scanActivityChanged();
    }
}

void ScanState::setSummarySavePending(bool value) {
    assertGuiThread();
    if (m_summarySavePending != value) {
        m_summarySavePending = value;
        emit summarySavePendingChanged();
    }
}

void ScanState::setErrorMessage(std::optional<std::string> value) {
    assertGuiThread();
    if (m_errorMessage != value) {
        m_errorMessage = std::move(value);
        emit errorMessageChanged();
    }
}

void ScanState::setIncompressiblePaths(SharedIncompressiblePaths value) {
    assertGuiThread();
    if (m_incompressiblePaths != value) {
        m_incompressiblePaths = std::move(value);
        emit incompressiblePathsChanged();
    }
}

void ScanState::setOperationShown(bool value) {
    assertGuiThread();
    if (m_operationShown != value) {
        m_operationShown = value;
        emit operationShownChanged();
    }
}

}  // namespace tolvane::scanning
