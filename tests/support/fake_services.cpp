#include "support/fake_services.h"

#include <QDate>
#include <QTime>
#include <QTimeZone>
#include <cmath>

namespace korvex::test {

namespace {
constexpr double kDay = 86400.0;
}

double FakeClock::wallSeconds() const {
    return startSeconds + double(m_loop.now() + wallShiftMs) / 1000.0;
}

double FakeClock::secondsSinceMidnight() const {
    const double total = wallSeconds();
    return total - std::floor(total / kDay) * kDay;
}

qint64 FakeClock::dayNumber() const {
    return startDay + qint64(std::floor(wallSeconds() / kDay));
}

QDateTime FakeClock::currentDateTime() const {
    constexpr qint64 kDayMs = 86400 * 1000;
    const qint64 totalMs = std::llround(startSeconds * 1000.0) + m_loop.now() + wallShiftMs;
    const qint64 days = qint64(std::floor(double(totalMs) / double(kDayMs)));
    return QDateTime(QDate::fromJulianDay(startDay + days),
                     QTime::fromMSecsSinceStartOfDay(int(totalMs - days * kDayMs)),
                     QTimeZone(utcOffsetSeconds));
}

QString FakeClock::dateTimeStamp() const {
    const QDate date = QDate::fromJulianDay(dayNumber());
    const QTime time = QTime(0, 0).addSecs(int(secondsSinceMidnight()));
    return date.toString(QStringLiteral("yyyy/MM/dd")) + QLatin1Char(' ') +
           time.toString(QStringLiteral("H:mm:ss"));
}

}  // namespace korvex::test
