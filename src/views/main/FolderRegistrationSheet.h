#pragma once
// The folder registration sheet: the folder, the subfolder switch, the
// number of files it would bring and the sheet's failure line; "キャンセル"
// (Escape) and "登録" (Return). It shows a FolderRegistrationModel and
// closes when the model finishes.

#include "views/main/FolderRegistrationModel.h"

#include <QDialog>

class QCheckBox;
class QLabel;
class QProgressBar;
class QPushButton;

namespace tolvane::views {

class MiddleElidedLabel;

class FolderRegistrationSheet final : public QDialog {
    Q_OBJECT
public:
    // Takes over `model`; the count starts when the sheet opens.
    FolderRegistrationSheet(std::unique_ptr<FolderRegistrationModel> model, QWidget* parent = nullptr);
    ~FolderRegistrationSheet() override;

    [[nodiscard]] FolderRegistrationModel* model() const { return m_model.get(); }
    [[nodiscard]] QCheckBox* subfolderSwitch() const { return m_subfolders; }
    [[nodiscard]] QPushButton* registerButton() const { return m_register; }
    [[nodiscard]] QPushButton* cancelButton() const { return m_cancel; }
    [[nodiscard]] QLabel* countLabel() const { return m_count; }
    [[nodiscard]] QProgressBar* countIndicator() const { return m_counting; }
    [[nodiscard]] QLabel* errorLabel() const { return m_error; }

    void open() override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void refresh();

    std::unique_ptr<FolderRegistrationModel> m_model;
    QCheckBox* m_subfolders = nullptr;
    QLabel* m_count = nullptr;
    QProgressBar* m_counting = nullptr;
    QLabel* m_error = nullptr;
    QPushButton* m_cancel = nullptr;
    QPushButton* m_register = nullptr;
};

}  // namespace tolvane::views
