#include "shared/event_recorder.h"

#include "shared/event_line.h"

namespace korvex {

EventRecorder::EventRecorder(EventLog& log, const Clock& clock, qint64 processId,
                             std::function<QString()> server)
    : m_log(log), m_clock(clock), m_processId(processId), m_server(std::move(server)) {}

void EventRecorder::record(const QString& event) const {
    m_log.record(event_line::line(m_clock.currentDateTime(), m_processId, m_server(), event));
}

}  // namespace korvex
