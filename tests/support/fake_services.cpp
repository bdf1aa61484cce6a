#include "support/fake_services.h"

#include <QDate>
#include <QTime>
#include <QTimeZone>
#include <cmath>

namespace korvex::test {

namespace {
constexpr double kDay = 86400.0;
}

double FakeClock::secondsSinceMidnight() const {
    const double total = startSeconds + double(m_loop.now()) / 1000.0;
    return std::fmod(total, kDay);
}

qint64 FakeClock::dayNumber() const {
    const double total = startSeconds + double(m_loop.now()) / 1000.0;
    return startDay + qint64(std::floor(total / kDay));
}

QDateTime FakeClock::currentDateTime() const {
    constexpr qint64 kDayMs = 86400 * 1000;
    const qint64 totalMs = std::llround(startSeconds * 1000.0) + m_loop.now();
    return QDateTime(QDate::fromJulianDay(startDay + totalMs / kDayMs),
                     QTime::fromMSecsSinceStartOfDay(int(totalMs % kDayMs)),
                     QTimeZone(utcOffsetSeconds));
}

QString FakeClock::dateTimeStamp() const {
    const QDate date = QDate::fromJulianDay(dayNumber());
    const QTime time = QTime(0, 0).addSecs(int(secondsSinceMidnight()));
    return date.toString(QStringLiteral("yyyy/MM/dd")) + QLatin1Char(' ') +
           time.toString(QStringLiteral("H:mm:ss"));
}

}  // namespace korvex::test
