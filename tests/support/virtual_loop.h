#pragma once

#include <QtGlobal>
#include <functional>
#include <map>

namespace korvex::test {

// One loop with a current time in milliseconds. Everything that would come
// from outside (timer ticks, peers' bytes, closes and errors) is an event
// scheduled at a time; advance() delivers what falls due, in time order.
class VirtualLoop {
public:
    using EventId = quint64;

    qint64 now() const { return m_now; }

    // Schedules `fn` at absolute time `at` (never before now). Events due at
    // the same time run in the order they were scheduled.
    EventId schedule(qint64 at, std::function<void()> fn);
    EventId scheduleAfter(qint64 delayMs, std::function<void()> fn) {
        return schedule(m_now + delayMs, std::move(fn));
    }
    void cancel(EventId id);

    // Delivers every event due up to now + ms, moving time to each one, and
    // ends with time at now + ms. Handlers may nest (a yield inside one).
    void advance(qint64 ms);
    // Delivers what is due now, without moving time.
    void runDue();
    // What the program's yield does: time moves on a little, then what is due
    // runs, so busy waits end.
    void yieldStep();

    qint64 yieldStepMs = 1;

    // After the process has "ended" nothing is delivered any more.
    void stop() { m_stopped = true; }
    bool stopped() const { return m_stopped; }

    // Runs events until `done` holds or `limitMs` of virtual time has passed;
    // returns whether it holds.
    bool advanceUntil(const std::function<bool()>& done, qint64 limitMs);

    int pending() const { return int(m_events.size()); }

private:
    void deliverUpTo(qint64 limit);

    struct Key {
        qint64 at;
        EventId seq;
        bool operator<(const Key& o) const { return at != o.at ? at < o.at : seq < o.seq; }
    };
    std::map<Key, std::function<void()>> m_events;
    std::map<EventId, qint64> m_times;
    qint64 m_now = 0;
    EventId m_next = 1;
    bool m_stopped = false;
};

}  // namespace korvex::test
