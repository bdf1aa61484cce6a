#pragma once

#include <QPointer>
#include <QWidget>

#include "platform/qt/system_clock.h"
#include "platform/services.h"

namespace korvex {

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
    MessageAnswer ask(const QString& text, const QString& title, const QString& second,
                      MessageIcon icon) override;

private:
    MessageAnswer run(const QString& text, const QString& title, const QString& second,
                      MessageIcon icon);

    QPointer<QWidget> m_parent;
};

// The toolkit's beep: the X bell under X, nothing on platforms without one.
class QtSound : public Sound {
public:
    Played beep() override;
};

class QtYield : public EventYield {
public:
    void doEvents() override;
    void doEventsOrWait() override;
    void post(std::function<void()> fn) override;

private:
    // What is posted and not yet run goes with the yield.
    QObject m_scope;
};

class QtProcessEnd : public ProcessEnd {
public:
    void endProcess() override;
};

}  // namespace korvex
