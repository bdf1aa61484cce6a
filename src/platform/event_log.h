#pragma once

#include <QString>

namespace korvex {

// A record of the program's events that outlasts the monitor pane, which
// every check empties: one line per event, shared by every copy of the
// program that runs.
class EventLog {
public:
    virtual ~EventLog() = default;
    // Appends `line`, whole and without its end. It holds no line break; a
    // record that cannot be written is lost, and the caller goes on.
    virtual void record(const QString& line) = 0;
};

}  // namespace korvex
