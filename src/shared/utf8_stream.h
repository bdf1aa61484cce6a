#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

namespace korvex {

// How many bytes at the end of `bytes` begin a UTF-8 character that they do
// not finish: a lead byte and the continuation bytes that may follow it in a
// well-formed sequence (Unicode's table 3-7); 0 when the end is whole or
// ill-formed already, whatever comes next.
qsizetype unfinishedUtf8Tail(QByteArrayView bytes);

// UTF-8 that comes in pieces (a serial line, a socket): a character cut
// between two pieces shows whole with the second, bytes that fit no
// character show as U+FFFD, and so does a character the end cuts. Each
// piece is decoded on its own: Qt 6.4's decoder, holding a character's
// start across calls, drops the byte after it when that goes on with none.
class Utf8Stream {
public:
    QString take(QByteArrayView bytes);
    // The end of the stream: a character left unfinished as U+FFFD.
    QString finish();
    void reset() { m_pending.clear(); }

private:
    QByteArray m_pending;  // the start of a character the last piece ended in
};

}  // namespace korvex
