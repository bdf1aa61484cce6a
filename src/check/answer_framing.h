#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QtGlobal>
#include <functional>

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
// The check reads a reset after a whole answer as the server's close, and
// judges the answer by its status line.
class AnswerFraming {
public:
    using BodyHandler = std::function<void(QByteArrayView bytes)>;

    void feed(QByteArrayView bytes);
    bool complete() const { return m_stage == Stage::Complete; }
    // For the next answer; the body's handler stays.
    void reset();

    // The status line of the answer (an interim 1xx one passed over), its
    // line end left off: from its head once that is whole, else the first
    // line of what came of it so far, or all of it while no line end came
    // (a close ends that line too). At most 4 KiB.
    QByteArray statusLine() const;
    // Its code when it is one ("HTTP/1.1 503 Service Unavailable": 503);
    // 0 for any other line.
    int statusCode() const;
    // Its reason phrase: what follows the code and its blank.
    QByteArray reasonPhrase() const;

    // Raised with the body's bytes as they come, without a chunked body's
    // framing: what the server sends as its content.
    void setOnBody(BodyHandler handler) { m_onBody = std::move(handler); }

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
    void body(QByteArrayView bytes);

    Stage m_stage = Stage::Head;
    QByteArray m_line;  // the head, or a chunk's line, as it comes
    qint64 m_remaining = 0;
    bool m_headRead = false;  // the final answer's head
    QByteArray m_statusLine;  // its first line
    BodyHandler m_onBody;
};

// The whole of what came, at once.
bool answerComplete(QByteArrayView received);

}  // namespace korvex
