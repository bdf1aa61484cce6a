#include "platform/received_text.h"

#include <QStringConverter>
#include <algorithm>

namespace korvex {

namespace {

// What the header and a meta charset are looked for in; an answer whose
// header has not ended by then is taken as all header.
constexpr qsizetype kStartBytes = 64 * 1024;
// Where a meta charset may stand: the body's first bytes, as browsers scan.
constexpr qsizetype kMetaWindow = 1024;
// Qt hands ICU's converters room for about two characters a byte of the
// call's own; the start of a character that the call before ended in can
// come out as more marks than that, and the text after them is cut. Calls
// of this many bytes leave room for the longest such start.
constexpr qsizetype kShortestIcuCall = 4;
// Enough held bytes to tell the encodings apart.
constexpr qsizetype kSampleBytes = 1024;

const QByteArray kUtf8 = QByteArrayLiteral("UTF-8");
const QByteArray kShiftJis = QByteArrayLiteral("Shift_JIS");
const QByteArray kEucJp = QByteArrayLiteral("EUC-JP");
const QByteArray kIso2022Jp = QByteArrayLiteral("ISO-2022-JP");

constexpr char kEsc = '\x1B';

bool isPlainAscii(QByteArrayView bytes) {
    return std::all_of(bytes.begin(), bytes.end(),
                       [](char c) { return uchar(c) < 0x80 && c != kEsc; });
}

bool hasHighByte(QByteArrayView bytes) {
    return std::any_of(bytes.begin(), bytes.end(), [](char c) { return uchar(c) >= 0x80; });
}

bool isNameChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_' || c == '.' || c == ':';
}

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f';
}

// The value of the first "charset=" in `text`, quoted or not; empty if none.
QByteArray charsetParameter(QByteArrayView text) {
    const QByteArray lower = text.toByteArray().toLower();
    for (qsizetype at = lower.indexOf("charset"); at >= 0; at = lower.indexOf("charset", at + 1)) {
        qsizetype i = at + 7;
        while (i < text.size() && isBlank(text[i])) ++i;
        if (i >= text.size() || text[i] != '=') continue;
        ++i;
        while (i < text.size() && (isBlank(text[i]) || text[i] == '"' || text[i] == '\'')) ++i;
        const qsizetype from = i;
        while (i < text.size() && isNameChar(text[i])) ++i;
        if (i > from) return text.sliced(from, i - from).toByteArray();
    }
    return {};
}

// The charset of the header's Content-Type lines.
QByteArray contentTypeCharset(QByteArrayView header) {
    for (const QByteArray& line : header.toByteArray().split('\n')) {
        const qsizetype colon = line.indexOf(':');
        if (colon < 0 || line.left(colon).trimmed().toLower() != "content-type") continue;
        const QByteArray name = charsetParameter(QByteArrayView(line).sliced(colon + 1));
        if (!name.isEmpty()) return name;
    }
    return {};
}

// The charset of the first meta tag that names one.
QByteArray metaCharset(QByteArrayView window) {
    const QByteArray lower = window.toByteArray().toLower();
    for (qsizetype at = lower.indexOf("<meta"); at >= 0; at = lower.indexOf("<meta", at + 1)) {
        qsizetype end = lower.indexOf('>', at);
        if (end < 0) end = lower.size();
        const QByteArray name = charsetParameter(window.sliced(at, end - at));
        if (!name.isEmpty()) return name;
    }
    return {};
}

// A charset the converters know and that keeps ASCII as it is: the header
// and the markup around the text are ASCII whatever the page's encoding.
bool isUsable(const QByteArray& name) {
    if (name.isEmpty()) return false;
    QStringDecoder decoder(name.constData());
    if (!decoder.isValid()) return false;
    // Some shift into other characters with ASCII of their own: UTF-7 with
    // '+', HZ with "~{".
    static const char kProbe[] = "<meta charset=\"x\">+AGE-~{!!~}\r\n";
    if (QString(decoder.decode(QByteArrayView(kProbe))) != QLatin1String(kProbe)) return false;
    // Others give a lone surrogate where the bytes spell one out, which is
    // no text at all: SCSU's quoted unit, CESU-8's three bytes, LMBCS's
    // UTF-16 group.
    static const QByteArrayView kLoneSurrogates[] = {QByteArrayView("\x0E\xD8\x00", 3),
                                                     QByteArrayView("\xED\xA0\x80", 3),
                                                     QByteArrayView("\x14\xD8\x00", 3)};
    for (const QByteArrayView bytes : kLoneSurrogates) {
        QStringDecoder fresh(name.constData());
        if (!QStringView(QString(fresh.decode(bytes))).isValidUtf16()) return false;
    }
    return true;
}

// Valid UTF-8, a character cut by the end of the bytes allowed.
bool isUtf8(QByteArrayView bytes) {
    qsizetype end = bytes.size();
    qsizetype i = end - 1;
    int continuations = 0;
    while (i >= 0 && continuations < 3 && (uchar(bytes[i]) & 0xC0) == 0x80) {
        --i;
        ++continuations;
    }
    if (i >= 0) {
        const uchar lead = uchar(bytes[i]);
        const int length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 ? 2 : 1;
        if (lead >= 0xC2 && lead <= 0xF4 && length > continuations + 1) end = i;
    }
    return bytes.first(end).isValidUtf8();
}

// How badly `bytes` fit `name`: characters that stand for no valid byte
// sequence (U+FFFD, the converter's U+001A, C1 controls no page holds) first,
// then half-width katakana, which the bytes of EUC-JP text pass for in
// Shift_JIS.
std::pair<int, int> misfit(QByteArrayView bytes, const QByteArray& name) {
    QStringDecoder decoder(name.constData());
    const QString text = decoder.decode(bytes);
    const bool subInBytes = bytes.contains(char(0x1A)) || bytes.contains(char(0x7F));
    int misfits = 0;
    int halfWidthKana = 0;
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u == 0xFFFD || (u == 0x1A && !subInBytes) || (u >= 0x80 && u <= 0x9F)) ++misfits;
        if (u >= 0xFF61 && u <= 0xFF9F) ++halfWidthKana;
    }
    return {misfits, halfWidthKana};
}

// How many bytes at the end of `bytes` begin a UTF-8 character that they
// do not finish.
qsizetype unfinishedUtf8(QByteArrayView bytes) {
    const qsizetype n = bytes.size();
    for (qsizetype i = n - 1; i >= 0 && i >= n - 3; --i) {
        const uchar c = uchar(bytes[i]);
        if ((c & 0xC0) == 0x80) continue;
        if (c < 0xC0 || c >= 0xF8) return 0;
        const qsizetype length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
        return n - i < length ? n - i : 0;
    }
    return 0;
}

bool hasIso2022JpEscape(QByteArrayView bytes) {
    for (const char* escape : {"\x1B$@", "\x1B$B", "\x1B(J", "\x1B(B", "\x1B(I", "\x1B$(D"}) {
        if (bytes.contains(QByteArrayView(escape))) return true;
    }
    return false;
}

}  // namespace

ReceivedText::ReceivedText(TextDecoding decoding) : m_decoding(decoding) {
    reset();
}

void ReceivedText::setDecoding(TextDecoding decoding) {
    m_decoding = decoding;
    reset();
}

void ReceivedText::reset() {
    m_encoding.clear();
    m_decoder = QStringDecoder();
    m_utf8 = false;
    m_utf8AtStart = true;
    m_iso2022Jp = false;
    m_mayHoldStart = false;
    m_shortHeld = false;
    m_unfinished.clear();
    m_marksMisfitsWithSub = false;
    m_bytesWithoutText = 0;
    m_start.clear();
    m_headerScan = 0;
    m_bodyStart = -1;
    m_declared.clear();
    m_declarationsDone = false;
    m_held.clear();
    m_heldBytes = 0;
    if (m_decoding == TextDecoding::Utf8) choose(kUtf8);
}

QList<ReceivedText::Piece> ReceivedText::take(QByteArrayView bytes) {
    QList<Piece> pieces;
    if (bytes.isEmpty()) return pieces;
    if (!m_encoding.isEmpty()) {
        decodeInto(pieces, bytes);
        return pieces;
    }
    if (!m_declarationsDone && m_start.size() < kStartBytes)
        m_start += bytes.first(std::min(bytes.size(), kStartBytes - m_start.size()));
    if (m_held.isEmpty() && isPlainAscii(bytes)) {
        if (decide(false)) {
            decodeInto(pieces, bytes);
        } else {
            pieces.append({QString::fromLatin1(bytes), bytes.size() + m_bytesWithoutText});
            m_bytesWithoutText = 0;
        }
        return pieces;
    }
    m_held.append(bytes.toByteArray());
    m_heldBytes += bytes.size();
    if (decide(false)) pieces = releaseHeld();
    return pieces;
}

QList<ReceivedText::Piece> ReceivedText::finish() {
    QList<Piece> pieces;
    if (m_encoding.isEmpty()) {
        decide(true);
        pieces = releaseHeld();
    }
    QString tail;
    if (m_utf8) {
        if (!m_unfinished.isEmpty()) tail = QString(QChar(0xFFFD));
        m_unfinished.clear();
    } else {
        // A byte no unfinished character can go on with makes the converter
        // give up the one it holds; ISO-2022-JP takes the escape back to
        // ASCII, which is no character of its own either.
        const QByteArrayView flush =
            m_iso2022Jp ? QByteArrayView("\x1B(B") : QByteArrayView("\0", 1);
        m_flushing = true;
        tail = decode(flush);
        m_flushing = false;
        if (tail.endsWith(QChar(u'\0'))) tail.chop(1);
    }
    if (!tail.isEmpty()) {
        pieces.append({tail, m_bytesWithoutText});
        m_bytesWithoutText = 0;
    }
    return pieces;
}

QList<ReceivedText::Piece> ReceivedText::release() {
    QList<Piece> pieces;
    if (!m_held.isEmpty()) {
        decide(true);
        pieces = releaseHeld();
    }
    if (m_shortHeld) {
        // NUL bytes after it give the converter room for what it holds; a
        // character the held bytes leave unfinished is given up.
        m_flushing = true;
        QString text = decode(QByteArrayView("\0\0\0", 3));
        m_flushing = false;
        for (int i = 0; i < 3 && text.endsWith(QChar(u'\0')); ++i) text.chop(1);
        if (!text.isEmpty()) {
            pieces.append({text, m_bytesWithoutText});
            m_bytesWithoutText = 0;
        }
    }
    return pieces;
}

bool ReceivedText::decide(bool atEnd) {
    if (!m_declarationsDone) findDeclarations(atEnd);
    if (!m_declared.isEmpty()) {
        choose(m_declared);
        return true;
    }
    if (!m_declarationsDone) return false;
    if (m_held.isEmpty()) {
        // Nothing but ASCII so far: no reason to choose yet.
        if (!atEnd) return false;
        choose(kUtf8);
        return true;
    }
    if (!atEnd && m_heldBytes < kSampleBytes) return false;
    choose(encodingTheyFit(m_held.join()));
    return true;
}

void ReceivedText::findDeclarations(bool atEnd) {
    const bool noMore = atEnd || m_start.size() >= kStartBytes;
    if (m_bodyStart < 0) {
        const QByteArrayView start(m_start);
        const QByteArrayView http("HTTP/");
        if (!http.startsWith(start.first(std::min(start.size(), http.size())))) {
            m_bodyStart = 0;  // no header: the answer is all body
        } else if (start.size() >= http.size()) {
            for (qsizetype i = m_headerScan; i < start.size() && m_bodyStart < 0; ++i) {
                if (start[i] != '\n') continue;
                if (i + 1 < start.size() && start[i + 1] == '\n') m_bodyStart = i + 2;
                if (i + 2 < start.size() && start[i + 1] == '\r' && start[i + 2] == '\n')
                    m_bodyStart = i + 3;
            }
            m_headerScan = std::max<qsizetype>(0, start.size() - 2);
            if (m_bodyStart >= 0) {
                const QByteArray name = contentTypeCharset(start.first(m_bodyStart));
                if (isUsable(name)) m_declared = name;
            }
        }
        if (m_bodyStart < 0 && noMore) m_bodyStart = m_start.size();
        if (m_bodyStart < 0) return;
    }
    if (m_declared.isEmpty()) {
        const QByteArrayView window =
            QByteArrayView(m_start)
                .sliced(m_bodyStart)
                .first(std::min(kMetaWindow, m_start.size() - m_bodyStart));
        const QByteArray name = metaCharset(window);
        if (isUsable(name)) m_declared = name;
        if (m_declared.isEmpty() && !noMore && window.size() < kMetaWindow) return;
    }
    m_declarationsDone = true;
    m_start.clear();
    m_start.squeeze();
}

QByteArray ReceivedText::encodingTheyFit(QByteArrayView bytes) {
    if (!hasHighByte(bytes)) return hasIso2022JpEscape(bytes) ? kIso2022Jp : kUtf8;
    if (isUtf8(bytes)) return kUtf8;
    // Shift_JIS, the original platform's own code page, when both fit alike.
    return misfit(bytes, kEucJp) < misfit(bytes, kShiftJis) ? kEucJp : kShiftJis;
}

void ReceivedText::choose(const QByteArray& name) {
    m_encoding = name;
    m_decoder = QStringDecoder(name.constData());
    m_utf8 = QStringConverter::encodingForName(name.constData()) == QStringConverter::Utf8;
    m_utf8AtStart = true;
    m_iso2022Jp = name.compare(kIso2022Jp, Qt::CaseInsensitive) == 0 ||
                  name.compare("csISO2022JP", Qt::CaseInsensitive) == 0;
    m_mayHoldStart = false;
    m_shortHeld = false;
    m_unfinished.clear();
    // Qt's own converters mark a misfit with U+FFFD; ICU's with U+001A.
    m_marksMisfitsWithSub = !QStringConverter::encodingForName(name.constData()).has_value();
    // ICU's Shift_JIS tables are IBM's, which read 1A, 1C and 7F as
    // U+001C, U+007F and U+001A; Windows reads them as themselves.
    QStringDecoder probe(name.constData());
    m_swapsControls = QString(probe.decode(QByteArrayView("\x1A\x1C\x7F"))) == u"\x1C\x7F\x1A";
    m_declarationsDone = true;
    m_start.clear();
}

QString ReceivedText::decode(QByteArrayView arrival) {
    // What the arrival before held back goes first.
    QByteArray joined;
    QByteArrayView bytes = arrival;
    if (!m_unfinished.isEmpty()) {
        joined = m_unfinished + arrival.toByteArray();
        bytes = joined;
    }
    if (m_utf8) {
        const qsizetype unfinished = unfinishedUtf8(bytes);
        m_unfinished = bytes.last(unfinished).toByteArray();
        QByteArrayView complete = bytes.chopped(unfinished);
        // A byte order mark is no text where the stream starts; the
        // converter keeps every other one.
        if (m_utf8AtStart && !complete.isEmpty()) {
            if (complete.startsWith("\xEF\xBB\xBF")) complete = complete.sliced(3);
            m_utf8AtStart = false;
        }
        QStringDecoder converter(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless |
                                                           QStringDecoder::Flag::ConvertInitialBom);
        return converter.decode(complete);
    }
    m_unfinished.clear();
    m_shortHeld = false;
    if (m_marksMisfitsWithSub && m_mayHoldStart && bytes.size() < kShortestIcuCall && !m_flushing) {
        m_unfinished = bytes.toByteArray();
        m_shortHeld = true;
        return {};
    }
    // Only a byte outside ASCII or an escape can begin what the converter
    // holds on to.
    const QByteArrayView end = bytes.last(std::min<qsizetype>(bytes.size(), 3));
    m_mayHoldStart = hasHighByte(end) || end.contains('\x1B');
    if (!m_marksMisfitsWithSub) return m_decoder.decode(bytes);
    // A 7F would come out as the misfit mark; 1F, which no page holds either
    // and which no converter swaps, stands in for it.
    const bool hasDel = bytes.contains(char(0x7F));
    const bool delAsUnitSeparator = m_swapsControls && hasDel && !bytes.contains(char(0x1F));
    QString text;
    if (delAsUnitSeparator) {
        QByteArray input = bytes.toByteArray();
        input.replace(char(0x7F), char(0x1F));
        text = m_decoder.decode(input);
    } else {
        text = m_decoder.decode(bytes);
    }
    const bool subIsAMisfit =
        m_swapsControls ? !hasDel || delAsUnitSeparator : !bytes.contains(char(0x1A));
    for (QChar& c : text) {
        switch (c.unicode()) {
            case 0x1A:
                if (subIsAMisfit) c = QChar(0xFFFD);
                break;
            case 0x1C:
                if (m_swapsControls) c = QChar(0x1A);
                break;
            case 0x7F:
                if (m_swapsControls) c = QChar(0x1C);
                break;
            case 0x1F:
                if (delAsUnitSeparator) c = QChar(0x7F);
                break;
            default:
                break;
        }
    }
    return text;
}

QList<ReceivedText::Piece> ReceivedText::releaseHeld() {
    QList<Piece> pieces;
    for (const QByteArray& bytes : std::as_const(m_held)) decodeInto(pieces, bytes);
    m_held.clear();
    m_heldBytes = 0;
    return pieces;
}

void ReceivedText::decodeInto(QList<Piece>& pieces, QByteArrayView bytes) {
    QString text = decode(bytes);
    m_bytesWithoutText += bytes.size();
    // A character cut at the end waits in the converter for its other bytes.
    if (text.isEmpty()) return;
    pieces.append({text, m_bytesWithoutText});
    m_bytesWithoutText = 0;
}

}  // namespace korvex
