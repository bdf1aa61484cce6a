#pragma once

#include <QString>
#include <functional>

#include "platform/event_log.h"
#include "platform/services.h"

namespace korvex {

// This copy's lines in the event log that every copy shares: each stamped
// now and naming this process and the server it watches.
class EventRecorder {
public:
    // `server` gives the watched server as the lines name it (host:port).
    EventRecorder(EventLog& log, const Clock& clock, qint64 processId,
                  std::function<QString()> server);

    // One line for `event`: its name and its fields, already escaped.
    void record(const QString& event) const;

private:
    EventLog& m_log;
    const Clock& m_clock;
    qint64 m_processId;
    std::function<QString()> m_server;
};

}  // namespace korvex
