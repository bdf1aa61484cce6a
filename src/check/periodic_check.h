#pragma once

#include <functional>

#include "check/window_check.h"
#include "platform/controls.h"
#include "platform/services.h"
#include "platform/timer.h"

namespace korvex {

// The main window's controls of the periodic series.
struct PeriodicControls {
    CheckBox& AutoCheck;
    TextBox& checkTime;
};

// Periodic checking: while AutoCheck is ticked and the series has been
// armed by a connect, a ten-second tick starts the next check once the
// period typed into checkTime has passed since the last start.
class PeriodicCheck {
public:
    PeriodicCheck(const PeriodicControls& controls, Timer& periodicTimer, const Clock& clock,
                  MessageBoxes& messageBoxes, WindowCheck& check);
    PeriodicCheck(const PeriodicCheck&) = delete;
    PeriodicCheck& operator=(const PeriodicCheck&) = delete;

    // Start-up: no series runs.
    void load();
    // A connect click: arms the series when AutoCheck is ticked, counting
    // the period from now. A period the box holds no number for is refused
    // with a message instead; false then, and nothing starts.
    bool armIfTicked();
    // The series is armed: its tick runs.
    bool running() const { return m_timer.interval() != 0; }
    // Runs when the series is armed or stops.
    void setOnSeriesChanged(std::function<void()> handler) {
        m_onSeriesChanged = std::move(handler);
    }

private:
    void autoCheckClicked();
    void tick();
    void restartInterval();
    qint64 nowSecond() const;

    PeriodicControls m_c;
    Timer& m_timer;
    const Clock& m_clock;
    MessageBoxes& m_messageBoxes;
    WindowCheck& m_check;
    std::function<void()> m_onSeriesChanged;
    qint32 m_periodSeconds = 0;
    // The start of the running interval, in whole seconds of the steady
    // clock: an interval carries across midnight and any step of the time.
    qint64 m_startSecond = 0;
};

}  // namespace korvex
