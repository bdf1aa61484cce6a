#pragma once

#include <QPointer>
#include <QWidget>

#include "platform/services.h"

namespace korvex {

// The local clock, stamped in the system locale's short date and long time
// forms (the time without its zone name).
class SystemClock : public Clock {
public:
    double secondsSinceMidnight() const override;
    qint64 dayNumber() const override;
    QDateTime currentDateTime() const override;
    QString dateTimeStamp() const override;
};

// QMessageBox::exec: its loop keeps timers and sockets running.
class QtMessageBoxes : public MessageBoxes {
public:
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
