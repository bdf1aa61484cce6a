#include "check/answer_framing.h"

#include <QList>
#include <QPair>
#include <utility>

namespace korvex {

namespace {

// Beyond these no answer of a web server goes; what does is read to the close.
constexpr qsizetype kMostHead = 64 * 1024;
constexpr qsizetype kMostLine = 4 * 1024;
constexpr qsizetype kMostDigits = 18;  // fits in qint64

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// "HTTP/1.1 200 OK": the code, or 0; and whether the version is 1.1 or
// later, the first that may frame a body in chunks.
int codeOf(QByteArrayView line, bool* chunksAllowed) {
    if (line.size() < 12 || !line.startsWith("HTTP/") || !isDigit(line[5]) || line[6] != '.' ||
        !isDigit(line[7]) || line[8] != ' ' || !isDigit(line[9]) || !isDigit(line[10]) ||
        !isDigit(line[11]) || (line.size() > 12 && line[12] != ' '))
        return 0;
    *chunksAllowed = line[5] > '1' || (line[5] == '1' && line[7] >= '1');
    return (line[9] - '0') * 100 + (line[10] - '0') * 10 + (line[11] - '0');
}

// A length of decimal digits alone; -1 for anything else.
qint64 decimal(QByteArrayView text) {
    if (text.isEmpty() || text.size() > kMostDigits) return -1;
    qint64 value = 0;
    for (const char c : text) {
        if (!isDigit(c)) return -1;
        value = value * 10 + (c - '0');
    }
    return value;
}

qint64 hexadecimal(QByteArrayView text) {
    if (text.isEmpty() || text.size() > 15) return -1;
    qint64 value = 0;
    for (const char c : text) {
        const int digit = isDigit(c)             ? c - '0'
                          : c >= 'a' && c <= 'f' ? c - 'a' + 10
                          : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                 : -1;
        if (digit < 0) return -1;
        value = value * 16 + digit;
    }
    return value;
}

// A head's first line: up to its CR LF, or a bare LF, which RFC 9112 lets a
// reader take as a line end too; at most kMostLine bytes of it.
QByteArray firstLine(QByteArrayView head) {
    const qsizetype end = head.indexOf('\n');
    if (end >= 0) head = head.first(end);
    if (head.endsWith('\r')) head.chop(1);
    return head.first(qMin(head.size(), kMostLine)).toByteArray();
}

QByteArrayView trimmedBlanks(QByteArrayView text) {
    while (!text.isEmpty() && (text.front() == ' ' || text.front() == '\t')) text = text.sliced(1);
    while (!text.isEmpty() && (text.back() == ' ' || text.back() == '\t')) text.chop(1);
    return text;
}

}  // namespace

void AnswerFraming::reset() {
    BodyHandler onBody = std::move(m_onBody);
    *this = AnswerFraming();
    m_onBody = std::move(onBody);
}

QByteArray AnswerFraming::statusLine() const {
    // The head not yet whole (or too long to be one): its first line as far
    // as it came.
    return m_headRead ? m_statusLine : firstLine(m_line);
}

int AnswerFraming::statusCode() const {
    bool chunksAllowed = false;
    return codeOf(statusLine(), &chunksAllowed);
}

QByteArray AnswerFraming::reasonPhrase() const {
    if (statusCode() == 0) return QByteArray();
    return statusLine().mid(13);
}

void AnswerFraming::body(QByteArrayView bytes) {
    if (m_onBody && !bytes.isEmpty()) m_onBody(bytes);
}

void AnswerFraming::feed(QByteArrayView bytes) {
    while (!bytes.isEmpty()) {
        switch (m_stage) {
            case Stage::Complete:
                return;
            case Stage::UntilClose:
                // Faulty framing or none: the rest is the body, to the close.
                if (m_headRead) body(bytes);
                return;
            case Stage::Head: {
                const qsizetype before = m_line.size();
                const qsizetype taken = qMin(bytes.size(), kMostHead + 4 - before);
                m_line += bytes.first(taken);
                const qsizetype end = m_line.indexOf("\r\n\r\n", qMax<qsizetype>(before - 3, 0));
                if (end < 0) {
                    if (m_line.size() >= kMostHead) m_stage = Stage::UntilClose;
                    bytes = bytes.sliced(taken);
                    break;
                }
                const qsizetype headSize = end + 4;
                bytes = bytes.sliced(headSize - before);
                const QByteArray head = std::exchange(m_line, QByteArray()).left(headSize);
                readHead(head);
                break;
            }
            case Stage::Body:
            case Stage::ChunkData: {
                const qsizetype taken = qsizetype(qMin<qint64>(m_remaining, bytes.size()));
                m_remaining -= taken;
                body(bytes.first(taken));
                bytes = bytes.sliced(taken);
                if (m_remaining == 0)
                    m_stage = m_stage == Stage::Body ? Stage::Complete : Stage::ChunkEnd;
                break;
            }
            case Stage::ChunkEnd: {
                const qsizetype taken = qMin<qsizetype>(bytes.size(), 2 - m_line.size());
                m_line += bytes.first(taken);
                bytes = bytes.sliced(taken);
                if (m_line.size() < 2) break;
                m_stage = m_line == "\r\n" ? Stage::ChunkSize : Stage::UntilClose;
                m_line.clear();
                break;
            }
            case Stage::ChunkSize:
            case Stage::Trailer: {
                bytes = bytes.sliced(takeLine(bytes, kMostLine));
                if (m_stage == Stage::UntilClose || !m_line.endsWith('\n')) break;
                const QByteArray line = std::exchange(m_line, QByteArray());
                if (!line.endsWith("\r\n")) {
                    m_stage = Stage::UntilClose;
                    break;
                }
                const QByteArrayView text = QByteArrayView(line).chopped(2);
                if (m_stage == Stage::Trailer) {
                    if (text.isEmpty()) m_stage = Stage::Complete;
                    break;
                }
                // chunk-size [ chunk-ext ]
                const qsizetype extension = text.indexOf(';');
                const qint64 size =
                    hexadecimal(trimmedBlanks(extension < 0 ? text : text.first(extension)));
                if (size < 0) {
                    m_stage = Stage::UntilClose;
                } else if (size == 0) {
                    m_stage = Stage::Trailer;
                } else {
                    m_remaining = size;
                    m_stage = Stage::ChunkData;
                }
                break;
            }
        }
    }
}

qsizetype AnswerFraming::takeLine(QByteArrayView bytes, qsizetype most) {
    const qsizetype lineFeed = bytes.indexOf('\n');
    const qsizetype taken = lineFeed < 0 ? bytes.size() : lineFeed + 1;
    m_line += bytes.first(taken);
    if (m_line.size() > most) m_stage = Stage::UntilClose;
    return taken;
}

void AnswerFraming::readHead(QByteArrayView head) {
    QList<QByteArrayView> lines;
    for (qsizetype at = 0; at < head.size();) {
        const qsizetype end = head.indexOf("\r\n", at);
        lines.append(head.sliced(at, end - at));
        at = end + 2;
    }
    m_stage = Stage::UntilClose;
    bool chunksAllowed = false;
    const int code = codeOf(lines.first(), &chunksAllowed);
    if (code >= 100 && code < 200 && code != 101) {
        // An interim answer: the real one follows.
        m_stage = Stage::Head;
        for (const QByteArrayView line : lines)
            if (line.contains('\r') || line.contains('\n')) m_stage = Stage::UntilClose;
        if (m_stage == Stage::Head) return;
    }
    m_headRead = true;
    m_statusLine = firstLine(head);
    // A bare CR or LF inside a line: no framing to trust.
    for (const QByteArrayView line : lines)
        if (line.contains('\r') || line.contains('\n')) return;
    if (code < 100) return;
    if (code == 101) return;  // another protocol from here on
    if (code == 204 || code == 304) {
        m_stage = Stage::Complete;
        return;
    }

    // The fields, a folded line (obs-fold) read as a blank and more of the
    // field above it.
    QList<QPair<QByteArray, QByteArray>> fields;
    for (qsizetype i = 1; i < lines.size() && !lines[i].isEmpty(); ++i) {
        const QByteArrayView line = lines[i];
        if (line.front() == ' ' || line.front() == '\t') {
            if (fields.isEmpty()) return;
            fields.last().second += ' ' + trimmedBlanks(line).toByteArray();
            continue;
        }
        const qsizetype colon = line.indexOf(':');
        // No name, or a blank before the colon: a malformed field.
        if (colon <= 0 || line[colon - 1] == ' ' || line[colon - 1] == '\t') return;
        fields.append({line.first(colon).toByteArray().toLower(),
                       trimmedBlanks(line.sliced(colon + 1)).toByteArray()});
    }

    bool transferCoded = false;
    QByteArray lastCoding;
    qint64 length = -1;
    for (const auto& [name, value] : fields) {
        if (name == "transfer-encoding") {
            transferCoded = true;
            const QList<QByteArray> codings = value.split(',');
            lastCoding = trimmedBlanks(codings.last()).toByteArray().toLower();
        } else if (name == "content-length") {
            // "5, 5" and a repeated field are one length; differing ones are
            // no framing at all.
            for (const QByteArray& part : value.split(',')) {
                const qint64 one = decimal(trimmedBlanks(part));
                if (one < 0 || (length >= 0 && one != length)) return;
                length = one;
            }
        }
    }
    if (transferCoded) {
        // Transfer-Encoding overrides Content-Length; in an HTTP/1.0 answer
        // it is faulty framing.
        if (chunksAllowed && lastCoding == "chunked") m_stage = Stage::ChunkSize;
        return;
    }
    if (length == 0) {
        m_stage = Stage::Complete;
    } else if (length > 0) {
        m_remaining = length;
        m_stage = Stage::Body;
    }
}

bool answerComplete(QByteArrayView received) {
    AnswerFraming framing;
    framing.feed(received);
    return framing.complete();
}

}  // namespace korvex
