/*
 * Mirrors three pieces of state as message boxes on the main window: the pending large operation,
 * the blocked flag and the error text. A change signal leads to the matching function, which opens
 * a box, rewrites the one already open or closes it when the state is gone. A box's finished
 * handler first forgets the box and then writes the answer back, and the resulting change signal
 * may come round to the same function. Boxes delete themselves on close and also belong to the
 * window, hence the guarded pointers.
 */
#include "views/main/WindowAlerts.h"

#include "operations/OperationController.h"
#include "views/main/WindowAlertTexts.h"

#include <QLabel>
#include <QMessageBox>
#include <QPushButton>

namespace tolvane::views {

namespace {

// The message under the title; it holds paths and error descriptions, so it
// is plain text whatever it looks like.
void setMessage(QMessageBox* box, const QString& message) {
    box->setInformativeText(message);
    // The label exists only once an informative text has been set and can be reached only by its
    // internal object name, so this must follow the call above. The text is set again after the
    // format so that a path containing angle brackets is drawn literally.
    if (auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"))) {
        label->setTextFormat(Qt::PlainText);
        label->setText(message);
    }
}

}  // namespace

WindowAlerts::WindowAlerts(operations::OperationController* controller, QWidget* window,
                           std::function<gate::CompressionGateDecision()> decision)
    : QObject(window), m_controller(controller), m_window(window), m_decision(std::move(decision)) {
    connect(m_controller, &operations::OperationController::pendingLargeOpChanged, this,
            &WindowAlerts::followLargeOperation);
    connect(m_controller, &operations::OperationController::showCompressionBlockedAlertChanged, this,
            &WindowAlerts::followBlocked);
    // Until setErrorSource replaces these two functions, the error text is read from and written
    // to the controller.
    m_readError = [this] { return m_controller->errorMessage(); };
    m_writeError = [this](const QString& text) { m_controller->setErrorMessage(text); };
    connect(m_controller, &operations::OperationController::errorMessageChanged, this, &WindowAlerts::errorChanged);
    // State that was already present before the signals were connected gets its alert here.
    followLargeOperation();
    followBlocked();
    errorChanged();
}

WindowAlerts::~WindowAlerts() {
    // A box may already have gone with the window, which leaves its pointer null. The others are
    // disconnected before deletion so that no finished handler can run on this half-destroyed
    // object.
    for (QMessageBox* box : {m_largeOperation.data(), m_blocked.data(), m_error.data()}) {
        if (box != nullptr) {
            box->disconnect(this);
            delete box;
        }
    }
}

QMessageBox* WindowAlerts::makeAlert(const QString& title) {
    auto* box = new QMessageBox(m_window);
    box->setWindowModality(Qt::WindowModal);
    box->setWindowTitle(title);
    box->setText(title);
    // Paths, file names and error descriptions are shown as they are.
    box->setTextFormat(Qt::PlainText);
    box->setIcon(QMessageBox::Warning);
    box->setAttribute(Qt::WA_DeleteOnClose);
    return box;
}

void WindowAlerts::setErrorSource(std::function<QString()> read, std::function<void(const QString&)> write) {
    // The controller's error signal must no longer lead here once the text lives elsewhere. The
    // call at the end picks up a message that the new source already holds.
    disconnect(m_controller, &operations::OperationController::errorMessageChanged, this, &WindowAlerts::errorChanged);
    m_readError = std::move(read);
    m_writeError = std::move(write);
    errorChanged();
}

void WindowAlerts::showError(const QString& text) {
    if (text.isEmpty()) {
        return;
    }
    // Writing a value that is already there may raise no change notice, so the alert is updated
    // directly instead of through the source.
    if (m_readError() == text) {
        errorChanged();  // the same text again: joins once, if at all
        return;
    }
    m_writeError(text);
}

void WindowAlerts::gateChanged() {
    if (m_blocked) {
        setMessage(m_blocked, compressionBlockedMessage(m_decision()));
    }
}

void WindowAlerts::followLargeOperation() {
    const auto& pending = m_controller->pendingLargeOp();
    if (!pending) {
        if (m_largeOperation) {
            m_largeOperation->disconnect(this);
            m_largeOperation->close();
        }
        return;
    }
    const QString message = largeOperationText(pending->kind, pending->candidates.size(), pending->totalBytes);
    if (m_largeOperation) {
        setMessage(m_largeOperation, message);  // a new request replaces the shown one
        // The open box's handler compares with this member and not with a captured id, so a click
        // answers the request whose figures are now on screen.
        m_largeOperationID = pending->id;
        return;
    }
    QMessageBox* box = makeAlert(QString::fromUtf8(largeOperationTitle));
    setMessage(box, message);
    QPushButton* go = box->addButton(QStringLiteral("続行"), QMessageBox::AcceptRole);
    QPushButton* cancel = box->addButton(QStringLiteral("キャンセル"), QMessageBox::RejectRole);
    box->setDefaultButton(go);
    box->setEscapeButton(cancel);
    m_largeOperation = box;
    m_largeOperationID = pending->id;
    connect(box, &QMessageBox::finished, this, [this, box, go] {
        // Escape and the title bar's close button count as a click on the escape button, so
        // everything except the go button declines.
        const bool confirmed = box->clickedButton() == go;
        // Cleared before the controller is told: its change signal leads back into
        // followLargeOperation, which must not find the answered box.
        m_largeOperation = nullptr;
        const auto& op = m_controller->pendingLargeOp();
        // An operation that has meanwhile gone or been replaced by one with another id is left
        // alone, so an old answer cannot start or decline it.
        if (!op || op->id != m_largeOperationID) {
            return;
        }
        if (confirmed) {
            m_controller->confirmPendingLargeOp();  // the run meets the gate again
        } else {
            m_controller->declinePendingLargeOp();
        }
    });
    box->open();
}

void WindowAlerts::followBlocked() {
    if (!m_controller->showCompressionBlockedAlert()) {
        if (m_blocked) {
            m_blocked->disconnect(this);
            m_blocked->close();
        }
        return;
    }
    if (m_blocked) {
        gateChanged();
        return;
    }
    QMessageBox* box = makeAlert(QString::fromUtf8(compressionBlockedTitle));
    setMessage(box, compressionBlockedMessage(m_decision()));
    QPushButton* close = box->addButton(QStringLiteral("閉じる"), QMessageBox::RejectRole);
    box->setDefaultButton(close);
    box->setEscapeButton(close);
    m_blocked = box;
    connect(box, &QMessageBox::finished, this, [this] {
        // Forgotten first, because resetting the flag can lead back into followBlocked, which then
        // finds no box to close.
        m_blocked = nullptr;
        m_controller->setShowCompressionBlockedAlert(false);
    });
    box->open();
}

void WindowAlerts::errorChanged() {
    const QString latest = m_readError();
    if (latest.isEmpty()) {
        m_shownError.clear();
        if (m_error) {
            m_error->disconnect(this);
            m_error->close();
        }
        return;
    }
    // The source holds just its latest message, so earlier ones are gathered here: "A" followed by
    // "B" shows both with a blank line between them, and a second "B" changes nothing.
    m_shownError = appendedErrorMessage(m_shownError, latest);
    if (m_error) {
        setMessage(m_error, m_shownError);
        return;
    }
    QMessageBox* box = makeAlert(QString::fromUtf8(errorAlertTitle));
    box->setIcon(QMessageBox::Critical);
    setMessage(box, m_shownError);
    QPushButton* ok = box->addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
    box->setDefaultButton(ok);
    box->setEscapeButton(ok);
    m_error = box;
    connect(box, &QMessageBox::finished, this, [this] {
        m_error = nullptr;
        // Closing the box acknowledges all the gathered messages at once. Emptying both the list
        // and the source lets the next failure start a fresh alert.
        m_shownError.clear();
        m_writeError(QString());
    });
    box->open();
}

}  // namespace tolvane::views
