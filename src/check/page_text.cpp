#include "check/page_text.h"

#include <QStringConverter>
#include <algorithm>
#include <optional>

#include "shared/utf8_stream.h"

namespace korvex {

namespace {

// What the header and a meta charset are looked for in; an answer whose
// header has not ended by then is taken as all header.
constexpr qsizetype kStartBytes = 64 * 1024;
// Where a BOM or a meta charset may stand: the body's first bytes, as
// browsers and decoderForHtml() look.
constexpr qsizetype kMetaWindow = 1024;
// Enough held bytes to tell the encodings apart.
constexpr qsizetype kSampleBytes = 1024;

const QByteArray kUtf8 = QByteArrayLiteral("UTF-8");
const QByteArray kShiftJis = QByteArrayLiteral("Shift_JIS");
const QByteArray kEucJp = QByteArrayLiteral("EUC-JP");
const QByteArray kIso2022Jp = QByteArrayLiteral("ISO-2022-JP");

constexpr char kEsc = '\x1B';

// ASCII that every encoding a page may be in reads as itself, leaving its
// converter as it was: all but the escape and the shifts of ISO-2022.
bool isPlainAscii(QByteArrayView bytes) {
    return std::all_of(bytes.begin(), bytes.end(), [](char c) {
        return uchar(c) < 0x80 && c != kEsc && c != '\x0E' && c != '\x0F';
    });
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

// The value of the first "charset=" in a header line's value, quoted or not.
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

// Whether the charset decoderForHtml() takes from a meta element reads UTF-8.
bool metaNamesUtf8(QByteArrayView window) {
    const QByteArray lower = window.toByteArray().toLower();
    const qsizetype meta = lower.indexOf("meta ");
    qsizetype at = meta < 0 ? -1 : lower.indexOf("charset=", meta);
    if (at < 0) return false;
    at += 8;
    if (at < lower.size() && (lower[at] == '"' || lower[at] == '\'')) ++at;
    const QByteArrayView name = QByteArrayView(lower).sliced(at);
    return name.startsWith("utf-8") || name.startsWith("utf8");
}

// The encoding a BOM or a meta charset at the start of the body names: empty
// for a name no converter knows, none when they name nothing.
std::optional<QByteArray> htmlDeclaration(QByteArrayView window) {
    const QStringDecoder decoder = QStringDecoder::decoderForHtml(window);
    const QByteArray name = decoder.isValid() ? QByteArray(decoder.name()) : QByteArray();
    // decoderForHtml() answers UTF-8 also where it finds nothing: its UTF-8
    // stands only where the window starts with that BOM or names UTF-8.
    if (name == kUtf8 && !window.startsWith("\xEF\xBB\xBF") && !metaNamesUtf8(window))
        return std::nullopt;
    return name;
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
    return bytes.chopped(unfinishedUtf8Tail(bytes)).isValidUtf8();
}

// Whether `bytes` read in `encoding` without a misfit and hold some Japanese.
// A character cut by their end is no misfit: the converter is not flushed.
bool readsAsJapanese(QByteArrayView bytes, const QByteArray& encoding) {
    QStringDecoder decoder(encoding.constData());
    const QString text = decoder.decode(bytes);
    // ICU marks a misfit with U+001A, which only a 1A (7F in its Shift_JIS)
    // of the page's own gives too; C1 controls are in no Japanese page.
    const bool ownSub = bytes.contains('\x1A') || bytes.contains('\x7F');
    bool japanese = false;
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u == 0xFFFD || (u == 0x1A && !ownSub) || (u >= 0x80 && u <= 0x9F)) return false;
        if (u >= 0x80) japanese = true;
    }
    return japanese;
}

// The longest start of a character or escape sequence that ICU may hold on
// to after `tail`, the last bytes it was given.
qsizetype icuMayHold(QByteArrayView tail) {
    for (qsizetype i = 0; i < tail.size(); ++i) {
        if (uchar(tail[i]) >= 0x80 || tail[i] == kEsc) return tail.size() - i;
    }
    return 0;
}

// Controls that the converters read as themselves, and that no converter
// swaps; a page seldom holds all of them in one arrival.
constexpr char kStandIns[] =
    "\x1F\x1E\x1D\x19\x18\x17\x16\x15\x14\x13\x12\x11\x10\x08\x07\x06"
    "\x05\x04\x03\x02\x01";

}  // namespace

PageText::PageText(EncodingGuesser& guesser, Timer& holdTimer)
    : m_guesser(guesser), m_holdTimer(holdTimer) {
    m_holdTimer.setOnTimer([this] { releaseOnTick(); });
    start();
}

PageText::~PageText() {
    m_holdTimer.setInterval(0);
    m_holdTimer.setOnTimer({});
}

void PageText::start() {
    m_ready.clear();
    m_encoding.clear();
    m_decoder = QStringDecoder();
    m_utf8 = false;
    m_icu = false;
    m_marksMisfitsWithSub = false;
    m_swapsControls = false;
    m_icuTail.clear();
    m_unfinished.clear();
    m_shortHeld = false;
    m_bytesWithoutText = 0;
    m_start.clear();
    m_headerScan = 0;
    m_bodyStart = -1;
    m_declared.clear();
    m_declarationsDone = false;
    m_held.clear();
    m_heldBytes = 0;
    holdTimerFollows();
}

void PageText::take(QByteArrayView bytes) {
    if (bytes.isEmpty()) return;
    if (!m_encoding.isEmpty()) {
        add(decode(bytes), bytes.size());
    } else {
        if (!m_declarationsDone && m_start.size() < kStartBytes)
            m_start += bytes.first(std::min(bytes.size(), kStartBytes - m_start.size()));
        if (m_held.isEmpty() && isPlainAscii(bytes)) {
            if (decide(false)) {
                add(decode(bytes), bytes.size());
            } else {
                add(QString::fromLatin1(bytes), bytes.size());
            }
        } else {
            m_held.append(bytes.toByteArray());
            m_heldBytes += bytes.size();
            if (decide(false)) releaseHeld();
        }
    }
    holdTimerFollows();
    deliver();
}

void PageText::finish() {
    if (m_encoding.isEmpty()) {
        decide(true);
        releaseHeld();
    }
    add(flush(), 0);
    holdTimerFollows();
    deliver();
}

void PageText::releaseOnTick() {
    // The rest is long in coming: what has come decides, and the held
    // arrivals show. A character cut at their end still waits for its bytes,
    // but for one that a short arrival held back for ICU ends in.
    if (!m_held.isEmpty()) {
        decide(true);
        releaseHeld();
    }
    if (m_shortHeld) add(flush(), 0);
    holdTimerFollows();
    deliver();
}

bool PageText::decide(bool atEnd) {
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
    choose(guessEncoding(m_held.join()));
    return true;
}

void PageText::findDeclarations(bool atEnd) {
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
        const std::optional<QByteArray> named = htmlDeclaration(window);
        if (!named && !noMore && window.size() < kMetaWindow) return;
        if (named && isUsable(*named)) m_declared = *named;
    }
    m_declarationsDone = true;
    m_start.clear();
    m_start.squeeze();
}

QByteArray PageText::guessEncoding(QByteArrayView bytes) {
    const bool high = hasHighByte(bytes);
    if (high && isUtf8(bytes)) return kUtf8;
    const QByteArray told = m_guesser.guess(bytes).toUpper();
    QByteArray guessed;
    if (told == "SHIFT_JIS" && high) guessed = kShiftJis;
    if (told == "EUC-JP" && high) guessed = kEucJp;
    if (told == "ISO-2022-JP") guessed = kIso2022Jp;
    // The guesser weighs the bytes against every language it knows, and a few
    // Japanese characters pass for Greek or Western text with it, EUC-JP for
    // Shift_JIS: the answer is the first Japanese encoding the bytes read in,
    // its own guess first.
    QList<QByteArray> candidates;
    if (!guessed.isEmpty()) candidates << guessed;
    if (high) {
        // Shift_JIS text is hardly ever well-formed EUC-JP; the other way
        // round it often is.
        candidates << kEucJp << kShiftJis;
    } else {
        candidates << kIso2022Jp;
    }
    for (const QByteArray& candidate : std::as_const(candidates)) {
        if (readsAsJapanese(bytes, candidate)) return candidate;
    }
    // Bytes that read in none: the guess, else Shift_JIS, the original
    // platform's own code page.
    if (!guessed.isEmpty()) return guessed;
    return high ? kShiftJis : kUtf8;
}

void PageText::choose(const QByteArray& name) {
    // By the converter's own name: Qt reads it where it can, also where the
    // page calls it by a name only ICU knows ("utf.8"). Some of ICU's have no
    // name of a standard's (ISO-8859-11): those keep the page's.
    m_encoding = QByteArray(QStringDecoder(name.constData()).name());
    if (m_encoding.isEmpty()) m_encoding = name;
    m_decoder = QStringDecoder(m_encoding.constData());
    const std::optional<QStringConverter::Encoding> own =
        QStringConverter::encodingForName(m_encoding.constData());
    m_utf8 = own == QStringConverter::Utf8;
    m_icu = !own.has_value();
    m_marksMisfitsWithSub = false;
    m_swapsControls = false;
    if (m_icu) {
        // ICU marks a misfit with U+001A where Qt's converters give U+FFFD
        // (its ISO-2022-JP gives U+FFFD too); its Shift_JIS tables are IBM's,
        // which read 1A 1C 7F as U+001C U+007F U+001A, where Windows reads
        // them as themselves.
        QByteArray high(128, Qt::Uninitialized);
        for (int i = 0; i < 128; ++i) high[i] = char(0x80 + i);
        QStringDecoder misfits(m_encoding.constData());
        m_marksMisfitsWithSub = QString(misfits.decode(high)).contains(QChar(0x1A));
        QStringDecoder controls(m_encoding.constData());
        m_swapsControls = QString(controls.decode(QByteArrayView("\x1A\x1C\x7F"))) ==
                          QStringView(u"\x1C\x7F\x1A");
    }
    m_icuTail.clear();
    m_unfinished.clear();
    m_shortHeld = false;
    m_declarationsDone = true;
    m_start.clear();
}

void PageText::releaseHeld() {
    const QList<QByteArray> held = std::exchange(m_held, {});
    m_heldBytes = 0;
    for (const QByteArray& bytes : held) add(decode(bytes), bytes.size());
}

void PageText::add(const QString& text, qsizetype bytes) {
    m_bytesWithoutText += bytes;
    // A character cut at the end waits for its other bytes; its bytes count
    // with the next piece.
    if (text.isEmpty()) return;
    m_ready.push_back({text, m_bytesWithoutText});
    m_bytesWithoutText = 0;
}

QString PageText::decode(QByteArrayView arrival, bool flushing) {
    // What the arrival before held back goes first.
    QByteArray joined;
    QByteArrayView bytes = arrival;
    if (!m_unfinished.isEmpty()) {
        joined = m_unfinished + arrival.toByteArray();
        bytes = joined;
    }
    if (m_utf8) {
        // Qt 6.4's UTF-8 converter, holding the start of a character that
        // one call ends in, drops the byte after it when that goes on with no
        // character: the start waits here instead, and each call is whole.
        const qsizetype unfinished = unfinishedUtf8Tail(bytes);
        m_unfinished = bytes.last(unfinished).toByteArray();
        QStringDecoder converter(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless |
                                                           QStringDecoder::Flag::ConvertInitialBom);
        return converter.decode(bytes.chopped(unfinished));
    }
    m_unfinished.clear();
    m_shortHeld = false;
    if (!m_icu) return m_decoder.decode(bytes);
    // Qt hands ICU room for two UTF-16 units a byte of the call's own; a held
    // start that comes out as marks can take more than that, and the text
    // after them is cut. A call shorter than that start waits for the next.
    if (!flushing && bytes.size() < icuMayHold(m_icuTail)) {
        m_unfinished = bytes.toByteArray();
        m_shortHeld = true;
        return {};
    }
    m_icuTail =
        (m_icuTail + bytes.last(std::min<qsizetype>(bytes.size(), 3)).toByteArray()).right(3);
    return decodeWithIcu(bytes);
}

QString PageText::decodeWithIcu(QByteArrayView bytes) {
    if (!m_marksMisfitsWithSub) return m_decoder.decode(bytes);
    // The byte of the page's own that ICU reads as its misfit mark goes in as
    // a control the call lacks, so that every U+001A out is a misfit.
    const char sub = m_swapsControls ? '\x7F' : '\x1A';
    char standIn = 0;
    QByteArray input;
    if (bytes.contains(sub)) {
        for (const char c : QByteArrayView(kStandIns)) {
            if (!bytes.contains(c)) {
                standIn = c;
                break;
            }
        }
        if (!standIn) {
            // All of them are there, so 22 bytes at least: halves are long
            // enough for ICU (see decode()), and in the end one lacks one.
            const qsizetype half = bytes.size() / 2;
            return decodeWithIcu(bytes.first(half)) + decodeWithIcu(bytes.sliced(half));
        }
        input = bytes.toByteArray();
        input.replace(sub, standIn);
        bytes = input;
    }
    QString text = m_decoder.decode(bytes);
    for (QChar& c : text) {
        const char16_t u = c.unicode();
        if (u == 0x1A) {
            c = QChar(0xFFFD);
        } else if (standIn != 0 && u == char16_t(standIn)) {
            c = QChar(char16_t(uchar(sub)));
        } else if (m_swapsControls && u == 0x1C) {
            c = QChar(0x1A);
        } else if (m_swapsControls && u == 0x7F) {
            c = QChar(0x1C);
        }
    }
    return text;
}

QString PageText::flush() {
    if (m_utf8) {
        const bool cut = !m_unfinished.isEmpty();
        m_unfinished.clear();
        return cut ? QString(QChar(0xFFFD)) : QString();
    }
    if (!m_icu) return {};
    // Line feeds make ICU give up a character or escape sequence it holds,
    // and give it room for the marks (see decode()); they are what every
    // mode of ISO-2022-JP takes as itself, where NUL bytes and an escape
    // after an escape are errors of their own. Its two-byte mode may take the
    // first for the trail of a held lead byte: the mark stands before the rest.
    const QByteArrayView feeds("\n\n\n");
    QString text = decode(feeds, true);
    for (qsizetype i = feeds.size(); i > 0 && text.endsWith(u'\n'); --i) text.chop(1);
    return text;
}

void PageText::holdTimerFollows() {
    if (!holding()) {
        if (m_holdTimer.interval() != 0) m_holdTimer.setInterval(0);
    } else if (m_holdTimer.interval() == 0) {
        m_holdTimer.setInterval(kHoldMs);
    }
}

void PageText::deliver() {
    // A handler that starts or finishes the answer adds its pieces behind
    // the ones due; this loop hands them on.
    if (m_delivering) return;
    m_delivering = true;
    while (!m_ready.empty()) {
        const Piece piece = std::move(m_ready.front());
        m_ready.pop_front();
        if (m_onText) {
            const OnText handler = m_onText;
            handler(piece.text, piece.bytes);
        }
    }
    m_delivering = false;
}

}  // namespace korvex
