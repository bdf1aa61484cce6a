#include "shared/numbers.h"

#include <cmath>
#include <cstdint>
#include <limits>

namespace korvex {

qint64 roundHalfEven(double value) {
    // The default rounding mode rounds a half to the even number.
    return qint64(std::nearbyint(value));
}

QString secondsText(qint64 ms) {
    return QString::number(double(ms) / 1000.0, 'f', 3);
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

std::optional<qint32> periodSecondsFromText(const QString& text) {
    QString number = text.trimmed();
    // What an IME in full-width mode types, as the port box reads it.
    for (QChar& c : number) {
        if (c >= u'\uFF10' && c <= u'\uFF19')
            c = QChar(u'0' + (c.unicode() - 0xFF10));
        else if (c == u'\uFF0E')
            c = u'.';
        else if (c == u'\uFF0D')
            c = u'-';
        else if (c == u'\uFF0B')
            c = u'+';
    }
    bool ok = false;
    const double minutes = number.toDouble(&ok);
    if (!ok || !std::isfinite(minutes)) return std::nullopt;
    const double seconds = std::nearbyint(minutes * 60.0);
    if (seconds < double(INT32_MIN) || seconds > double(INT32_MAX)) return std::nullopt;
    return qint32(seconds);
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
