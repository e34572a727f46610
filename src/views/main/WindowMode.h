#pragma once
// The window mode from start to exit: the store (a store that cannot be
// made stops the process with "Failed to create ModelContainer: ..." and
// status 1, before any window), the launch bookkeeping, the scenes and the
// event loop.

#include "operations/OperationController.h"

#include <QString>

#include <functional>
#include <memory>
#include <string>
#include <variant>

namespace tolvane::app {
class NotificationPresenter;
}

namespace tolvane::views {

class TolvaneApplication;

// What a test may put in place of the machine's own services. Everything
// else the session assembles itself, exactly as for the application.
struct WindowSessionSeams {
    // Shows notifications (must outlive the session); null: the desktop's
    // notification service.
    app::NotificationPresenter* presenter = nullptr;
    // The D-Bus address on which logind is asked to hold off idle sleep;
    // empty: the system bus.
    QString logindBus;
    // The engine of the runs; null: the real one.
    std::function<std::unique_ptr<compression::FileCompressing>()> makeCompressor;
};

// The machine's services for the windows' runs: the engine of `seams` or
// the real one, logind's idle inhibitor on `seams.logindBus`, the memory
// figures of /proc.
[[nodiscard]] operations::RunServices machineRunServices(const WindowSessionSeams& seams = {});

// Everything the window mode holds between start-up and exit. Needs a
// QApplication; GUI thread only.
class WindowSession {
public:
    // Opens the store, publishes it, records the launch, declares the scenes,
    // delivers reminders that fell due while the application was not running
    // and then shows a main window (its first showing reschedules the
    // reminder, which would drop an overdue one unseen). The error's
    // description when the settings' folder is refused or the store cannot
    // be made (nothing else has happened then). This is the one place where the windows' environment is put
    // together; tests start a session too, replacing only `seams`.
    [[nodiscard]] static std::variant<std::unique_ptr<WindowSession>, std::string> start(WindowSessionSeams seams = {});
    ~WindowSession();

    [[nodiscard]] TolvaneApplication& application();

private:
    struct State;
    explicit WindowSession(std::unique_ptr<State> state);
    std::unique_ptr<State> m_state;
};

// Runs the window application; returns the process's exit status.
[[nodiscard]] int runWindowMode(int& argc, char** argv);

}  // namespace tolvane::views
