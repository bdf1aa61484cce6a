#pragma once

// What several benchmarks measure alike: a steady clock in nanoseconds, the
// figures of /proc/self/status, and an event that knows when it was posted
// (the time until it runs is how long the window kept its user waiting).

#include <QCoreApplication>
#include <QEvent>
#include <QFile>
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

namespace korvex::bench {

inline qint64 nowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// A figure of /proc/self/status in kB (`field` with its colon, "VmRSS:"), or -1.
inline long statusKb(const char* field) {
    QFile file(QStringLiteral("/proc/self/status"));
    if (!file.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : file.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(qsizetype(std::strlen(field))).trimmed().split(' ').value(0).toLong();
    }
    return -1;
}

class ProbeEvent : public QEvent {
public:
    static QEvent::Type kind() {
        static const int type = QEvent::registerEventType();
        return QEvent::Type(type);
    }
    explicit ProbeEvent(qint64 postedNs) : QEvent(kind()), postedNs(postedNs) {}
    qint64 postedNs;
};

// Posts a ProbeEvent to `receiver` every 5 ms from a thread of its own,
// until stop() or its end.
class Prober {
public:
    explicit Prober(QObject* receiver)
        : m_thread([this, receiver] {
              while (m_on) {
                  QCoreApplication::postEvent(receiver, new ProbeEvent(nowNs()));
                  std::this_thread::sleep_for(std::chrono::milliseconds(5));
              }
          }) {}
    ~Prober() { stop(); }
    void stop() {
        m_on = false;
        if (m_thread.joinable()) m_thread.join();
    }

private:
    std::atomic<bool> m_on{true};
    std::thread m_thread;
};

}  // namespace korvex::bench
