#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>
#include <QStringDecoder>

namespace korvex {

// How a TCP client turns the bytes it receives into text.
enum class TextDecoding {
    Utf8,     // everything as UTF-8 (the mail server's replies)
    WebPage,  // by the charset the answer declares, else by the bytes it holds
};

// The text of one connection's received bytes, one piece per arrival.
//
// A character cut between two arrivals shows whole with the second; bytes
// that fit no character show as U+FFFD, and so does a character the end of
// the stream cuts.
//
// A web page is read in the first of: the charset of the HTTP header's
// Content-Type; a meta charset in the first 1024 bytes of the body; UTF-8
// when the bytes are valid UTF-8; the Japanese encoding they fit best
// (Shift_JIS, EUC-JP, ISO-2022-JP). Plain ASCII reads the same in all of
// them and passes at once. From the first arrival with another byte on,
// arrivals are held back until the encoding is known: a declaration is seen,
// or the header, the body's first 1024 bytes and 1024 held bytes are in, or
// the stream ends, or the client gives up waiting. The held arrivals then
// come out as as many pieces. In an encoding that ICU reads (all but UTF-8
// and Latin-1), an arrival of fewer than four bytes after one that may have
// ended in the start of a character is held back too, until the next
// arrival, the end or the give-up.
// Only encodings that keep ASCII as it is and give well-formed text are
// taken from a declaration.
class ReceivedText {
public:
    struct Piece {
        QString text;
        qsizetype bytes = 0;  // the received bytes behind it
    };

    explicit ReceivedText(TextDecoding decoding = TextDecoding::Utf8);

    // Also starts afresh.
    void setDecoding(TextDecoding decoding);
    void reset();

    // One arrival's bytes. The pieces ready now, in order: none while they
    // are held back, or when the bytes are only the start of a character.
    QList<Piece> take(QByteArrayView bytes);
    // The end of the stream: whatever was held back, then an unfinished
    // character as U+FFFD.
    QList<Piece> finish();
    // Whether arrivals are held back now.
    bool holding() const { return !m_held.isEmpty() || m_shortHeld; }
    // The rest is long in coming: decides on what has come and gives the
    // held arrivals. A character cut at their end still waits for its bytes,
    // but for one that a short arrival held back for ICU ends in.
    QList<Piece> release();

    // The encoding decided on, as the converter's name; empty while undecided.
    QByteArray encoding() const { return m_encoding; }

    // The encoding that bytes with no declaration fit; a character cut by
    // their end counts as fitting.
    static QByteArray encodingTheyFit(QByteArrayView bytes);

private:
    bool decide(bool atEnd);
    void findDeclarations(bool atEnd);
    void choose(const QByteArray& name);
    QList<Piece> releaseHeld();
    void decodeInto(QList<Piece>& pieces, QByteArrayView bytes);
    QString decode(QByteArrayView arrival);

    TextDecoding m_decoding;
    QByteArray m_encoding;
    QStringDecoder m_decoder;
    // Qt 6.4's UTF-8 converter, holding the start of a character that one
    // call ends in, drops the byte after it when that goes on with no
    // character, and ICU's cut text after such a start in a short call (see
    // kShortestIcuCall). Such a start, or a short arrival for ICU, waits here
    // for the next; UTF-8 is read without state.
    bool m_utf8 = false;
    bool m_utf8AtStart = true;
    bool m_iso2022Jp = false;
    bool m_flushing = false;      // no more bytes to wait for
    bool m_mayHoldStart = false;  // ICU's converter may hold a character's start
    bool m_shortHeld = false;     // m_unfinished is a short arrival for ICU
    QByteArray m_unfinished;
    bool m_marksMisfitsWithSub = false;  // ICU's converters give U+001A, not U+FFFD
    bool m_swapsControls = false;        // and its Shift_JIS reads 1A 1C 7F as IBM's do
    qsizetype m_bytesWithoutText = 0;    // taken, not yet behind a piece

    // Until the encoding is known.
    QByteArray m_start;               // the stream's first bytes: header and meta
    qsizetype m_headerScan = 0;       // where the search for the header's end goes on
    qsizetype m_bodyStart = -1;       // -1 while the header has not ended
    QByteArray m_declared;            // a usable charset the answer names
    bool m_declarationsDone = false;  // nothing more to look for in m_start
    QList<QByteArray> m_held;
    qsizetype m_heldBytes = 0;
};

}  // namespace korvex
