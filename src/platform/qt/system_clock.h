#pragma once

#include <QDateTime>
#include <QElapsedTimer>
#include <QLocale>

#include "platform/services.h"

namespace korvex {

// The local clock, stamped in the system locale's short date and long time
// forms. The time goes without its zone name and always in figures, as on
// Windows: a Japanese system shows "2026/12/22 2:47:14", not 2時47分14秒.
class SystemClock : public Clock {
public:
    double secondsSinceMidnight() const override;
    qint64 dayNumber() const override;
    qint64 monotonicMs() const override;
    QDateTime currentDateTime() const override;
    QString dateTimeStamp() const override;

    // The stamp of `at` in `locale`'s forms.
    static QString stampOf(const QDateTime& at, const QLocale& locale);

private:
    QElapsedTimer m_steady = [] {
        QElapsedTimer timer;
        timer.start();
        return timer;
    }();
};

}  // namespace korvex
