#pragma once

#include <QTimer>

#include "platform/timer.h"

namespace korvex {

// A QTimer with the period semantics of the window's timers: 0 stops it.
// Precise, since coarse timers drift by up to 5 %.
class QtTimer : public Timer {
public:
    QtTimer();
    int interval() const override;
    void setInterval(int ms) override;
    void setOnTimer(std::function<void()> handler) override;

private:
    QTimer m_timer;
    std::function<void()> m_handler;
};

}  // namespace korvex
