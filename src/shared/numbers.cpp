#include "shared/numbers.h"

#include <cmath>
#include <limits>

namespace korvex {

qint64 roundHalfEven(double value) {
    // The default rounding mode rounds a half to the even number.
    return qint64(std::nearbyint(value));
}

int portFromText(const QString& text) {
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

qint16 comPortNumber(const QString& comNum) {
    const auto digit = [&](qsizetype i) { return comNum[i] >= u'0' && comNum[i] <= u'9'; };
    const qsizetype n = comNum.size();
    qsizetype start = 0;
    while (start < n && (comNum[start] == u' ' || comNum[start] == u'\t')) ++start;
    qsizetype end = start;
    if (end < n && (comNum[end] == u'+' || comNum[end] == u'-')) ++end;
    while (end < n && digit(end)) ++end;
    if (end < n && comNum[end] == u'.') {
        for (++end; end < n && digit(end);) ++end;
    }
    bool ok = false;
    const double value = QStringView(comNum).mid(start, end - start).toDouble(&ok);
    // A number no port can have is no port: the opening then fails with its
    // own line instead of the program stopping on an overflow.
    if (!ok || !(std::fabs(value) < 32768.0)) return 0;
    const qint64 whole = roundHalfEven(value);
    if (whole < std::numeric_limits<qint16>::min() || whole > std::numeric_limits<qint16>::max())
        return 0;
    return qint16(whole);
}

}  // namespace korvex
