#include "check/periodic_check.h"

#include <algorithm>
#include <cstdint>
#include <optional>

#include "shared/numbers.h"

namespace korvex {

namespace {

constexpr int kTickMs = 10000;

const QString kPeriodRefusal =
    QStringLiteral("チェック間隔は分を表す数字（60、1.5 など）で入力してください");

}  // namespace

PeriodicCheck::PeriodicCheck(const PeriodicControls& controls, Timer& periodicTimer,
                             const Clock& clock, MessageBoxes& messageBoxes, WindowCheck& check)
    : m_c(controls),
      m_timer(periodicTimer),
      m_clock(clock),
      m_messageBoxes(messageBoxes),
      m_check(check) {
    m_c.AutoCheck.setOnClick([this] { autoCheckClicked(); });
    m_timer.setOnTimer([this] { tick(); });
}

void PeriodicCheck::load() {
    m_timer.setInterval(0);
}

qint64 PeriodicCheck::nowSecond() const {
    // The steady clock, not the time of day: a clock set back (the end of
    // summer time, an NTP step, a hand's correction) would else hold the
    // series for as long as the step, and one set forward start it early.
    return roundHalfEven(double(m_clock.monotonicMs()) / 1000.0);
}

void PeriodicCheck::restartInterval() {
    m_startSecond = nowSecond();
}

bool PeriodicCheck::armIfTicked() {
    if (m_c.AutoCheck.value() != 1) return true;
    // A series on a period nobody can read would be one check and then
    // silence; the operator is told what the box takes, as for the port.
    const std::optional<qint32> period = periodSecondsFromText(m_c.checkTime.text());
    if (!period) {
        m_messageBoxes.show(kPeriodRefusal, QStringLiteral("Korvex Web Checker Error"),
                            MessageIcon::None);
        return false;
    }
    m_periodSeconds = *period;
    restartInterval();
    m_timer.setInterval(kTickMs);
    if (m_onSeriesChanged) m_onSeriesChanged();
    return true;
}

void PeriodicCheck::autoCheckClicked() {
    if (m_c.AutoCheck.value() == 1) {
        m_c.checkTime.setEnabled(true);
    } else {
        m_timer.setInterval(0);
        m_c.checkTime.setEnabled(false);
        if (m_onSeriesChanged) m_onSeriesChanged();
    }
}

void PeriodicCheck::tick() {
    const qint64 elapsed = nowSecond() - m_startSecond;
    // Read anew at every tick; a text being edited into another period
    // leaves the last one in force meanwhile.
    if (const std::optional<qint32> period = periodSecondsFromText(m_c.checkTime.text()))
        m_periodSeconds = *period;
    if (std::clamp<qint64>(elapsed, INT32_MIN, INT32_MAX) < m_periodSeconds) return;
    restartInterval();
    // The overdue check's alarm runs from the event loop, after this start.
    m_check.endOverdueCheck();
    m_check.startCheck();
}

}  // namespace korvex
