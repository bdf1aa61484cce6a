#include "settings/com_port.h"

#include <cmath>
#include <limits>

namespace korvex::settings {

qint16 ComPortNumber(const QString& comNum) {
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
    if (!ok || !(std::fabs(value) < 32768.0)) return 0;
    // The default rounding mode rounds a half to the even number.
    const double whole = std::nearbyint(value);
    if (whole < std::numeric_limits<qint16>::min() || whole > std::numeric_limits<qint16>::max())
        return 0;
    return qint16(whole);
}

}  // namespace korvex::settings
