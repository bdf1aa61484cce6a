// A web answer's text for the monitor pane, its bytes fed in arbitrary
// arrivals, the hold timer ticking at arbitrary points, the window ending the
// answer from a piece.
//
// Input: one byte of flags (bit 0: the hold timer ticks now and then; bits
// 1-3: the guesser, 0 libuchardet, else the fixed answer kAnswers[n]; bit 4:
// the window ends the answer from one of the first pieces), one byte that
// seeds the cuts, then the answer's bytes.
//
// What the pieces say is judged against the whole answer read at once in the
// encoding chosen, as the encodings' standards read it: UTF-8 by Unicode's
// table of well-formed sequences; Shift_JIS and EUC-JP by ICU's tables, with
// every ASCII control byte itself (neither has a multi-byte character that
// holds one) and U+FFFD for a misfit; ISO-2022-JP and the rest by ICU in one
// call.

#include <QStringDecoder>
#include <memory>
#include <optional>

#include "check/page_text.h"
#include "fuzz_input.h"
#include "platform/qt/uchardet_guesser.h"
#include "support/fake_encoding_guesser.h"
#include "support/fake_timer.h"
#include "support/virtual_loop.h"

using namespace korvex::fuzz;
using korvex::PageText;

namespace {

const char* const kAnswers[] = {nullptr,       "",      "SHIFT_JIS", "EUC-JP",
                                "ISO-2022-JP", "ASCII", "UTF-16LE",  "WINDOWS-1252"};

constexpr QChar kMark(0xFFFD);

// UTF-8 as Unicode reads it: a well-formed sequence is its character; each
// byte of an ill-formed one is a U+FFFD, and so is the start of a character
// that the end cuts. A byte order mark is a character like any other.
QString readUtf8(QByteArrayView bytes) {
    QString text;
    const qsizetype n = bytes.size();
    for (qsizetype i = 0; i < n;) {
        const uchar lead = uchar(bytes[i]);
        if (lead < 0x80) {
            text += QChar(lead);
            ++i;
            continue;
        }
        const int length = lead >= 0xC2 && lead <= 0xDF   ? 2
                           : lead >= 0xE0 && lead <= 0xEF ? 3
                           : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                          : 0;
        if (length == 0) {
            text += kMark;
            ++i;
            continue;
        }
        int got = 1;
        while (got < length && i + got < n) {
            const uchar next = uchar(bytes[i + got]);
            uchar low = 0x80;
            uchar high = 0xBF;
            if (got == 1 && lead == 0xE0) low = 0xA0;
            if (got == 1 && lead == 0xED) high = 0x9F;
            if (got == 1 && lead == 0xF0) low = 0x90;
            if (got == 1 && lead == 0xF4) high = 0x8F;
            if (next < low || next > high) break;
            ++got;
        }
        if (got == length) {
            char32_t point = lead & (0x7F >> length);
            for (int k = 1; k < length; ++k) point = point << 6 | (uchar(bytes[i + k]) & 0x3F);
            text += QStringView(QChar::fromUcs4(point));
            i += length;
        } else if (i + got == n) {
            text += kMark;
            break;
        } else {
            text += QString(got, kMark);
            i += got;
        }
    }
    return text;
}

// The text ICU gives for `bytes` in one call, then for the end: line feeds
// make it give up what it holds, and are dropped again.
QString readWithIcu(const QByteArray& encoding, QByteArrayView bytes) {
    QStringDecoder decoder(encoding.constData());
    QString text = decoder.decode(bytes);
    QString end = decoder.decode(QByteArrayView("\n\n\n"));
    for (int i = 0; i < 3 && end.endsWith(u'\n'); ++i) end.chop(1);
    return text + end;
}

bool isControl(char c) {
    return (c >= 0 && c < 0x20) || c == 0x7F;
}

// Shift_JIS or EUC-JP: the runs between control bytes each read on their
// own, their misfits as U+FFFD, and each control byte as itself.
QString readBetweenControls(const QByteArray& encoding, QByteArrayView bytes) {
    QString text;
    qsizetype from = 0;
    for (qsizetype i = 0; i <= bytes.size(); ++i) {
        if (i < bytes.size() && !isControl(bytes[i])) continue;
        QString run = readWithIcu(encoding, bytes.sliced(from, i - from));
        run.replace(QChar(0x1A), kMark);
        text += run;
        if (i < bytes.size()) text += QChar(uchar(bytes[i]));
        from = i + 1;
    }
    return text;
}

// The whole answer read at once in `encoding`; empty where this target
// cannot tell on its own.
std::optional<QString> readAtOnce(const QByteArray& encoding, QByteArrayView bytes) {
    if (encoding == "UTF-8") return readUtf8(bytes);
    if (encoding == "ISO-8859-1") return QString::fromLatin1(bytes);
    if (encoding == "Shift_JIS" || encoding == "EUC-JP")
        return readBetweenControls(encoding, bytes);
    if (encoding.startsWith("ISO-2022-JP")) return readWithIcu(encoding, bytes);
    // Others, declared: where nothing is a misfit or a control that ICU
    // may read otherwise.
    for (const char c : {'\x1A', '\x1C', '\x7F'}) {
        if (bytes.contains(c)) return std::nullopt;
    }
    const QString text = readWithIcu(encoding, bytes);
    if (text.contains(QChar(0x1A))) return std::nullopt;
    return text;
}

// Printable ASCII and the line ends: what every encoding a page may declare
// reads as itself.
bool isPlainAscii(QByteArrayView bytes) {
    for (const char c : bytes) {
        if ((c < 0x20 || c > 0x7E) && c != '\t' && c != '\r' && c != '\n') return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Reader input(data, size);
    const quint8 flags = input.byte();
    Cuts cuts(input.byte());
    const QByteArray stream = input.rest();
    const bool ticks = flags & 1;
    const int answer = (flags >> 1) & 7;
    const bool windowEnds = flags & 16;
    const int endsAtPiece = 1 + int(cuts.next() % 6);

    static korvex::UchardetGuesser uchardet;
    korvex::test::FakeEncodingGuesser fake;
    if (answer != 0) fake.answer = kAnswers[answer];
    korvex::EncodingGuesser& guesser =
        answer == 0 ? static_cast<korvex::EncodingGuesser&>(uchardet) : fake;
    korvex::test::VirtualLoop loop;
    korvex::test::FakeTimer timer(loop);
    auto text = std::make_unique<PageText>(guesser, timer);

    QString shown;
    qsizetype bytesShown = 0;
    int pieces = 0;
    bool ended = false;
    text->setOnText([&](const QString& piece, qsizetype bytes) {
        check(!piece.isEmpty(), "a piece without text");
        check(bytes >= 0, "a piece of fewer than no bytes");
        shown += piece;
        bytesShown += bytes;
        ++pieces;
        if (windowEnds && !ended && pieces == endsAtPiece) {
            ended = true;
            text->finish();
        }
    });

    int arrivals = 0;
    qsizetype taken = 0;
    bool gaveUp = false;
    while (taken < stream.size() && !ended) {
        const qsizetype n = cuts.length(stream.size() - taken);
        text->take(QByteArrayView(stream).sliced(taken, n));
        taken += n;
        ++arrivals;
        // Each arrival is at most one piece; an end adds the cut character.
        check(pieces <= arrivals + int(ended), "an arrival in more than one piece");
        if (ticks && cuts.oneIn(4)) {
            const bool held = text->holding();
            loop.advance(PageText::kHoldMs);
            check(!text->holding() || ended, "still holding after the hold timer ticked");
            // A short arrival for ICU that the tick gives up on may end in
            // the start of a character the next one would finish.
            gaveUp = gaveUp || held;
            check(pieces <= arrivals + int(ended), "an arrival in more than one piece");
        }
    }
    if (!ended) text->finish();
    check(!text->holding(), "still holding at the end of the answer");
    check(timer.interval() == 0, "the hold timer runs after the end");
    check(pieces <= arrivals + 1, "more pieces than arrivals and the cut end");
    const QByteArray encoding = text->encoding();
    check(taken == 0 || !encoding.isEmpty(), "no encoding at the end");
    // Bytes that come to no text (a cut character, a lone escape) count
    // with the next piece; when none comes they are in no piece.
    check(bytesShown <= taken, "pieces stand for more bytes than came",
          QStringLiteral("%1 of %2").arg(bytesShown).arg(taken));
    check(QStringView(shown).isValidUtf16(), "text that is no valid UTF-16");

    const QByteArrayView answered = QByteArrayView(stream).first(taken);
    if (!gaveUp && !encoding.isEmpty()) {
        const std::optional<QString> whole = readAtOnce(encoding, answered);
        if (whole)
            check(shown == *whole, "the pieces read otherwise than the whole answer",
                  QString::fromLatin1(encoding) + u' ' + difference(shown, *whole));
    }
    // ASCII reads the same in every encoding a page may be in.
    if (isPlainAscii(answered))
        check(shown == QString::fromLatin1(answered), "plain ASCII changed",
              QString::fromLatin1(encoding));
    // An undeclared page is UTF-8 or Japanese.
    const bool known = encoding.isEmpty() || encoding == "UTF-8" || encoding == "Shift_JIS" ||
                       encoding == "EUC-JP" || encoding == "ISO-2022-JP";
    if (!known)
        check(answered.toByteArray().toLower().contains("charset"),
              "an encoding no declaration named", QString::fromLatin1(encoding));
    return 0;
}
