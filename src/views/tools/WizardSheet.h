#pragma once
// The free-space wizard: the nine presets with their sizes and actions, and
// one preset's detail page in place of the list. A window-modal sheet over
// the main window, made afresh on every opening; its state ends with it.

#include <QDialog>

#include <functional>
#include <memory>
#include <vector>

class QLabel;
class QPushButton;
class QStackedWidget;
class QToolButton;

namespace tolvane::models {
class ModelContext;
}

namespace tolvane::views {

class WizardPresetDetailView;
class WizardPresetRow;
class WizardScanModel;
class WizardSheetModel;
struct WizardPreset;

class WizardSheet final : public QDialog {
    Q_OBJECT

public:
    // Makes the scan model of a detail page (tests give a checker of their own).
    using ScanFactory = std::function<std::unique_ptr<WizardScanModel>(const WizardPreset&, models::ModelContext&,
                                                                       std::function<void(int)>)>;

    // `model` is the sheet's state (its presets and folder sizer).
    WizardSheet(std::unique_ptr<WizardSheetModel> model, ScanFactory scanFactory, QWidget* parent);
    ~WizardSheet() override;

    [[nodiscard]] WizardSheetModel& model() { return *m_model; }
    [[nodiscard]] const std::vector<WizardPresetRow*>& rows() const { return m_rows; }
    [[nodiscard]] WizardPresetDetailView* detailView() const { return m_detail; }
    [[nodiscard]] QLabel* toastLabel() const { return m_toastText; }
    [[nodiscard]] QPushButton* closeButton() const { return m_close; }
    [[nodiscard]] QToolButton* backButton() const { return m_back; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    QWidget* buildList();
    void refreshRows();
    void refreshToast();
    void navigate();
    [[nodiscard]] const WizardPreset* presetWithID(const QString& id) const;

    std::unique_ptr<WizardSheetModel> m_model;
    ScanFactory m_scanFactory;
    QLabel* m_title = nullptr;
    QToolButton* m_back = nullptr;
    QPushButton* m_close = nullptr;
    QStackedWidget* m_pages = nullptr;
    QWidget* m_list = nullptr;
    QWidget* m_toast = nullptr;
    QLabel* m_toastIcon = nullptr;
    QLabel* m_toastText = nullptr;
    std::vector<WizardPresetRow*> m_rows;
    WizardPresetDetailView* m_detail = nullptr;
};

// Opens the wizard over `parent` (window-modal, deleted on close) with the
// store's context, the nine presets under the home folder and the real
// compression checker. `context` must outlive the sheet.
WizardSheet* openWizardSheet(QWidget* parent, models::ModelContext& context);

}  // namespace tolvane::views
