#include "check/port_text.h"

namespace korvex {

int PortFromText(const QString& text) {
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty()) return 0;
    for (const QChar c : trimmed) {
        if (c < u'0' || c > u'9') return 0;
    }
    bool ok = false;
    const int port = trimmed.toInt(&ok);
    return ok && port >= 1 && port <= 65535 ? port : 0;
}

}  // namespace korvex
