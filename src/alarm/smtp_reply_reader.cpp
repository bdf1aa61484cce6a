#include "alarm/smtp_reply_reader.h"

#include <utility>

namespace korvex {

namespace {

// A reply line is at most 512 octets with its CR LF (RFC 5321, 4.5.3.1.5);
// the rest of a longer one is not kept.
constexpr qsizetype kMaxLine = 510;
// The lines of one reply that are kept: a server that never ends a reply
// costs no more than this.
constexpr qsizetype kMaxLines = 100;

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// The text as one line of the window's: a stray control character shows as
// a blank.
QString oneLine(const QByteArray& bytes) {
    QString text = QString::fromUtf8(bytes);
    for (QChar& c : text) {
        if (c.category() == QChar::Other_Control) c = u' ';
    }
    return text;
}

}  // namespace

QList<SmtpReply> SmtpReplyReader::take(const QByteArray& bytes) {
    for (const char c : bytes) {
        if (c != '\n') {
            if (m_line.size() < kMaxLine) m_line += c;
            continue;
        }
        if (m_line.endsWith('\r')) m_line.chop(1);
        takeLine(m_line);
        m_line.clear();
    }
    return std::exchange(m_done, {});
}

void SmtpReplyReader::clear() {
    m_line.clear();
    m_lines.clear();
    m_done.clear();
}

void SmtpReplyReader::takeLine(const QByteArray& line) {
    if (line.size() < 3 || !isDigit(line[0]) || !isDigit(line[1]) || !isDigit(line[2])) return;
    const bool last = line.size() == 3 || line[3] == ' ';
    if (!last && line[3] != '-') return;
    if (m_lines.size() < kMaxLines) m_lines.append(oneLine(line.mid(4)));
    if (!last) return;
    const QString firstText = m_lines.first();
    m_done.append({QString::fromLatin1(line.left(3)), firstText, std::exchange(m_lines, {})});
}

}  // namespace korvex
