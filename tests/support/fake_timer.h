#pragma once

#include "platform/timer.h"
#include "support/virtual_loop.h"

namespace korvex::test {

// A timer in virtual time. Like a real one, it does not tick again while its
// own handler is still running (inside a yield or a modal box): such a tick
// is dropped and the next period counts on.
class FakeTimer : public Timer {
public:
    explicit FakeTimer(VirtualLoop& loop) : m_loop(loop) {}
    ~FakeTimer() override { m_loop.cancel(m_event); }

    int interval() const override { return m_interval; }
    void setInterval(int ms) override {
        m_loop.cancel(m_event);
        m_event = 0;
        m_interval = ms;
        if (ms > 0) scheduleFrom(m_loop.now());
    }
    void setOnTimer(std::function<void()> handler) override { m_onTimer = std::move(handler); }

    int ticks = 0;

private:
    void scheduleFrom(qint64 base) {
        m_due = base + m_interval;
        // A late timer does not catch up: it counts on from now.
        if (m_due < m_loop.now()) m_due = m_loop.now() + m_interval;
        m_event = m_loop.schedule(m_due, [this] { fire(); });
    }
    void fire() {
        m_event = 0;
        scheduleFrom(m_due);
        if (m_running) return;
        ++ticks;
        m_running = true;
        if (m_onTimer) m_onTimer();
        m_running = false;
    }

    VirtualLoop& m_loop;
    std::function<void()> m_onTimer;
    VirtualLoop::EventId m_event = 0;
    qint64 m_due = 0;
    int m_interval = 0;
    bool m_running = false;
};

}  // namespace korvex::test
