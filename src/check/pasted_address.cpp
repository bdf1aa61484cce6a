#include "check/pasted_address.h"

#include "shared/numbers.h"

namespace korvex {

namespace {

struct Scheme {
    QStringView prefix;
    const char* port;
    bool tls;
};
constexpr Scheme kSchemes[] = {
    {u"http://", "80", false},
    {u"https://", "443", true},
};

}  // namespace

std::optional<PastedAddress> pastedAddress(const QString& hostText) {
    QStringView rest = QStringView(hostText).trimmed();
    const Scheme* scheme = nullptr;
    for (const Scheme& s : kSchemes) {
        if (rest.startsWith(s.prefix, Qt::CaseInsensitive)) {
            scheme = &s;
            rest = rest.sliced(s.prefix.size());
            break;
        }
    }
    // Another scheme is none of the check's: the text stays as it is.
    if (!scheme && rest.contains(u"://")) return std::nullopt;

    // The authority runs up to the path, the query or the fragment.
    qsizetype authorityEnd = 0;
    while (authorityEnd < rest.size() && rest[authorityEnd] != u'/' && rest[authorityEnd] != u'?' &&
           rest[authorityEnd] != u'#')
        ++authorityEnd;
    QStringView authority = rest.first(authorityEnd);
    QStringView target = rest.sliced(authorityEnd);
    // A login in the URL goes nowhere: not to the boxes, not to the log.
    if (const qsizetype at = authority.lastIndexOf(u'@'); at >= 0)
        authority = authority.sliced(at + 1);

    PastedAddress pasted;
    QStringView port;
    if (authority.startsWith(u'[')) {
        const qsizetype close = authority.indexOf(u']');
        if (close < 0) return std::nullopt;
        pasted.host = authority.sliced(1, close - 1).toString();
        QStringView after = authority.sliced(close + 1);
        if (!after.isEmpty()) {
            if (!after.startsWith(u':')) return std::nullopt;
            port = after.sliced(1);
        }
    } else if (authority.count(u':') == 1) {
        const qsizetype colon = authority.indexOf(u':');
        pasted.host = authority.first(colon).toString();
        port = authority.sliced(colon + 1);
    } else {
        // A name, or an IPv6 address without brackets, whose colons are its own.
        pasted.host = authority.toString();
    }

    if (!scheme) {
        // Without a scheme, only a port that is one makes "name:port" a
        // paste; "a:b" stays a name, for the socket to find or not.
        if (!port.isEmpty() && portFromText(port.toString()) == 0) return std::nullopt;
        if (port.isEmpty() && target.isEmpty()) return std::nullopt;
    }
    pasted.port = port.isEmpty() && scheme ? QString::fromLatin1(scheme->port) : port.toString();
    pasted.tls = scheme && scheme->tls;
    // The fragment is the browser's own and never goes to the server.
    target = target.first(target.indexOf(u'#') < 0 ? target.size() : target.indexOf(u'#'));
    if (!target.isEmpty() || scheme)
        pasted.path = target.startsWith(u'/') ? target.toString() : u'/' + target.toString();
    return pasted;
}

}  // namespace korvex
