/*
 * Catches the X11 client message by which a window manager asks a window to close and turns it
 * into a queued close() of the main window it names, provided a sheet blocks that window. The
 * constructor looks up two atoms and installs the filter only when both exist; the destructor
 * removes it only if it was installed. Messages that do not match are left to Qt by returning
 * false.
 */
#include "views/main/WindowCloseRequests.h"

#include "views/main/MainWindow.h"

#include <QApplication>
#include <QGuiApplication>
#include <QMetaObject>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>

namespace tolvane::views {

namespace {

std::uint32_t internAtom(xcb_connection_t* connection, const char* name) {
    // The 1 asks for an existing atom only. A name the server does not know comes back as 0, which
    // is also the value returned here for a failed request.
    const xcb_intern_atom_cookie_t cookie =
        xcb_intern_atom(connection, 1, static_cast<std::uint16_t>(std::strlen(name)), name);
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(connection, cookie, nullptr);
    if (reply == nullptr) {
        return 0;
    }
    const std::uint32_t atom = reply->atom;
    std::free(reply);
    return atom;
}

}  // namespace

WindowCloseRequests::WindowCloseRequests() {
    auto* x11 = qApp != nullptr ? qApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (x11 == nullptr || x11->connection() == nullptr) {
        return;
    }
    m_protocols = internAtom(x11->connection(), "WM_PROTOCOLS");
    m_deleteWindow = internAtom(x11->connection(), "WM_DELETE_WINDOW");
    if (m_protocols == 0 || m_deleteWindow == 0) {
        return;
    }
    qApp->installNativeEventFilter(this);
    m_installed = true;
}

WindowCloseRequests::~WindowCloseRequests() {
    if (m_installed && qApp != nullptr) {
        qApp->removeNativeEventFilter(this);
    }
}

bool WindowCloseRequests::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) {
    if (eventType != "xcb_generic_event_t") {
        return false;
    }
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    // The top bit marks an event sent by another client, as these requests are: a client message,
    // type 33, then arrives as 161, and the mask gives 33 again.
    if ((event->response_type & 0x7f) != XCB_CLIENT_MESSAGE) {
        return false;
    }
    const auto* client = reinterpret_cast<const xcb_client_message_event_t*>(event);
    if (client->format != 32 || client->type != m_protocols || client->data.data32[0] != m_deleteWindow) {
        return false;
    }
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        auto* window = qobject_cast<MainWindow*>(widget);
        // internalWinId is compared because winId would create a native window for a widget that
        // has none yet.
        if (window == nullptr || !window->isBlockedBySheet() || window->internalWinId() != client->window) {
            continue;
        }
        // Queued: the window may go away, which must not happen inside the
        // platform's event dispatch.
        QMetaObject::invokeMethod(window, &QWidget::close, Qt::QueuedConnection);
        return true;
    }
    return false;
}

}  // namespace tolvane::views
