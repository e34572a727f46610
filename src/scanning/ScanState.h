#pragma once
// The main view's scanning state: the loaded rows of every registered
// folder, which folders are loading, the scan's priority list and activity,
// and the few other fields that folder loading and the scan pass write
// (the pending summary save, the error text, the recorded incompressible
// paths, whether an operation is shown). The main view's model owns one;
// the scanning steps write it and the views observe it.
//
// GUI thread only. Setters compare first and notify only on change.
//
// A folder counts as loaded only when its last load ran to the end. A load
// cut short keeps the rows it published on screen, but the folder stays
// pending and the next pass loads it again; a failed load leaves an empty
// entry that is not retried, yet the folder does not count as loaded, so
// its remembered totals stay in place.
//
// Loads of one folder supersede each other: beginLoad() stops the one
// running, and only the newest may publish and end the folder's loading.

#include "scanning/DisplayRow.h"
#include "scanning/InspectionOutcome.h"
#include "scanning/ScanActivity.h"

#include <QObject>
#include <QPointer>

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <vector>

namespace tolvane::scanning {

class ScanState final : public QObject {
    Q_OBJECT
public:
    using FolderChildren = std::map<std::string, SharedDisplayRows>;

    explicit ScanState(QObject* parent = nullptr);
    ~ScanState() override;

    // Rows per registered-item identifier (an empty list after a failed
    // load).
    [[nodiscard]] const FolderChildren& folderChildren() const { return m_folderChildren; }
    [[nodiscard]] std::int64_t folderChildrenVersion() const { return m_folderChildrenVersion; }
    // Replaces the folder's rows (null: removes its entry) and grows the
    // version by one.
    void setFolderChildren(const std::string& itemID, SharedDisplayRows rows);
    // How the folder's last load ended, for a folder with an entry.
    enum class FolderCondition : std::uint8_t {
        complete,  // listed and every file inspected
        cutShort,  // rows published, inspection stopped: loaded again by the next pass
        failed,    // the folder could not be listed: an empty entry, not retried
    };
    // True when the folder's rows are known from a load that ran to the end.
    [[nodiscard]] bool isFolderLoaded(const std::string& itemID) const;
    // True when a scan pass should load the folder: it has no entry, or its
    // last load was cut short.
    [[nodiscard]] bool isFolderPending(const std::string& itemID) const;
    [[nodiscard]] std::optional<FolderCondition> folderCondition(const std::string& itemID) const;
    void setFolderCondition(const std::string& itemID, FolderCondition condition);

    [[nodiscard]] const std::set<std::string>& loadingFolders() const { return m_loadingFolders; }
    // Starts a load of the folder: it enters `loadingFolders`, a load of it
    // still running is stopped, and the new load's stop token (stopped also
    // by `stop`) and number are returned.
    struct LoadTicket {
        std::uint64_t generation = 0;
        std::stop_token stop;
    };
    [[nodiscard]] LoadTicket beginLoad(const std::string& itemID, std::stop_token stop);
    // True while `generation` is the folder's newest load.
    [[nodiscard]] bool isCurrentLoad(const std::string& itemID, std::uint64_t generation) const;
    // Ends a load; the folder leaves `loadingFolders` only when it was the
    // newest.
    void endLoad(const std::string& itemID, std::uint64_t generation);

    [[nodiscard]] const std::vector<std::string>& scanPriority() const { return m_scanPriority; }
    void setScanPriority(std::vector<std::string> value);

    [[nodiscard]] ScanActivity* scanActivity() const { return m_scanActivity; }
    void setScanActivity(ScanActivity* value);

    [[nodiscard]] bool summarySavePending() const { return m_summarySavePending; }
    void setSummarySavePending(bool value);

    [[nodiscard]] const std::optional<std::string>& errorMessage() const { return m_errorMessage; }
    void setErrorMessage(std::optional<std::string> value);

    [[nodiscard]] const SharedIncompressiblePaths& incompressiblePaths() const { return m_incompressiblePaths; }
    void setIncompressiblePaths(SharedIncompressiblePaths value);

    // Whether a compress or decompress run is shown (work files are then
    // left alone).
    [[nodiscard]] bool operationShown() const { return m_operationShown; }
    void setOperationShown(bool value);

signals:
    void folderChildrenChanged();
    void loadingFoldersChanged();
    void scanPriorityChanged();
    void scanActivityChanged();
    void summarySavePendingChanged();
    void errorMessageChanged();
    void incompressiblePathsChanged();
    void operationShownChanged();

private:
    struct RunningLoad {
        std::uint64_t generation = 0;
        std::stop_source source;
        // Forwards the caller's stop to `source`.
        std::shared_ptr<void> forward;
    };

    void assertGuiThread() const;

    FolderChildren m_folderChildren;
    std::int64_t m_folderChildrenVersion = 0;
    std::map<std::string, FolderCondition> m_conditions;
    std::set<std::string> m_loadingFolders;
    std::map<std::string, RunningLoad> m_runningLoads;
    std::uint64_t m_lastGeneration = 0;
    std::vector<std::string> m_scanPriority;
    QPointer<ScanActivity> m_scanActivity;
    bool m_summarySavePending = false;
    std::optional<std::string> m_errorMessage;
    SharedIncompressiblePaths m_incompressiblePaths;
    bool m_operationShown = false;
};

}  // namespace tolvane::scanning
