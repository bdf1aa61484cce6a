#include "platform/qt/close_box_filter.h"

#include <xcb/xcb.h>

#include <QGuiApplication>

#include "platform/qt/xcb_atom.h"

namespace korvex {

CloseBoxFilter::CloseBoxFilter(QWindow* window, std::function<void()> closeBox)
    : m_window(window), m_closeBox(std::move(closeBox)) {
    auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    auto* x11 = app ? app->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t* c = x11 ? x11->connection() : nullptr;
    // Without X (offscreen, Wayland) there is nothing to take.
    if (!c) return;
    m_protocols = internAtom(c, "WM_PROTOCOLS");
    m_deleteWindow = internAtom(c, "WM_DELETE_WINDOW");
    if (m_protocols != XCB_ATOM_NONE && m_deleteWindow != XCB_ATOM_NONE)
        app->installNativeEventFilter(this);
}

CloseBoxFilter::~CloseBoxFilter() {
    if (QCoreApplication::instance()) QCoreApplication::instance()->removeNativeEventFilter(this);
}

bool CloseBoxFilter::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) {
    if (eventType != "xcb_generic_event_t" || !m_window || !m_closeBox) return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    if ((event->response_type & 0x7f) != XCB_CLIENT_MESSAGE) return false;
    const auto* client = reinterpret_cast<const xcb_client_message_event_t*>(event);
    if (client->format != 32 || client->type != m_protocols ||
        client->data.data32[0] != m_deleteWindow || client->window != m_window->winId())
        return false;
    // Unblocked, the toolkit passes the request on as the window's close event.
    if (!QGuiApplication::modalWindow() || QGuiApplication::modalWindow() == m_window) return false;
    m_closeBox();
    return true;
}

}  // namespace korvex
