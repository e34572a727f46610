/*
 * Turns the flow's current sheet into a dialog and the dialog's answer back into a call on the
 * flow. follow() compares the sheet's identity with m_shownID to decide whether to keep, close or
 * build a dialog. An answer handler clears m_sheet and m_shownID, then calls the flow, which
 * signals back into follow() for the next sheet. Beside this, openAddPanel() shows a file dialog
 * whose accept button and Return key lead to acceptPanel(), which hands the chosen paths to the
 * flow.
 */
#include "views/main/RegistrationPresenter.h"

#include "views/main/CloudFolderWarningSheet.h"
#include "views/main/FolderRegistrationSheet.h"

#include <QAbstractItemView>
#include <QCompleter>
#include <QKeyEvent>
#include <QLineEdit>
#include <QDialogButtonBox>
#include <QFile>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QPushButton>

namespace tolvane::views {

RegistrationPresenter::RegistrationPresenter(RegistrationFlow* flow, QWidget* window, FolderCount count)
    : QObject(window), m_flow(flow), m_window(window), m_count(std::move(count)) {
    connect(m_flow, &RegistrationFlow::currentSheetChanged, this, &RegistrationPresenter::follow);
    // Shows a sheet that was queued before the connection existed.
    follow();
}

RegistrationPresenter::~RegistrationPresenter() {
    if (m_sheet) {
        // The handlers capture this object, so they are cut off before its members go.
        m_sheet->disconnect(this);
    }
}

void RegistrationPresenter::follow() {
    const auto current = m_flow->currentSheet();
    const std::string id = current ? sheetIdentity(*current) : std::string();
    // The same sheet still on screen is left alone. If its dialog was destroyed from elsewhere,
    // m_sheet is null and the dialog is built again.
    if (id == m_shownID && (m_sheet || id.empty())) {
        return;
    }
    if (m_sheet) {
        // Replaced or withdrawn: close it without answering for it.
        QDialog* old = m_sheet;
        old->disconnect(this);
        // disconnect(this) drops only this object's handlers; blocking also keeps the closing
        // signals from other listeners.
        old->blockSignals(true);
        old->close();
        old->deleteLater();
        m_sheet = nullptr;
    }
    m_shownID = id;
    if (!current) {
        return;
    }
    QDialog* sheet = nullptr;
    if (const auto* folder = std::get_if<FolderToRegister>(&*current)) {
        // The model gets a guarded pointer: if it registers after the flow is gone, it receives no
        // outcomes instead of calling a dead object.
        auto model = std::make_unique<FolderRegistrationModel>(
            folder->url, m_count, [flow = QPointer<RegistrationFlow>(m_flow)](auto places) {
                return flow ? flow->registerPlaces(places) : std::vector<registration::RegistrationOutcome>{};
            });
        sheet = new FolderRegistrationSheet(std::move(model), m_window);
        connect(sheet, &QDialog::finished, this, [this, sheet] {
            if (m_sheet == sheet) {
                // State is cleared before the flow is called, because its signal re-enters
                // follow() at once: with m_sheet still set, that call would treat this dialog as
                // replaced. deleteLater() is needed since the dialog is still emitting.
                sheet->deleteLater();
                m_sheet = nullptr;
                m_shownID.clear();
                m_flow->closeFolderRegistration();
            }
        });
    } else {
        const auto& warning = std::get<PendingCloudWarning>(*current);
        auto* cloud = new CloudFolderWarningSheet(warning, m_window);
        sheet = cloud;
        connect(cloud, &CloudFolderWarningSheet::continued, this, [this, cloud] {
            if (m_sheet == cloud) {
                cloud->deleteLater();
                m_sheet = nullptr;
                m_shownID.clear();
                m_flow->continueCloudRegistration();
            }
        });
        connect(cloud, &CloudFolderWarningSheet::cancelled, this, [this, cloud] {
            if (m_sheet == cloud) {
                cloud->deleteLater();
                m_sheet = nullptr;
                m_shownID.clear();
                m_flow->cancelCloudRegistration();
            }
        });
    }
    m_sheet = sheet;
    sheet->open();
}

void RegistrationPresenter::openAddPanel() {
    if (m_panel) {
        m_panel->raise();
        return;
    }
    // Qt's own dialog: native and portal dialogs choose either files or
    // folders, never both. Its accept button is taken over, so whatever is
    // selected (files and folders alike) is the choice.
    auto* panel = new QFileDialog(m_window, QStringLiteral("登録するファイル / フォルダを選択"));
    panel->setOption(QFileDialog::DontUseNativeDialog, true);
    panel->setFileMode(QFileDialog::ExistingFiles);
    panel->setLabelText(QFileDialog::Accept, QStringLiteral("選択"));
    panel->setWindowModality(Qt::WindowModal);
    panel->setAttribute(Qt::WA_DeleteOnClose);
    for (auto* view : panel->findChildren<QAbstractItemView*>()) {
        view->setSelectionMode(QAbstractItemView::ExtendedSelection);
    }
    if (auto* buttons = panel->findChild<QDialogButtonBox*>()) {
        if (QPushButton* accept = buttons->button(QDialogButtonBox::Open)) {
            // Removes the dialog's own reaction to the button, which would enter a single selected
            // folder instead of choosing it.
            accept->disconnect();
            connect(accept, &QPushButton::clicked, this, [this] { acceptPanel(); });
        }
        disconnect(buttons, &QDialogButtonBox::accepted, panel, nullptr);
    }
    // Return in the name field would make Qt's dialog enter a typed folder
    // (or, with the completion list open, only complete the name); this
    // panel takes folders, so Return chooses what was typed. The completion
    // list sees the key first, so it is watched too.
    if (auto* name = panel->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))) {
        name->installEventFilter(this);
        if (QCompleter* completer = name->completer())
            completer->popup()->installEventFilter(this);
    }
    m_panel = panel;
    panel->open();
}

bool RegistrationPresenter::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::KeyPress || !m_panel) {
        return false;
    }
    const int key = static_cast<QKeyEvent*>(event)->key();
    if (key != Qt::Key_Return && key != Qt::Key_Enter) {
        return false;
    }
    auto* name = m_panel->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    // An empty name leaves Return to the dialog. The key counts only when it comes from the name
    // field or its completion popup.
    if (name == nullptr || name->text().trimmed().isEmpty() ||
        (watched != name && (name->completer() == nullptr || watched != name->completer()->popup()))) {
        return false;
    }
    if (name->completer() != nullptr) {
        name->completer()->popup()->hide();
    }
    acceptPanel(PanelChoice::typedName);
    return true;
}

void RegistrationPresenter::acceptPanel(PanelChoice choice) {
    QFileDialog* panel = m_panel;
    if (!panel) {
        return;
    }
    QStringList chosen;
    for (auto* view : panel->findChildren<QAbstractItemView*>()) {
        // Return chose the typed text, so entries still marked in a view must not win over it.
        if (choice == PanelChoice::typedName) {
            break;
        }
        // The dialog has a list and a detail view and shows one at a time; the hidden one is
        // skipped.
        if (!view->isVisible() || view->selectionModel() == nullptr) {
            continue;
        }
        for (const QModelIndex& index : view->selectionModel()->selectedRows()) {
            const QString path = index.data(QFileSystemModel::FilePathRole).toString();
            if (!path.isEmpty() && !chosen.contains(path)) {
                chosen.push_back(path);
            }
        }
    }
    if (chosen.isEmpty()) {
        chosen = panel->selectedFiles();  // a typed name
    }
    std::vector<std::filesystem::path> paths;
    for (const QString& path : chosen) {
        paths.emplace_back(QFile::encodeName(path).toStdString());
    }
    // Called through QDialog, where done() is public; it ends the panel without the name checks of
    // QFileDialog::accept(). The panel closes first, so it is out of the way when the flow asks
    // for a sheet.
    static_cast<QDialog*>(panel)->done(QDialog::Accepted);
    if (!paths.empty()) {
        m_flow->handleAddedPaths(paths);
    }
}

}  // namespace tolvane::views
