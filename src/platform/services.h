#pragma once

#include <QDateTime>
#include <QString>
#include <QtGlobal>
#include <functional>

namespace korvex {

// Time as the program reads it.
class Clock {
public:
    virtual ~Clock() = default;
    // Seconds since local midnight, with fraction.
    virtual double secondsSinceMidnight() const = 0;
    // Days since some fixed day, for intervals that cross midnight.
    virtual qint64 dayNumber() const = 0;
    // Milliseconds from some fixed moment, counting steadily on whatever is
    // done to the time of day: for how long something took.
    virtual qint64 monotonicMs() const = 0;
    // The local date and time with its offset from UTC, for what other
    // machines read (a mail's Date field).
    virtual QDateTime currentDateTime() const = 0;
    // The date in the locale's short date form, one blank, the time in its
    // long time form without the time-zone name.
    virtual QString dateTimeStamp() const = 0;
};

enum class MessageIcon { None, Exclamation };

// Which button closed a box that offers two.
enum class MessageAnswer { Ok, Second };

class MessageBoxes {
public:
    virtual ~MessageBoxes() = default;
    // Modal with one OK button; timers and sockets go on while it is open.
    virtual void show(const QString& text, const QString& title, MessageIcon icon) = 0;
    // The same with a second button captioned `second` beside OK. OK is the
    // default button, and a box closed otherwise (Escape, the close box)
    // counts as OK. Boxes that cannot offer the choice show the text alone.
    virtual MessageAnswer ask(const QString& text, const QString& title, const QString& second,
                              MessageIcon icon) {
        Q_UNUSED(second);
        show(text, title, icon);
        return MessageAnswer::Ok;
    }
};

class Sound {
public:
    // What a beep was played by.
    enum class Played {
        SoundServer,  // the bell of the desktop's sound theme, by the sound server
        XBell,        // the X server's bell, in its place
        Nothing,      // no way to beep here
    };
    virtual ~Sound() = default;
    virtual Played beep() = 0;
};

class EventYield {
public:
    virtual ~EventYield() = default;
    // Handles every pending event, then returns.
    virtual void doEvents() = 0;
    // The same for a wait that only an event can end: when nothing is
    // pending it sleeps until something comes instead of spinning.
    virtual void doEventsOrWait() { doEvents(); }
    // Runs `fn` from the event loop once the handler under way has gone back
    // to it (or into a loop of its own): for work that must not hold up the
    // handler that asks for it.
    virtual void post(std::function<void()> fn) = 0;
};

class ProcessEnd {
public:
    virtual ~ProcessEnd() = default;
    // Ends the process at once: no further handler runs. A fake returns.
    virtual void endProcess() = 0;
};

// Opens the other windows of the program.
class FormHost {
public:
    virtual ~FormHost() = default;
    virtual void showOptionForm() = 0;
    virtual void showVerForm() = 0;
};

}  // namespace korvex
