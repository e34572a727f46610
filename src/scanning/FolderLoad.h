#pragma once
// Loads one registered folder: resolves its bookmark, lists its files off
// the GUI thread, removes leftover work files when no run is shown, builds
// one row per file (from the listing's own size and date and a snapshot of
// the status cache), publishes the rows in the scan state and has them
// inspected. The GUI thread only resolves, publishes and applies results;
// listing, sweep and row building run on a worker.
//
// One load per object, driven by queued steps (no waiting on the GUI
// thread). Destroying the object stops the load; nothing it posted runs
// afterwards.

#include "models/RegisteredItem.h"
#include "registration/SearchCriteria.h"
#include "scanning/ParallelInspection.h"
#include "scanning/ScanState.h"

#include <QObject>
#include <QPointer>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

namespace tolvane::scanning {

class FileStatusCache;

// What folder loading needs of a registered item.
struct FolderItem {
    std::string id;  // UUID text
    std::string displayName;
    models::BookmarkData bookmark;
    bool includeSubfolders = false;

    [[nodiscard]] static FolderItem of(const models::RegisteredItem& item);
};

struct FolderLoadOptions {
    using Resolve = std::function<std::filesystem::path(const models::BookmarkData&)>;
    using Search = std::function<std::vector<registration::FileCandidate>(
        const registration::SearchCriteria&, std::stop_token,
        const std::function<void(const registration::SearchProgress&)>&)>;
    using Sweep = std::function<std::int64_t(std::span<const std::filesystem::path>, double,
                                             std::chrono::system_clock::time_point)>;

    // Empty: the defaults (bookmark resolution, the file-system search, the
    // work-file sweep, the system clock).
    Resolve resolve;
    Search search;
    Sweep sweep;
    std::function<std::chrono::system_clock::time_point()> now;
    InspectionOptions inspection;
};

// The contents text of a failed listing, with a readable detail for the
// search's own failures.
[[nodiscard]] std::string folderContentsFailureText(const std::string& displayName, const std::exception& error);
// The access text of a bookmark that cannot be resolved.
[[nodiscard]] std::string folderAccessFailureText(const std::string& displayName);

// One file row of a registered folder.
[[nodiscard]] DisplayRow folderChildRow(const std::string& itemID, const registration::FileCandidate& candidate,
                                        const StatusEntries& entries);
// The file rows of a registered folder, in the listing's order.
// The leftover work files (".slimtmp") among a folder's files.
[[nodiscard]] std::vector<std::filesystem::path> folderWorkFiles(std::span<const registration::FileCandidate> files);
[[nodiscard]] DisplayRows folderChildRows(const std::string& itemID, std::span<const registration::FileCandidate> files,
                                          const StatusEntries& entries);

class FolderLoad final : public QObject {
    Q_OBJECT
public:
    enum class Outcome {
        completed,   // listed, published and every file inspected
        cutShort,    // stopped after the rows were published
        cancelled,   // stopped while listing; nothing changed
        failed,      // bookmark or listing failed; the folder shows no rows
        superseded,  // a newer load of the folder took over
    };
    using DoneHandler = std::function<void(Outcome)>;

    FolderLoad(ScanState& state, FileStatusCache& cache, FolderLoadOptions options = {}, QObject* parent = nullptr);
    ~FolderLoad() override;

    // Starts the load; `done` runs on the GUI thread when it has ended.
    void start(FolderItem item, ScanActivity* activity, std::stop_token stop, DoneHandler done);

private:
    struct Listing;

    void listed(std::shared_ptr<Listing> listing);
    void built(std::shared_ptr<const DisplayRows> rows);
    void inspected();
    void finish(Outcome outcome);
    [[nodiscard]] bool superseded() const;

    QPointer<ScanState> m_state;
    QPointer<FileStatusCache> m_cache;
    QPointer<ScanActivity> m_activity;
    FolderLoadOptions m_options;
    FolderItem m_item;
    DoneHandler m_done;
    ScanState::LoadTicket m_ticket;
    std::stop_source m_stop;
    std::shared_ptr<void> m_forwardStop;
    std::jthread m_worker;
    std::unique_ptr<ParallelInspection> m_inspection;
    bool m_finished = false;
};

}  // namespace tolvane::scanning
