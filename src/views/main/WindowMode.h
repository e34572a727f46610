#pragma once
// The window mode from start to exit: the store (a store that cannot be
// made stops the process with "Failed to create ModelContainer: ..." and
// status 1, before any window), the launch bookkeeping, the scenes and the
// event loop.

#include <memory>
#include <string>
#include <variant>

namespace tolvane::app {
class NotificationPresenter;
}

namespace tolvane::views {

class TolvaneApplication;

// Everything the window mode holds between start-up and exit. Needs a
// QApplication; GUI thread only.
class WindowSession {
public:
    // Opens the store, publishes it, records the launch, declares the scenes,
    // delivers reminders that fell due while the application was not running
    // and then shows a main window (its first showing reschedules the
    // reminder, which would drop an overdue one unseen). The error's
    // description when the store cannot be made (nothing else has happened
    // then). `presenter` shows notifications (must outlive the session);
    // null: the desktop's notification service.
    [[nodiscard]] static std::variant<std::unique_ptr<WindowSession>, std::string> start(
        app::NotificationPresenter* presenter = nullptr);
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
