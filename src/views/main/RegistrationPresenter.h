#pragma once
// Presents the registration flow of one main window: the open panel, and
// the folder and cloud sheets one at a time in the flow's order. Each
// answer goes back to the flow, which then names the next sheet.

#include "views/main/FolderRegistrationModel.h"
#include "views/main/RegistrationFlow.h"

#include <QObject>
#include <QPointer>

#include <QDialog>
#include <QFileDialog>
class QWidget;

namespace tolvane::views {

class RegistrationPresenter final : public QObject {
    Q_OBJECT
public:
    // `count` is handed to every folder sheet (null: FolderFileCounter).
    RegistrationPresenter(RegistrationFlow* flow, QWidget* window, FolderCount count = {});
    ~RegistrationPresenter() override;

    // The open panel for files and folders together, several at once. The
    // choice goes to the flow as one gesture; cancelling changes nothing.
    void openAddPanel();

    [[nodiscard]] QDialog* shownSheet() const { return m_sheet; }
    [[nodiscard]] QFileDialog* addPanel() const { return m_panel; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    enum class PanelChoice { selectionFirst, typedName };
    void follow();
    void acceptPanel(PanelChoice choice = PanelChoice::selectionFirst);

    RegistrationFlow* m_flow;
    QWidget* m_window;
    FolderCount m_count;
    QPointer<QDialog> m_sheet;
    std::string m_shownID;
    QPointer<QFileDialog> m_panel;
};

}  // namespace tolvane::views
