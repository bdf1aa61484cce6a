#include "platform/qt/display_loss_watch.h"

#include <xcb/xcb.h>

#include <QGuiApplication>
#include <atomic>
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
