#include "shared/event_line.h"

#include "shared/host_text.h"

namespace korvex::event_line {

namespace {

QString hex(uint value, int digits) {
    return QString::number(value, 16).rightJustified(digits, u'0').toUpper();
}

QString escaped(const QString& text, bool blankToo) {
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u == u'\\' || u == u'"') {
            out += u'\\';
            out += c;
        } else if (u == u'\r') {
            out += QStringLiteral("\\r");
        } else if (u == u'\n') {
            out += QStringLiteral("\\n");
        } else if (u == u'\t') {
            out += QStringLiteral("\\t");
        } else if (u < 0x20 || u == 0x7F || (u == u' ' && blankToo)) {
            out += QStringLiteral("\\x") + hex(u, 2);
        } else if (c.category() == QChar::Other_Control || c.category() == QChar::Separator_Line ||
                   c.category() == QChar::Separator_Paragraph) {
            // NEL, U+2028 and U+2029 end a line for some readers.
            out += QStringLiteral("\\u") + hex(u, 4);
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace

QString stamp(const QDateTime& at) {
    const int offset = at.offsetFromUtc();
    const int minutes = (offset < 0 ? -offset : offset) / 60;
    return at.toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss.zzz")) + (offset < 0 ? u'-' : u'+') +
           QString::number(minutes / 60).rightJustified(2, u'0') + u':' +
           QString::number(minutes % 60).rightJustified(2, u'0');
}

QString field(const QString& text) {
    return escaped(text, true);
}

QString quoted(const QString& text) {
    return u'"' + escaped(text, false) + u'"';
}

QString server(const QString& host, const QString& port) {
    return field(bracketedHost(host)) + u':' + field(port);
}

QString line(const QDateTime& at, qint64 processId, const QString& server, const QString& event) {
    return stamp(at) + QStringLiteral(" pid=") + QString::number(processId) + u' ' + server + u' ' +
           event;
}

}  // namespace korvex::event_line
