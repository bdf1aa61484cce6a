#include "shared/monitor_log.h"

#include "shared/line_end.h"

namespace korvex {

QString stamped(const QString& text, const Clock& clock) {
    return text + u'(' + clock.dateTimeStamp() + u')';
}

void PaneLog::append(const QString& text) {
    // Appending in place instead of rewriting the whole pane keeps a long
    // answer from costing the square of its size; the result is the same.
    m_pane.appendAtEnd(text + kCrLf);
}

void PaneLog::clear() {
    m_pane.setText(QString());
}

}  // namespace korvex
