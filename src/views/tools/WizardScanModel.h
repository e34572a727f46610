#pragma once
// The wizard's detail page without widgets: the scan of one preset's folder
// for files worth registering, the growing candidate list with its sort
// order and shown rows, the selection and its registration.
//
// The scan runs on a worker thread; matches and progress wait in a mailbox
// that a GUI timer empties, so the page changes a few times a second however
// fast files are found. Every scan has a mailbox of its own: a scan that was
// replaced (a filter changed while it ran) can reach nothing of the page.
// Lives on the GUI thread.

#include "registration/FileSystemSearcher.h"
#include "registration/RegistrationCoordinator.h"
#include "views/tools/WizardCandidate.h"
#include "views/tools/WizardPreset.h"

#include <QObject>
#include <QTimer>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

namespace tolvane::models {
class ModelContext;
}

namespace tolvane::views {

class WizardScanModel final : public QObject {
    Q_OBJECT

public:
    static constexpr std::uint64_t minimumFileSize = 65'536;  // "64 KB"
    static constexpr std::size_t shownRowLimit = 200;         // also the re-sort step

    using CompressionChecker = registration::FileSystemSearcher::CompressionChecker;
    using OnRegistered = std::function<void(int)>;

    // `context` must outlive the model. `checker` answers whether a file is
    // compressed already (asked on the scanning thread). `home` gives the
    // "~" of the location column.
    WizardScanModel(WizardPreset preset, models::ModelContext& context, OnRegistered onRegistered,
                    CompressionChecker checker, std::string home, QObject* parent = nullptr);
    // Stops the running scan and waits for its thread.
    ~WizardScanModel() override;

    [[nodiscard]] const WizardPreset& preset() const { return m_preset; }
    [[nodiscard]] const std::vector<WizardCandidate>& candidates() const { return m_candidates; }
    // The rows shown: the first 200 candidates in the current order.
    [[nodiscard]] std::span<const WizardCandidate> displayedCandidates() const;
    [[nodiscard]] const std::unordered_set<std::string>& selection() const { return m_selection; }
    [[nodiscard]] bool isScanning() const { return m_isScanning; }
    [[nodiscard]] const std::optional<std::string>& scanError() const { return m_scanError; }
    [[nodiscard]] const registration::SearchProgress& progress() const { return m_progress; }
    [[nodiscard]] bool useExtensionFilter() const { return m_useExtensionFilter; }
    [[nodiscard]] int minimumAgeDays() const { return m_minimumAgeDays; }
    [[nodiscard]] const WizardSortOrder& sortOrder() const { return m_sortOrder; }
    [[nodiscard]] bool hasPriorityExtensions() const;

    // Starts a scan from an empty list and selection, replacing the running
    // one. A missing folder sets the missing-folder message and starts
    // nothing.
    void startScan();
    // Stops the running scan; it ends (sorted, no message) at the next flush.
    void stop();
    // Each change starts a new scan.
    void setUseExtensionFilter(bool on);
    void setMinimumAgeDays(int days);
    // Sorts at once.
    void setSortOrder(const WizardSortOrder& order);

    [[nodiscard]] bool isSelected(const std::string& url) const { return m_selection.contains(url); }
    void setSelected(const std::string& url, bool selected);
    // Adds every shown row; what was selected stays.
    void selectAll();
    void clearSelection();
    // Registers every selected file (one batch) and calls onRegistered with
    // the number registered, 0 included. Changes neither the selection nor
    // the list.
    void registerSelection();

    // The age picker's entries: days and label, "制限なし" first.
    struct AgeChoice {
        int days = 0;
        const char* label = "";
    };
    [[nodiscard]] static std::span<const AgeChoice> ageChoices();

    // The criteria of a scan started at `now`.
    [[nodiscard]] registration::SearchCriteria criteria(registration::Date now) const;

    // Empties the mailbox now instead of at the next tick (tests, benches).
    void flush();

    // "走査中: 10 件、候補 2 件", the footer, the status texts.
    [[nodiscard]] std::string progressText() const;
    [[nodiscard]] std::string footerText() const;

signals:
    // The list or its order changed.
    void rowsChanged();
    // isScanning, scanError or progress changed.
    void stateChanged();
    void selectionChanged();

private:
    struct Mailbox;
    struct Scan;

    void finishScan(bool failed, std::string message);
    // Sorts the front after appends (only the new candidates are looked at).
    void sortAppended();
    void retire();

    WizardPreset m_preset;
    models::ModelContext& m_context;
    OnRegistered m_onRegistered;
    CompressionChecker m_checker;
    std::string m_home;
    registration::RegistrationCoordinator m_coordinator;

    std::vector<WizardCandidate> m_candidates;
    std::unordered_set<std::string> m_selection;
    bool m_isScanning = false;
    std::optional<std::string> m_scanError;
    registration::SearchProgress m_progress;
    bool m_useExtensionFilter = true;
    int m_minimumAgeDays = 0;
    WizardSortOrder m_sortOrder;
    std::size_t m_sortedLength = 0;  // the list's length at its last sort

    std::uint64_t m_generation = 0;
    std::unique_ptr<Scan> m_scan;                  // the latest scan, while it runs
    std::vector<std::unique_ptr<Scan>> m_retired;  // replaced scans, until their threads end
    QTimer m_flushTimer;
};

}  // namespace tolvane::views
