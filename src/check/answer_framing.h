#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QtGlobal>

namespace korvex {

// Whether an HTTP answer has come whole by its own framing (RFC 9112, 6.3),
// read as its bytes arrive: the status line and the header fields ended by
// an empty line (CR LF CR LF), then as many body bytes as Content-Length
// says, or a chunked body up to its last chunk and trailer. An answer with
// neither is delimited by the close alone and is never whole before it; so
// is one whose framing is faulty (differing lengths, Transfer-Encoding in an
// HTTP/1.0 answer, bare LF line ends). 1xx interim answers are passed over;
// 204 and 304 have no body.
//
// The check reads a reset after a whole answer as the server's close.
class AnswerFraming {
public:
    void feed(QByteArrayView bytes);
    bool complete() const { return m_stage == Stage::Complete; }
    void reset() { *this = AnswerFraming(); }

private:
    enum class Stage {
        Head,        // the status line and the header fields
        Body,        // m_remaining bytes of a Content-Length body
        ChunkSize,   // a chunk's size line
        ChunkData,   // m_remaining bytes of a chunk
        ChunkEnd,    // the CR LF after a chunk's data
        Trailer,     // the trailer's lines, up to the empty one
        UntilClose,  // delimited by the close alone, or faulty
        Complete,
    };

    void readHead(QByteArrayView head);
    qsizetype takeLine(QByteArrayView bytes, qsizetype most);

    Stage m_stage = Stage::Head;
    QByteArray m_line;  // the head, or a chunk's line, as it comes
    qint64 m_remaining = 0;
};

// The whole of what came, at once.
bool answerComplete(QByteArrayView received);

}  // namespace korvex
