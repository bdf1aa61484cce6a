#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

namespace korvex {

// One reply of the mail server: its code and the text of its first line,
// one line (RFC 5321, 4.2).
struct SmtpReply {
    QString code;  // three digits
    QString text;  // after the code and the blank or hyphen that follows it
    // The text of every line, the first one's included: EHLO's answer names
    // an extension a line (4.1.1.1).
    QStringList lines;
};

// The mail server's replies, read from its bytes as they come. A line ends
// at LF (after CR, as RFC 5321 has it, or alone); a reply is one line, or
// lines of "code-text" ended by its last line, whose code is followed by a
// blank or by the line's end; that line's code is the reply's. Lines may be
// cut anywhere between reads; a line that is no reply line is passed over.
class SmtpReplyReader {
public:
    // The replies these bytes complete, in the order they came.
    QList<SmtpReply> take(const QByteArray& bytes);
    // Forgets what was read: a new connection.
    void clear();

private:
    void takeLine(const QByteArray& line);

    QByteArray m_line;    // the line under way, up to the longest a reply line may be
    QStringList m_lines;  // of the reply under way; its first line always kept
    QList<SmtpReply> m_done;
};

}  // namespace korvex
