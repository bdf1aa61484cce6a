#pragma once

// What several benchmarks measure alike: a steady clock in nanoseconds, the
// figures of /proc/self/status, and an event that knows when it was posted
// (the time until it runs is how long the window kept its user waiting).

#include <QEvent>
#include <QFile>
#include <chrono>
#include <cstring>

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

}  // namespace korvex::bench
