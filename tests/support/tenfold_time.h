#pragma once

#include <QDateTime>
#include <algorithm>

#include "platform/qt/qt_timer.h"
#include "platform/qt/system_clock.h"
#include "platform/services.h"
#include "platform/timer.h"

namespace korvex::test {

// Real time run ten times as fast, for an integration test on real peers
// that needs the program's minutes in seconds: a timer ticks at a tenth of
// the period it is given (the series' ten-second tick every second, under
// Qt's own rule that a timer does not tick while its handler still runs),
// and the clock's steady count goes ten times as fast as real time. The
// time of day stays the real one: the stamps the program shows are true.
class TenfoldTimer : public Timer {
public:
    int interval() const override { return m_interval; }
    void setInterval(int ms) override {
        m_interval = ms;
        m_timer.setInterval(ms > 0 ? std::max(1, ms / 10) : 0);
    }
    void setOnTimer(std::function<void()> handler) override {
        m_timer.setOnTimer(std::move(handler));
    }

private:
    int m_interval = 0;
    QtTimer m_timer;
};

class TenfoldClock : public Clock {
public:
    double secondsSinceMidnight() const override { return m_real.secondsSinceMidnight(); }
    qint64 dayNumber() const override { return m_real.dayNumber(); }
    qint64 monotonicMs() const override { return m_real.monotonicMs() * 10; }
    QDateTime currentDateTime() const override { return m_real.currentDateTime(); }
    QString dateTimeStamp() const override { return m_real.dateTimeStamp(); }

private:
    SystemClock m_real;
};

}  // namespace korvex::test
