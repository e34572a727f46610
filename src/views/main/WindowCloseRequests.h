#pragma once
// The window manager's request to close a main window while one of its
// sheets is open. Qt drops such a request for a window that a modal sheet
// blocks, so a window with a run's progress sheet could not be closed at
// all. Under X11 the request is caught on its way in and carried out as the
// window's own close(), which ends a run the way closing the window always
// does (cancel, let the files in flight finish, save what finished). Other
// requests, and every request on other platforms, take Qt's usual way.

#include <QAbstractNativeEventFilter>

#include <cstdint>

namespace tolvane::views {

class WindowCloseRequests final : public QAbstractNativeEventFilter {
public:
    // Installs itself on the application when it runs on X11; does nothing
    // elsewhere. Needs a QGuiApplication; GUI thread only.
    WindowCloseRequests();
    ~WindowCloseRequests() override;
    WindowCloseRequests(const WindowCloseRequests&) = delete;
    WindowCloseRequests& operator=(const WindowCloseRequests&) = delete;

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

private:
    bool m_installed = false;
    std::uint32_t m_protocols = 0;
    std::uint32_t m_deleteWindow = 0;
};

}  // namespace tolvane::views
