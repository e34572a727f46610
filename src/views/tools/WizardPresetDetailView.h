#pragma once
// The wizard's page for one preset: its header, the two filters, the scan's
// status, the candidate table and the footer with the selection actions.
// The state and the scan are WizardScanModel's; this page only shows them
// and forwards input. The scan starts when the page is shown and stops when
// it is hidden (not when its window is minimised) or destroyed; a page shown
// again after its scan was stopped scans again.

#include "views/tools/WizardScanModel.h"

#include <QWidget>

class QCheckBox;
class QItemSelection;
class QComboBox;
class QLabel;
class QPushButton;
class QTableView;

namespace tolvane::views {

class WizardCandidateTableModel;

class WizardPresetDetailView final : public QWidget {
    Q_OBJECT

public:
    // Takes ownership of `scan`.
    WizardPresetDetailView(std::unique_ptr<WizardScanModel> scan, QWidget* parent = nullptr);
    ~WizardPresetDetailView() override;

    [[nodiscard]] WizardScanModel& scan() { return *m_scan; }
    [[nodiscard]] QTableView* table() const { return m_table; }
    [[nodiscard]] QPushButton* scanButton() const { return m_scanButton; }
    [[nodiscard]] QPushButton* selectAllButton() const { return m_selectAll; }
    [[nodiscard]] QPushButton* clearSelectionButton() const { return m_clearSelection; }
    [[nodiscard]] QPushButton* registerButton() const { return m_register; }
    [[nodiscard]] QLabel* footerLabel() const { return m_footer; }
    [[nodiscard]] QCheckBox* extensionFilter() const { return m_extensionFilter; }
    [[nodiscard]] QComboBox* agePicker() const { return m_agePicker; }
    [[nodiscard]] QLabel* statusLabel() const { return m_statusText; }
    [[nodiscard]] QWidget* emptyState() const { return m_emptyState; }
    [[nodiscard]] QLabel* emptyStateSentence() const { return m_emptySentence; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QWidget* buildHeader();
    QWidget* buildFilters();
    QWidget* buildStatus();
    QWidget* buildFooter();
    void refreshState();
    void refreshSelection();
    void showSelectionInTable();
    void takeSelectionFromTable(const QItemSelection& selected, const QItemSelection& deselected);

    std::unique_ptr<WizardScanModel> m_scan;
    WizardCandidateTableModel* m_tableModel = nullptr;
    QTableView* m_table = nullptr;
    QPushButton* m_scanButton = nullptr;
    QCheckBox* m_extensionFilter = nullptr;
    QComboBox* m_agePicker = nullptr;
    QWidget* m_scanningRow = nullptr;
    QLabel* m_statusText = nullptr;
    QWidget* m_errorRow = nullptr;
    QLabel* m_errorText = nullptr;
    QWidget* m_emptyState = nullptr;
    QLabel* m_emptySentence = nullptr;
    QLabel* m_footer = nullptr;
    QPushButton* m_selectAll = nullptr;
    QPushButton* m_clearSelection = nullptr;
    QPushButton* m_register = nullptr;
    bool m_started = false;
    bool m_stoppedByHiding = false;   // the page was left while its scan ran
    bool m_syncingSelection = false;  // the table and the scan's selection are being matched
};

}  // namespace tolvane::views
