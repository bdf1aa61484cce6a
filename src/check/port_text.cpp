#include "check/port_text.h"

namespace korvex {

int PortFromText(const QString& text) {
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty()) return 0;
    int port = 0;
    for (const QChar c : trimmed) {
        int digit = -1;
        if (c >= u'0' && c <= u'9') digit = c.unicode() - u'0';
        if (c >= u'\uFF10' && c <= u'\uFF19') digit = c.unicode() - 0xFF10;
        if (digit < 0) return 0;
        port = port * 10 + digit;
        if (port > 65535) return 0;
    }
    return port;
}

}  // namespace korvex
