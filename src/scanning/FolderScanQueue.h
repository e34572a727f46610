#pragma once
// The scan pass of the main window: loads the registered folders that are
// still pending, one at a time, publishing its progress through one
// ScanActivity held in the scan state. Before each folder it reads the
// registered items and the priority list afresh, so folders a waiting
// compression needs go first and a folder being loaded can be pre-empted
// and loaded again later in the same pass.
//
// One pass at a time: a pass started while one runs supersedes it (the
// running one is stopped, which is not a user stop) and begins once it has
// ended. Every step runs on the GUI thread as a queued step; destroying the
// queue stops the pass and its folder load.

#include "scanning/FolderLoad.h"
#include "scanning/ScanState.h"

#include <QObject>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <vector>

namespace tolvane::scanning {

// A registered item as the pass sees it.
struct ScanItem {
    FolderItem folder;
    bool isFolder = true;
};

// The first identifier of `priority` that is pending, else the first
// pending one, else nothing.
[[nodiscard]] std::optional<std::string> nextPendingFolderID(const std::vector<std::string>& pending,
                                                             const std::vector<std::string>& priority);

class FolderScanQueue final : public QObject {
    Q_OBJECT
public:
    // The registered items in the main view's order (newest first).
    using ItemsProvider = std::function<std::vector<ScanItem>()>;
    // Starts loading one folder and returns what keeps the load alive
    // (dropping it stops the load); `done` runs on the GUI thread.
    using FolderLoader = std::function<std::shared_ptr<void>(const FolderItem&, ScanActivity*, std::stop_token,
                                                             std::function<void(FolderLoad::Outcome)>)>;

    FolderScanQueue(ScanState& state, ItemsProvider items, FolderLoader loader, QObject* parent = nullptr);
    ~FolderScanQueue() override;

    // The loader that runs a FolderLoad on `cache` with `options`.
    [[nodiscard]] static FolderLoader folderLoader(ScanState& state, FileStatusCache& cache,
                                                   FolderLoadOptions options = {});

    // Runs one scan pass; `done` runs on the GUI thread when it has ended
    // (at once when nothing is pending). `stop` ends it early without
    // counting as the user's stop.
    void loadAllFolderChildren(std::stop_token stop = {}, std::function<void()> done = {});
    [[nodiscard]] bool isRunning() const { return m_pass != nullptr; }
    // Lists one folder again outside any pass (it does not touch the pass's
    // activity or order); a pass loading the same folder is superseded by
    // it. The load runs to its end or until the queue goes away.
    void loadFolder(const FolderItem& item);

signals:
    // The user stopped a pass: a compression waiting for its folders is
    // dropped.
    void passCancelledByUser();

private:
    struct Pass;
    struct Waiting {
        std::stop_token stop;
        std::function<void()> done;
    };

    void begin(std::stop_token stop, std::function<void()> done);
    void step();
    void folderEnded(const std::string& itemID, const std::string& displayName);
    void end();
    [[nodiscard]] std::vector<std::string> pendingFolderIDs(const std::vector<ScanItem>& items,
                                                            const std::set<std::string>& handled) const;

    ScanState& m_state;
    ItemsProvider m_items;
    FolderLoader m_loader;
    std::unique_ptr<Pass> m_pass;
    std::vector<Waiting> m_waiting;
    std::uint64_t m_lastGeneration = 0;
    // The single-folder loads still running, by number.
    std::map<std::uint64_t, std::shared_ptr<void>> m_folderLoads;
    std::uint64_t m_lastFolderLoad = 0;
};

}  // namespace tolvane::scanning
