#include "shared/main_form_parts.h"

#include "shared/event_line.h"

namespace korvex {

void MainFormParts::AppendMonitor(const QString& text) const {
    // Appending in place instead of rewriting the whole pane keeps a long
    // answer from costing the square of its size; the result is the same.
    monitorWin.appendAtEnd(text + kCrLf);
}

QString MainFormParts::stampedLine(const QString& text) const {
    return text + u'(' + clock.dateTimeStamp() + u')';
}

void MainFormParts::recordEvent(const QString& event) const {
    const bool checked = !Winsock1.RemoteHost().isEmpty();
    const QString server =
        checked ? event_line::server(Winsock1.RemoteHost(), QString::number(Winsock1.RemotePort()))
                : event_line::server(hostName.text(), hostPort.text());
    eventLog.record(event_line::line(clock.currentDateTime(), processId, server, event));
}

}  // namespace korvex
