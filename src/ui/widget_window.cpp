#include "ui/widget_window.h"

namespace korvex {

WidgetWindow::WidgetWindow(QWidget* window) : QObject(window), m_window(window) {}

bool WidgetWindow::enabled() const {
    return m_window && m_window->isEnabled();
}

void WidgetWindow::setEnabled(bool enabled) {
    if (m_window) m_window->setEnabled(enabled);
}

void WidgetWindow::show() {
    if (!m_window) return;
    m_window->show();
    m_window->raise();
    m_window->activateWindow();
}

void WidgetWindow::hide() {
    if (m_window) m_window->hide();
}

void WidgetWindow::unload() {
    if (!m_window) return;
    m_window->hide();
    m_window->deleteLater();
}

}  // namespace korvex
