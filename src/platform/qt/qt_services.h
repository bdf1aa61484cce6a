#pragma once

#include <QDateTime>
#include <QLocale>
#include <QPointer>
#include <QWidget>

#include "platform/services.h"

namespace korvex {

// The local clock, stamped in the system locale's short date and long time
// forms. The time goes without its zone name and always in figures, as on
// Windows: a Japanese system shows "2026/12/22 2:47:14", not 2時47分14秒.
class SystemClock : public Clock {
public:
    double secondsSinceMidnight() const override;
    qint64 dayNumber() const override;
    QDateTime currentDateTime() const override;
    QString dateTimeStamp() const override;

    // The stamp of `at` in `locale`'s forms.
    static QString StampOf(const QDateTime& at, const QLocale& locale);
};

// QMessageBox::exec: its loop keeps timers and sockets running. The boxes
// open centred over the window they belong to, and take input also while
// that window is disabled.
class QtMessageBoxes : public MessageBoxes {
public:
    QtMessageBoxes() = default;
    explicit QtMessageBoxes(QWidget* parent) : m_parent(parent) {}
    // The window the boxes belong to; none centres them on the screen.
    void setParent(QWidget* parent) { m_parent = parent; }
    void show(const QString& text, const QString& title, MessageIcon icon) override;

private:
    QPointer<QWidget> m_parent;
};

class QtSound : public Sound {
public:
    void beep() override;
};

class QtYield : public EventYield {
public:
    void doEvents() override;
    void doEventsOrWait() override;
};

class QtProcessEnd : public ProcessEnd {
public:
    void endProcess() override;
};

}  // namespace korvex
