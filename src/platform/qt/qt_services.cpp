#include "platform/qt/qt_services.h"

#include <unistd.h>

#include <QApplication>
#include <QDateTime>
#include <QLocale>
#include <QMessageBox>
#include <QRegularExpression>
#include <cstdio>

namespace korvex {

double SystemClock::secondsSinceMidnight() const {
    const QTime now = QTime::currentTime();
    return now.msecsSinceStartOfDay() / 1000.0;
}

QDateTime SystemClock::currentDateTime() const {
    // Fixed to the offset of this moment: a local time would take the zone's
    // offset anew at every later reading.
    const QDateTime now = QDateTime::currentDateTime();
    return now.toOffsetFromUtc(now.offsetFromUtc());
}

qint64 SystemClock::dayNumber() const { return QDate::currentDate().toJulianDay(); }

QString SystemClock::dateTimeStamp() const {
    const QDateTime now = QDateTime::currentDateTime();
    const QLocale locale = QLocale::system();
    // The long time form may carry the zone ("t"); the stamp goes without it.
    QString timeFormat = locale.timeFormat(QLocale::LongFormat);
    timeFormat.remove(QRegularExpression(QStringLiteral("\\s*t+\\s*")));
    return locale.toString(now.date(), QLocale::ShortFormat) + QLatin1Char(' ') +
           locale.toString(now.time(), timeFormat.trimmed());
}

void QtMessageBoxes::show(const QString& text, const QString& title, MessageIcon icon) {
    QMessageBox box(icon == MessageIcon::Exclamation ? QMessageBox::Warning
                                                     : QMessageBox::NoIcon,
                    title, text, QMessageBox::Ok, m_parent);
    box.exec();
}

void QtSound::beep() { QApplication::beep(); }

void QtYield::doEvents() { QCoreApplication::processEvents(QEventLoop::AllEvents); }

void QtYield::doEventsOrWait() {
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
}

void QtProcessEnd::endProcess() {
    // At once: no handler may run after program end, not even one waiting
    // in a nested loop, so no return to the event loop and no destructors.
    std::fflush(nullptr);
    ::_exit(0);
}

}  // namespace korvex
