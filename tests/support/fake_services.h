#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <functional>

#include "platform/autostart.h"
#include "platform/services.h"
#include "support/virtual_loop.h"

namespace korvex::test {

// Seconds since midnight and the stamp, from virtual time. The day starts at
// `startSeconds` past midnight of day `startDay`; `wallShiftMs` moves the time
// of day and the date (a clock set back or forward) but not the monotonic
// reading, as a step of the system clock does.
class FakeClock : public Clock {
public:
    explicit FakeClock(VirtualLoop& loop) : m_loop(loop) {}
    double secondsSinceMidnight() const override;
    qint64 dayNumber() const override;
    qint64 monotonicMs() const override { return m_loop.now(); }
    // The virtual date and time at `utcOffsetSeconds` ahead of UTC.
    QDateTime currentDateTime() const override;
    // "2026/12/22 12:00:00" for the virtual date and time.
    QString dateTimeStamp() const override;

    double startSeconds = 12 * 3600;
    qint64 startDay = 2461397;  // 2026-12-22 as a Julian day
    int utcOffsetSeconds = 9 * 3600;
    qint64 wallShiftMs = 0;

private:
    double wallSeconds() const;

    VirtualLoop& m_loop;
};

struct ShownBox {
    QString text;
    QString title;
    MessageIcon icon;
    qint64 at;
    QString second;        // the second button's caption; empty: OK alone
    qint64 closedAt = -1;  // -1 while it is open
};

// Records each box. While a box is "open", `whileOpen` runs (a test may
// advance time there, as the user takes a while to press OK); then it closes
// with `answer` (a box of OK alone is always answered OK).
class FakeMessageBoxes : public MessageBoxes {
public:
    explicit FakeMessageBoxes(VirtualLoop& loop) : m_loop(loop) {}
    void show(const QString& text, const QString& title, MessageIcon icon) override {
        open({text, title, icon, m_loop.now()});
    }
    MessageAnswer ask(const QString& text, const QString& title, const QString& second,
                      MessageIcon icon) override {
        return open({text, title, icon, m_loop.now(), second}) ? answer : MessageAnswer::Ok;
    }

    QList<ShownBox> boxes;
    int openCount = 0;
    std::function<void(const ShownBox&)> whileOpen;
    // How a box with two buttons is closed; whileOpen may change it per box.
    MessageAnswer answer = MessageAnswer::Ok;

private:
    // Whether the box offered the second button.
    bool open(const ShownBox& box) {
        const qsizetype index = boxes.size();
        boxes.append(box);
        ++openCount;
        // A copy: a box opened inside this one grows the list.
        if (whileOpen) whileOpen(ShownBox(box));
        --openCount;
        boxes[index].closedAt = m_loop.now();
        return !box.second.isEmpty();
    }

    VirtualLoop& m_loop;
};

class FakeSound : public Sound {
public:
    explicit FakeSound(VirtualLoop& loop) : m_loop(loop) {}
    Played beep() override {
        beeps.append(m_loop.now());
        return played;
    }
    QList<qint64> beeps;                  // the time of each
    Played played = Played::SoundServer;  // what each beep is played by

private:
    VirtualLoop& m_loop;
};

class FakeYield : public EventYield {
public:
    explicit FakeYield(VirtualLoop& loop) : m_loop(loop) {}
    void doEvents() override {
        ++count;
        m_loop.yieldStep();
    }
    // Due at once: it runs when the loop next delivers, after the event
    // under way.
    void post(std::function<void()> fn) override { m_loop.schedule(m_loop.now(), std::move(fn)); }
    qint64 count = 0;

private:
    VirtualLoop& m_loop;
};

class FakeProcessEnd : public ProcessEnd {
public:
    explicit FakeProcessEnd(VirtualLoop& loop) : m_loop(loop) {}
    void endProcess() override {
        ended = true;
        m_loop.stop();
    }
    bool ended = false;

private:
    VirtualLoop& m_loop;
};

// Opens the settings dialog as a test has it open; the About box, which
// needs nothing of the main window's logic, is the windows' tests' to open.
class FakeFormHost : public FormHost {
public:
    void showOptionForm() override {
        ++optionFormShown;
        if (onShowOptionForm) onShowOptionForm();
    }
    void showVerForm() override {}
    int optionFormShown = 0;
    std::function<void()> onShowOptionForm;
};

// Autostart entries kept in memory; `refuses` makes every change fail.
class FakeAutostart : public Autostart {
public:
    bool enabled(const QString& profile) const override { return profiles.contains(profile); }
    bool setEnabled(const QString& profile, bool on) override {
        if (refuses) return false;
        if (on && !profiles.contains(profile)) profiles << profile;
        if (!on) profiles.removeAll(profile);
        return true;
    }
    QStringList profiles;
    bool refuses = false;
};

}  // namespace korvex::test
