#include "shared/main_form_parts.h"

namespace korvex {

void MainFormParts::AppendMonitor(const QString& text) const {
    // Appending in place instead of rewriting the whole pane keeps a long
    // answer from costing the square of its size; the result is the same.
    monitorWin.appendAtEnd(text + kCrLf);
}

QString MainFormParts::stampedLine(const QString& text) const {
    return text + u'(' + clock.dateTimeStamp() + u')';
}

}  // namespace korvex
