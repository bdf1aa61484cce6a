#include "alarm/mail_format.h"

#include "shared/line_end.h"

#include <QByteArray>
#include <QLocale>
#include <QRandomGenerator>
#include <QStringView>
#include <atomic>
#include <cstdlib>

namespace korvex::mail_format {

namespace {

// 39 bytes are 52 base64 characters: with "Subject: " and the word's frame
// the first line stays within the 78 characters RFC 5322 asks for.
constexpr qsizetype kBytesPerWord = 39;
constexpr qsizetype kMaxLabel = 63;
constexpr qsizetype kMaxDomain = 253;
// The domain a Message-ID names when the sender's address has none.
const QString kFallbackDomain = QStringLiteral("localhost");

bool isLabelChar(QChar c) {
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') ||
           c == u'-';
}

QString word(const QByteArray& utf8) {
    return QStringLiteral("=?UTF-8?B?") + QString::fromLatin1(utf8.toBase64()) +
           QStringLiteral("?=");
}

// The domain a Message-ID takes from `sender`: after its last "@", when
// that is a plain domain name or a domain literal.
QString senderDomain(const QString& sender) {
    const qsizetype at = sender.lastIndexOf(u'@');
    if (at < 0) return kFallbackDomain;
    const QStringView domain = QStringView(sender).mid(at + 1);
    if (isDomainName(domain) || isDomainLiteral(domain)) return domain.toString();
    return kFallbackDomain;
}

}  // namespace

bool isDomainName(QStringView text) {
    if (text.isEmpty() || text.size() > kMaxDomain) return false;
    for (const QStringView label : text.split(u'.')) {
        if (label.isEmpty() || label.size() > kMaxLabel) return false;
        if (label.front() == u'-' || label.back() == u'-') return false;
        for (const QChar c : label) {
            if (!isLabelChar(c)) return false;
        }
    }
    return true;
}

// No brackets, backslash or blank inside.
bool isDomainLiteral(QStringView text) {
    if (text.size() < 3 || text.front() != u'[' || text.back() != u']') return false;
    for (const QChar c : text.mid(1, text.size() - 2)) {
        if (c.unicode() <= 32 || c.unicode() >= 127 || c == u'[' || c == u']' || c == u'\\') {
            return false;
        }
    }
    return true;
}

QString date(const QDateTime& when) {
    const int offset = when.offsetFromUtc();
    const int minutes = std::abs(offset) / 60;
    return QLocale::c().toString(when, QStringLiteral("ddd, dd MMM yyyy HH:mm:ss")) +
           (offset < 0 ? QStringLiteral(" -") : QStringLiteral(" +")) +
           QStringLiteral("%1%2")
               .arg(minutes / 60, 2, 10, QChar(u'0'))
               .arg(minutes % 60, 2, 10, QChar(u'0'));
}

QString messageId(const QDateTime& when, const QString& sender) {
    // The count keeps two mails of one moment apart in this process, the
    // random part those of two processes or two machines.
    static std::atomic<quint64> count{0};
    return QStringLiteral("<%1.%2.%3@%4>")
        .arg(qlonglong(when.toMSecsSinceEpoch()))
        .arg(qulonglong(++count))
        .arg(qulonglong(QRandomGenerator::global()->generate64()), 16, 16, QChar(u'0'))
        .arg(senderDomain(sender));
}

bool hasNonAscii(const QString& text) {
    for (const QChar c : text) {
        if (c.unicode() > 127) return true;
    }
    return false;
}

QString encodedWords(const QString& text) {
    QStringList words;
    QByteArray chunk;
    const QStringView view(text);
    for (qsizetype i = 0; i < view.size();) {
        // One character, a surrogate pair whole.
        const qsizetype n =
            (view[i].isHighSurrogate() && i + 1 < view.size() && view[i + 1].isLowSurrogate()) ? 2
                                                                                               : 1;
        const QByteArray bytes = view.mid(i, n).toUtf8();
        if (!chunk.isEmpty() && chunk.size() + bytes.size() > kBytesPerWord) {
            words << word(chunk);
            chunk.clear();
        }
        chunk += bytes;
        i += n;
    }
    if (!chunk.isEmpty() || words.isEmpty()) words << word(chunk);
    // Blanks between encoded words are not part of the text (RFC 2047, 6.2).
    return words.join(QStringLiteral("\r\n "));
}

namespace {

// The text as one line: a line break inside would start a header or a
// command of its own, so each becomes a blank.
QString oneLine(QString text) {
    text.replace(u'\r', u' ');
    text.replace(u'\n', u' ');
    return text;
}

// A body line as it travels: one line, and a leading dot doubled so that it
// cannot end the data (RFC 5321, 4.5.2).
QString bodyLine(const QString& text) {
    QString line = oneLine(text);
    if (line.startsWith(u'.')) line.prepend(u'.');
    return line + kCrLf;
}

}  // namespace

QStringList messageLines(const MailText& mail, const QDateTime& now) {
    const QString subject = oneLine(mail.subject);
    bool eightBit = hasNonAscii(subject) || hasNonAscii(mail.body);
    for (const QString& note : mail.notes) eightBit = eightBit || hasNonAscii(note);

    QStringList lines;
    lines << QStringLiteral("Subject: ") +
                 (hasNonAscii(subject) ? encodedWords(subject) : subject) + kCrLf;
    lines << QStringLiteral("From: ") + mail.from + kCrLf;
    lines << QStringLiteral("To: ") + mail.to + kCrLf;
    lines << QStringLiteral("X-Mailer: ") + mail.mailer + kCrLf;
    // Relays reject or bin a mail without them (RFC 5322, 3.6).
    lines << QStringLiteral("Date: ") + date(now) + kCrLf;
    lines << QStringLiteral("Message-ID: ") + messageId(now, mail.from) + kCrLf;
    if (eightBit) {
        // Without them a reader takes the bytes for US-ASCII (RFC 2045).
        lines << QStringLiteral("MIME-Version: 1.0") + kCrLf;
        lines << QStringLiteral("Content-Type: text/plain; charset=UTF-8") + kCrLf;
        lines << QStringLiteral("Content-Transfer-Encoding: 8bit") + kCrLf;
    }
    lines << kCrLf;
    // The body is one line whatever it holds; notes follow after an empty one.
    lines << bodyLine(mail.body);
    if (!mail.notes.isEmpty()) {
        lines << kCrLf;
        for (const QString& note : mail.notes) lines << bodyLine(note);
    }
    lines << kCrLf;
    lines << QStringLiteral(".") + kCrLf;
    lines << kCrLf;
    return lines;
}

}  // namespace korvex::mail_format
