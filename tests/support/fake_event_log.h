#pragma once

#include <QStringList>

#include "platform/event_log.h"

namespace korvex::test {

// Keeps every line recorded.
class FakeEventLog : public EventLog {
public:
    void record(const QString& line) override { lines.append(line); }

    // The lines from their event on: without the stamp, the process and the
    // server.
    QStringList events() const {
        QStringList events;
        for (const QString& line : lines) events << line.section(u' ', 3);
        return events;
    }
    // Those of them that begin with `prefix` ("outage-end", "alarm ").
    QStringList events(const QString& prefix) const {
        QStringList found;
        for (const QString& event : events())
            if (event.startsWith(prefix)) found << event;
        return found;
    }

    QStringList lines;
};

}  // namespace korvex::test
