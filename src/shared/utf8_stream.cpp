#include "shared/utf8_stream.h"

#include <utility>

namespace korvex {

qsizetype unfinishedUtf8Tail(QByteArrayView bytes) {
    const qsizetype size = bytes.size();
    for (qsizetype back = 1; back <= 3 && back <= size; ++back) {
        const uchar lead = uchar(bytes[size - back]);
        if ((lead & 0xC0) == 0x80) continue;  // a continuation byte: look further back
        int length = 0;
        uchar low = 0x80, high = 0xBF;  // the range of the byte after the lead
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            if (lead == 0xE0) low = 0xA0;
            if (lead == 0xED) high = 0x9F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            if (lead == 0xF0) low = 0x90;
            if (lead == 0xF4) high = 0x8F;
        }
        if (length <= back) return 0;
        if (back >= 2) {
            const uchar next = uchar(bytes[size - back + 1]);
            if (next < low || next > high) return 0;
        }
        return back;
    }
    return 0;
}

QString Utf8Stream::take(QByteArrayView bytes) {
    QByteArray all = std::exchange(m_pending, QByteArray());
    all += bytes;
    const qsizetype cut = unfinishedUtf8Tail(all);
    m_pending = all.right(cut);
    all.chop(cut);
    return QString::fromUtf8(all);
}

QString Utf8Stream::finish() {
    if (std::exchange(m_pending, QByteArray()).isEmpty()) return QString();
    return QString(QChar(0xFFFD));
}

}  // namespace korvex
