#pragma once

#include <QObject>
#include <QTimer>

#include "platform/timer.h"

namespace korvex::test {

// A timer of the program that the test ticks, for integration tests on real
// peers: a tick comes once something the test waits for has happened, never
// after a stretch of real time. How a real timer ticks while nothing happens
// is the logic's own, held in virtual time by its unit tests.
class TickedTimer : public Timer {
public:
    int interval() const override { return m_interval; }
    void setInterval(int ms) override { m_interval = ms; }
    void setOnTimer(std::function<void()> handler) override { m_handler = std::move(handler); }

    // Ticks now, if the timer runs.
    void tick() {
        if (m_interval == 0 || !m_handler) return;
        ++ticks;
        m_handler();
    }
    // Ticks from the event loop, as a real tick comes: not inside the
    // handler that asks for it. Dropped if the timer is gone by then.
    void tickSoon() {
        QTimer::singleShot(0, &m_scope, [this] { tick(); });
    }

    int ticks = 0;

private:
    int m_interval = 0;
    std::function<void()> m_handler;
    QObject m_scope;
};

}  // namespace korvex::test
