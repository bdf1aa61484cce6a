#include "platform/qt/display_loss_watch.h"

#include <xcb/xcb.h>

#include <QGuiApplication>
#include <atomic>
#include <csignal>
#include <cstdlib>

namespace korvex {

namespace {

// exit() knows no objects; the one watch is found here.
std::atomic<DisplayLossWatch*> g_watch{nullptr};

}  // namespace

DisplayLossWatch::DisplayLossWatch(std::function<void()> lost) : m_lost(std::move(lost)) {
    auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    auto* x11 = app ? app->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    m_connection = x11 ? x11->connection() : nullptr;
    if (!m_connection) return;
    // libxcb writes with writev(): a request sent after the server went and
    // before the toolkit read its end would kill the process by SIGPIPE,
    // with no end of its own. Ignored, the write fails and the toolkit finds
    // the connection broken. The program's own sockets send with
    // MSG_NOSIGNAL, and it starts no child that would inherit this.
    std::signal(SIGPIPE, SIG_IGN);
    static const bool registered = std::atexit(&DisplayLossWatch::atExit) == 0;
    if (registered) g_watch = this;
}

DisplayLossWatch::~DisplayLossWatch() {
    DisplayLossWatch* self = this;
    g_watch.compare_exchange_strong(self, nullptr);
}

void DisplayLossWatch::atExit() {
    DisplayLossWatch* watch = g_watch.exchange(nullptr);
    // Any other exit() (none of the program's own ends calls it) is left alone.
    if (!watch || xcb_connection_has_error(watch->m_connection) == 0) return;
    if (watch->m_lost) watch->m_lost();
}

}  // namespace korvex
