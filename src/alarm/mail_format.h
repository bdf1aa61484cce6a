#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QStringView>

namespace korvex {

// The header fields of the error mail that relays expect beyond the four it
// always had (RFC 5322, RFC 2045, RFC 2047).
namespace mail_format {

// "Tue, 22 Dec 2026 12:00:00 +0900": English names whatever the locale, the
// offset of the given time.
QString date(const QDateTime& when);

// "<left@domain>", unique per call: the time, a count and 64 random bits on
// the left, the domain of `sender` (after its last "@") on the right, or
// "localhost" when that is no plain domain name.
QString messageId(const QDateTime& when, const QString& sender);

// Whether the text holds a character outside US-ASCII.
bool hasNonAscii(const QString& text);

// An unstructured field's text as RFC 2047 encoded words in UTF-8 and
// base64, folded onto continuation lines so that each line stays short.
// Characters are never split between two words.
QString encodedWords(const QString& text);

// A plain domain name: labels of letters, digits and hyphens (RFC 1035).
bool isDomainName(QStringView text);
// A domain literal, "[192.0.2.1]": printable ASCII inside the brackets.
bool isDomainLiteral(QStringView text);

// What one mail says.
struct MailText {
    QString subject;
    QString from;
    QString to;
    QString mailer;  // the X-Mailer field's text
    QString body;    // one line
    // Further lines, after an empty one.
    QStringList notes;
};

// The mail's lines as the dialogue sends them after DATA, a call each:
// the header, the body, the dot that ends the data and the empty line
// after it; each ends in CR LF.
QStringList messageLines(const MailText& mail, const QDateTime& now);

}  // namespace mail_format

}  // namespace korvex
