#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>
#include <QStringDecoder>
#include <deque>
#include <functional>

#include "platform/encoding_guesser.h"
#include "platform/timer.h"

namespace korvex {

// The text of one web answer for the monitor pane, one piece per arrival.
//
// The page is read in the first of: the charset of the HTTP header's
// Content-Type; a BOM or a meta charset in the body's first 1024 bytes; UTF-8
// when the bytes are valid UTF-8; the Japanese encoding they are (Shift_JIS,
// EUC-JP, ISO-2022-JP), as the guesser tells it. Only encodings that keep
// ASCII as it is and give well-formed text are taken from a declaration.
//
// Plain ASCII reads the same in all of them and shows at once. From the first
// arrival with another byte on, arrivals are held until the encoding is known:
// a declaration is seen, or the declarations' places and 1024 held bytes are
// in, or the answer ends, or the hold timer ticks (kHoldMs). The held arrivals
// then come out as as many pieces.
//
// A character cut between two arrivals shows whole with the second; bytes that
// fit no character show as U+FFFD, and so does a character the end cuts. A
// byte order mark is a character of the answer's like any other (U+FEFF).
class PageText {
public:
    static constexpr int kHoldMs = 1000;
    // One piece: its text and the received bytes behind it.
    using OnText = std::function<void(const QString& text, qsizetype bytes)>;

    PageText(EncodingGuesser& guesser, Timer& holdTimer);
    ~PageText();
    PageText(const PageText&) = delete;
    PageText& operator=(const PageText&) = delete;

    // Raised once per piece, in order, from take(), finish() or the hold
    // timer's tick. It may end the answer: after start() from it no piece of
    // the old answer comes any more; finish()'s come after the ones due.
    void setOnText(OnText handler) { m_onText = std::move(handler); }

    // A new answer: everything afresh, nothing of the last one still to come.
    void start();
    // One arrival.
    void take(QByteArrayView bytes);
    // The end of the answer: whatever is held, then a cut character as U+FFFD.
    void finish();

    // Whether arrivals are held back now.
    bool holding() const { return !m_held.isEmpty() || m_shortHeld; }
    // The encoding decided on, as its converter names it; empty while undecided.
    QByteArray encoding() const { return m_encoding; }

private:
    struct Piece {
        QString text;
        qsizetype bytes = 0;
    };

    void releaseOnTick();
    bool decide(bool atEnd);
    void findDeclarations(bool atEnd);
    QByteArray guessEncoding(QByteArrayView bytes);
    void choose(const QByteArray& name);
    void releaseHeld();
    void add(const QString& text, qsizetype bytes);
    QString decode(QByteArrayView arrival, bool flushing = false);
    QString decodeWithIcu(QByteArrayView bytes);
    QString flush();
    void holdTimerFollows();
    void deliver();

    EncodingGuesser& m_guesser;
    Timer& m_holdTimer;
    OnText m_onText;
    std::deque<Piece> m_ready;  // made, not yet handed to m_onText
    bool m_delivering = false;

    QByteArray m_encoding;
    QStringDecoder m_decoder;
    bool m_utf8 = false;  // read without state; see decode()
    bool m_icu = false;   // a converter of ICU's, not one of Qt's own
    bool m_marksMisfitsWithSub = false;
    bool m_swapsControls = false;
    QByteArray m_icuTail;              // the last bytes ICU was given
    QByteArray m_unfinished;           // UTF-8's cut character, or a short arrival for ICU
    bool m_shortHeld = false;          // m_unfinished is a short arrival for ICU
    qsizetype m_bytesWithoutText = 0;  // taken, not yet behind a piece

    // Until the encoding is known.
    QByteArray m_start;          // the answer's first bytes: header and meta
    qsizetype m_headerScan = 0;  // where the search for the header's end goes on
    qsizetype m_bodyStart = -1;  // -1 while the header has not ended
    QByteArray m_declared;       // a usable charset the answer names
    bool m_declarationsDone = false;
    QList<QByteArray> m_held;
    qsizetype m_heldBytes = 0;
};

}  // namespace korvex
