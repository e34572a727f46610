#pragma once
// The main window's three alerts over its operation controller: the
// confirmation of a large run, the blocked compression and the errors.
// Each is a window-modal message box opened with open(), shown while its
// state in the controller is present and answered through its buttons;
// closing it in any other way counts as "キャンセル" / "閉じる" / "OK".

#include "gate/CompressionGate.h"

#include <QObject>
#include <QPointer>

#include <functional>

#include <QMessageBox>
class QWidget;

namespace tolvane::operations {
class OperationController;
}

namespace tolvane::views {

class WindowAlerts final : public QObject {
    Q_OBJECT
public:
    // `decision` is read whenever the blocked alert is drawn; call
    // gateChanged() when it may have changed.
    WindowAlerts(operations::OperationController* controller, QWidget* window,
                 std::function<gate::CompressionGateDecision()> decision);
    ~WindowAlerts() override;

    // Where the error text lives when not in the controller (the window's
    // model): read gives the latest message (empty: none), write sets it;
    // call errorChanged() after every change of it.
    void setErrorSource(std::function<QString()> read, std::function<void(const QString&)> write);
    // A failure for the "エラー" alert: a message that arrives while the
    // alert is open or waiting is appended after a blank line, once.
    void showError(const QString& text);
    void errorChanged();
    // The gate's decision may have changed: the blocked alert's text follows.
    void gateChanged();

    [[nodiscard]] QMessageBox* largeOperationAlert() const { return m_largeOperation; }
    [[nodiscard]] QMessageBox* blockedAlert() const { return m_blocked; }
    [[nodiscard]] QMessageBox* errorAlert() const { return m_error; }

private:
    void followLargeOperation();
    void followBlocked();
    [[nodiscard]] QMessageBox* makeAlert(const QString& title);

    operations::OperationController* m_controller;
    QWidget* m_window;
    std::function<gate::CompressionGateDecision()> m_decision;
    QPointer<QMessageBox> m_largeOperation;
    std::string m_largeOperationID;
    QPointer<QMessageBox> m_blocked;
    QPointer<QMessageBox> m_error;
    std::function<QString()> m_readError;
    std::function<void(const QString&)> m_writeError;
    QString m_shownError;  // every message since the alert opened
};

}  // namespace tolvane::views
