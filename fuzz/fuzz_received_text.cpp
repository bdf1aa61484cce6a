// The decoding of received bytes, in both of its modes, fed in arbitrary
// chunks with the client's give-up at arbitrary points.
//
// Input: one byte of flags (bit 0: a web page, else UTF-8; bit 1: the client
// gives up waiting now and then), one byte that seeds the cuts, then the
// stream.

#include <QStringDecoder>

#include "fuzz_input.h"
#include "platform/received_text.h"

using korvex::ReceivedText;
using korvex::TextDecoding;
using namespace korvex::fuzz;

namespace {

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

Decoded decodeWhole(TextDecoding decoding, const QByteArray& stream) {
    ReceivedText received(decoding);
    Decoded out;
    collect(out, received.take(stream));
    collect(out, received.finish());
    return out;
}

bool isPlainAscii(const QByteArray& bytes) {
    for (const char c : bytes) {
        if (uchar(c) >= 0x80 || c == '\x1B') return false;
    }
    return true;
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
    for (qsizetype at = 0; at < stream.size();) {
        const qsizetype n = cuts.length(stream.size() - at);
        collect(out, received.take(QByteArrayView(stream).sliced(at, n)));
        at += n;
        if (givesUp && received.holding() && cuts.oneIn(4)) {
            collect(out, received.release());
            check(!received.holding(), "still holding after the give-up");
        }
    }
    collect(out, received.finish());
    check(!received.holding(), "still holding at the end of the stream");
    check(stream.isEmpty() || !received.encoding().isEmpty(), "no encoding at the end");
    check(out.bytes == stream.size(), "pieces stand for other bytes than were received",
          QStringLiteral("%1 of %2").arg(out.bytes).arg(stream.size()));
    check(QStringView(out.text).isValidUtf16(), "text that is no valid UTF-16");

    const QByteArray fit = ReceivedText::EncodingTheyFit(stream);
    check(fit == "UTF-8" || fit == "Shift_JIS" || fit == "EUC-JP" || fit == "ISO-2022-JP",
          "an encoding outside the four", QString::fromLatin1(fit));

    // However it was cut, UTF-8 reads as the whole would.
    if (decoding == TextDecoding::Utf8 || received.encoding() == "UTF-8") {
        const Decoded whole = decodeWhole(TextDecoding::Utf8, stream);
        check(out.text == whole.text, "UTF-8 reads otherwise in chunks than whole",
              difference(out.text, whole.text));
        if (stream.isValidUtf8())
            check(out.text == QString::fromUtf8(stream), "valid UTF-8 reads as other text");
    }
    // ASCII reads the same in every encoding a page may declare.
    if (decoding == TextDecoding::WebPage && isPlainAscii(stream)) {
        check(out.text == QString::fromLatin1(stream), "plain ASCII changed",
              QString::fromLatin1(received.encoding()));
    }
    return 0;
}
