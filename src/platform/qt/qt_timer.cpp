#include "platform/qt/qt_timer.h"

namespace korvex {

QtTimer::QtTimer() {
    m_timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&m_timer, &QTimer::timeout, [this] {
        if (m_handler) m_handler();
    });
}

int QtTimer::interval() const {
    return m_timer.isActive() ? m_timer.interval() : 0;
}

void QtTimer::setInterval(int ms) {
    if (ms <= 0) {
        m_timer.stop();
        return;
    }
    m_timer.start(ms);
}

void QtTimer::setOnTimer(std::function<void()> handler) {
    m_handler = std::move(handler);
}

}  // namespace korvex
