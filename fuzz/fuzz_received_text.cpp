// The decoding of received bytes, in both of its modes, fed in arbitrary
// chunks with the client's give-up at arbitrary points.
//
// Input: one byte of flags (bit 0: a web page, else UTF-8; bit 1: the client
// gives up waiting now and then), one byte that seeds the cuts, then the
// stream.

#include "fuzz_input.h"
#include "platform/received_text.h"

using namespace korvex::fuzz;

namespace {

// ---- The decoding as the TCP client uses it.
using korvex::ReceivedText;
using korvex::TextDecoding;
QByteArray encodingTheyFit(const QByteArray& bytes) {
    return ReceivedText::encodingTheyFit(bytes);
}
// ----

struct Decoded {
    QString text;
    qsizetype bytes = 0;
};

void collect(Decoded& out, const QList<ReceivedText::Piece>& pieces) {
    for (const ReceivedText::Piece& piece : pieces) {
        check(!piece.text.isEmpty(), "a piece without text");
        check(piece.bytes >= 0, "a piece of fewer than no bytes");
        out.text += piece.text;
        out.bytes += piece.bytes;
    }
}

// The bytes at the end that start a UTF-8 character and do not finish it:
// a lead byte with fewer continuation bytes after it than it announces.
qsizetype unfinishedAtEnd(const QByteArray& bytes) {
    qsizetype continuations = 0;
    while (continuations < std::min<qsizetype>(3, bytes.size()) &&
           (uchar(bytes[bytes.size() - 1 - continuations]) & 0xC0) == 0x80)
        ++continuations;
    if (continuations == bytes.size()) return 0;
    const uchar lead = uchar(bytes[bytes.size() - 1 - continuations]);
    const int length = lead >= 0xF8   ? 0
                       : lead >= 0xF0 ? 4
                       : lead >= 0xE0 ? 3
                       : lead >= 0xC0 ? 2
                                      : 0;
    return continuations + 1 < length ? continuations + 1 : 0;
}

// Printable ASCII and the line ends: what every encoding a page may declare
// reads as itself (some of them give the other controls meanings or none).
bool isPlainAscii(const QByteArray& bytes) {
    for (const char c : bytes) {
        if ((c < 0x20 || c > 0x7E) && c != '\t' && c != '\r' && c != '\n') return false;
    }
    return true;
}

// Controls other than the line ends and the escape: ICU's converters mark a
// misfit with some, which are told from a page's own by what else an arrival
// holds, and ISO-2022-JP gives others a meaning that ASCII passed on before
// the encoding is known does not have.
bool hasControls(const QByteArray& bytes) {
    for (const char c : bytes) {
        if ((c >= 0 && c < 0x20 && c != '\t' && c != '\r' && c != '\n' && c != '\x1B') || c == 0x7F)
            return true;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Reader input(data, size);
    const quint8 flags = input.byte();
    Cuts cuts(input.byte());
    const QByteArray stream = input.rest();
    const TextDecoding decoding = flags & 1 ? TextDecoding::WebPage : TextDecoding::Utf8;
    const bool givesUp = flags & 2;

    ReceivedText received(decoding);
    Decoded out;
    bool gaveUp = false;
    for (qsizetype at = 0; at < stream.size();) {
        const qsizetype n = cuts.length(stream.size() - at);
        collect(out, received.take(QByteArrayView(stream).sliced(at, n)));
        at += n;
        if (givesUp && received.holding() && cuts.oneIn(4)) {
            gaveUp = true;
            collect(out, received.release());
            check(!received.holding(), "still holding after the give-up");
        }
    }
    collect(out, received.finish());
    check(!received.holding(), "still holding at the end of the stream");
    check(stream.isEmpty() || !received.encoding().isEmpty(), "no encoding at the end");
    // Bytes that come to no text (a byte order mark, escapes) count with the
    // next piece; when none comes they are in no piece.
    check(out.bytes <= stream.size(), "pieces stand for more bytes than were received",
          QStringLiteral("%1 of %2").arg(out.bytes).arg(stream.size()));
    check(QStringView(out.text).isValidUtf16(), "text that is no valid UTF-16");

    const QByteArray fit = encodingTheyFit(stream);
    check(fit == "UTF-8" || fit == "Shift_JIS" || fit == "EUC-JP" || fit == "ISO-2022-JP",
          "an encoding outside the four", QString::fromLatin1(fit));

    // However it was cut, UTF-8 reads as Qt reads the bytes in one, but for
    // a character the end cuts, which is one U+FFFD.
    if (decoding == TextDecoding::Utf8 || received.encoding() == "UTF-8") {
        const qsizetype cut = unfinishedAtEnd(stream);
        QString whole = QString::fromUtf8(stream.chopped(cut));
        if (cut > 0) whole += QChar(0xFFFD);
        // A page's text may start later than its bytes: a byte order mark
        // there is no text either.
        QString got = out.text;
        if (decoding == TextDecoding::WebPage) {
            got.remove(QChar(0xFEFF));
            whole.remove(QChar(0xFEFF));
        }
        check(got == whole, "UTF-8 reads otherwise in chunks than whole", difference(got, whole));
    }
    // Any other encoding too reads the same in chunks as in one arrival,
    // once the same one is chosen and the client did not give up waiting
    // on a held arrival; pages with controls are left out (see hasControls).
    if (decoding == TextDecoding::WebPage && !gaveUp && received.encoding() != "UTF-8" &&
        !hasControls(stream)) {
        ReceivedText one(decoding);
        Decoded whole;
        collect(whole, one.take(stream));
        collect(whole, one.finish());
        if (one.encoding() == received.encoding())
            check(
                out.text == whole.text, "a page reads otherwise in chunks than in one",
                QString::fromLatin1(received.encoding()) + u' ' + difference(out.text, whole.text));
    }
    // ASCII reads the same in every encoding a page may declare.
    if (decoding == TextDecoding::WebPage && isPlainAscii(stream)) {
        check(out.text == QString::fromLatin1(stream), "plain ASCII changed",
              QString::fromLatin1(received.encoding()));
    }
    return 0;
}
