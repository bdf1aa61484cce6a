#pragma once

#include <QString>

#include "platform/controls.h"
#include "platform/services.h"

namespace korvex {

// The monitor pane: the program's one log on screen. The check, the mail and
// the dial-out write their lines here.
class MonitorLog {
public:
    virtual ~MonitorLog() = default;
    // The text, then CR LF, at the end; the caret goes after it.
    virtual void append(const QString& text) = 0;
    virtual void clear() = 0;
};

// A line that carries the date-and-time stamp: text(stamp).
QString stamped(const QString& text, const Clock& clock);

// The log on the window's pane.
class PaneLog : public MonitorLog {
public:
    explicit PaneLog(TextBox& pane) : m_pane(pane) {}
    void append(const QString& text) override;
    void clear() override;

private:
    TextBox& m_pane;
};

}  // namespace korvex
