#include "check/periodic_check.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>

#include "shared/numbers.h"

namespace korvex {

namespace {

constexpr int kTickMs = 10000;

// The period in minutes, as whole seconds; none when the text is no number
// or the seconds do not fit the 32-bit count.
std::optional<qint32> periodSeconds(const QString& text) {
    bool ok = false;
    const double minutes = text.trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(minutes)) return std::nullopt;
    const double seconds = std::nearbyint(minutes * 60.0);
    if (seconds < double(INT32_MIN) || seconds > double(INT32_MAX)) return std::nullopt;
    return qint32(seconds);
}

}  // namespace

PeriodicCheck::PeriodicCheck(const PeriodicControls& controls, Timer& periodicTimer,
                             const Clock& clock, WindowCheck& check)
    : m_c(controls), m_timer(periodicTimer), m_clock(clock), m_check(check) {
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

void PeriodicCheck::armIfTicked() {
    if (m_c.AutoCheck.value() != 1) return;
    restartInterval();
    m_timer.setInterval(kTickMs);
}

void PeriodicCheck::autoCheckClicked() {
    if (m_c.AutoCheck.value() == 1) {
        m_c.checkTime.setEnabled(true);
    } else {
        m_timer.setInterval(0);
        m_c.checkTime.setEnabled(false);
    }
}

void PeriodicCheck::tick() {
    const qint64 elapsed = nowSecond() - m_startSecond;
    const std::optional<qint32> limit = periodSeconds(m_c.checkTime.text());
    // Without a usable period the series stays armed: a corrected text
    // takes effect at the next tick.
    if (!limit) return;
    if (std::clamp<qint64>(elapsed, INT32_MIN, INT32_MAX) < *limit) return;
    restartInterval();
    // A check started by hand during the overdue check's alarm stands.
    if (m_check.endOverdueCheck() && m_check.connectionOpen()) return;
    m_check.startCheck();
}

}  // namespace korvex
