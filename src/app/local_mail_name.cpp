/*
 * Finds the name to give in EHLO from what the system knows of this machine. The constructor reads
 * the quick sources and leaves the slow one, the resolver, to a detached thread that shares a
 * locked Lookup with the object. name() makes the choice anew at each call, so its answer can
 * improve once the thread has delivered.
 */
#include "app/local_mail_name.h"

#include <QHostInfo>
#include <QMutex>
#include <QMutexLocker>
#include <QNetworkInterface>
#include <thread>

#include <netdb.h>
#include <sys/socket.h>

#include "alarm/mail_format.h"

namespace korvex {

// Owned jointly by the object and the thread, so it outlives whichever goes first. canonicalName
// is empty until the lookup ends, and stays so if it fails.
struct LocalMailName::Lookup {
    QMutex mutex;
    QString canonicalName;
};

namespace {

// A domain name of two labels at least, the last not all digits (that
// would be an address).
bool qualified(const QString& name) {
    QString n = name;
    if (n.endsWith(u'.')) n.chop(1);
    if (!n.contains(u'.') || !mail_format::isDomainName(n)) return false;
    const QString top = n.section(u'.', -1);
    for (const QChar c : top) {
        if (!c.isDigit()) return true;
    }
    return false;
}

QString withoutRoot(QString name) {
    if (name.endsWith(u'.')) name.chop(1);
    return name.toLower();
}

// getaddrinfo's canonical name; blocks while the resolver works, so only on
// a thread of its own.
QString canonicalNameOf(const QByteArray& hostName) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_CANONNAME;
    addrinfo* found = nullptr;
    if (::getaddrinfo(hostName.constData(), nullptr, &hints, &found) != 0 || !found) return {};
    // Copied before freeaddrinfo, which releases the string too.
    const QString name = found->ai_canonname ? QString::fromLatin1(found->ai_canonname) : QString();
    ::freeaddrinfo(found);
    return name;
}

}  // namespace

LocalMailName::LocalMailName()
    : m_hostName(QHostInfo::localHostName()),
      m_domainName(QHostInfo::localDomainName()),
      m_lookup(std::make_shared<Lookup>()) {
    // A qualified host name is choose()'s first pick, so a lookup could not change the result; an
    // empty one gives nothing to look up.
    if (qualified(m_hostName) || m_hostName.isEmpty()) return;
    // Detached: a resolver that never answers keeps no one waiting, not even
    // the program's end.
    std::thread([lookup = m_lookup, host = m_hostName.toLocal8Bit()] {
        // Resolved before the lock is taken, so name() does not wait for the resolver.
        const QString name = canonicalNameOf(host);
        const QMutexLocker lock(&lookup->mutex);
        lookup->canonicalName = name;
    }).detach();
}

LocalMailName::~LocalMailName() = default;

QString LocalMailName::name() const {
    QString canonical;
    {
        const QMutexLocker lock(&m_lookup->mutex);
        canonical = m_lookup->canonicalName;
    }
    return choose(m_hostName, canonical, m_domainName, QNetworkInterface::allAddresses());
}

QString LocalMailName::choose(const QString& hostName, const QString& canonicalName,
                              const QString& domainName, const QList<QHostAddress>& addresses) {
    if (qualified(hostName)) return withoutRoot(hostName);
    if (qualified(canonicalName)) return withoutRoot(canonicalName);
    // Only a bare host name is joined: "web1" with the domain "Example.org." becomes
    // "web1.example.org".
    if (!hostName.isEmpty() && !hostName.contains(u'.') && !domainName.isEmpty()) {
        const QString joined = hostName + u'.' + withoutRoot(domainName);
        if (qualified(joined)) return joined.toLower();
    }
    // RFC 5321, 4.1.3: "[192.0.2.1]", "[IPv6:2001:db8::1]".
    for (const bool v4 : {true, false}) {
        // The whole list is searched once for IPv4 and then for IPv6, so an IPv6 address listed
        // first does not win over a later IPv4 one.
        for (const QHostAddress& a : addresses) {
            if (a.isLoopback() || a.isLinkLocal() || a.isMulticast() || a.isNull()) continue;
            const bool isV4 = a.protocol() == QAbstractSocket::IPv4Protocol;
            if (isV4 != v4) continue;
            QHostAddress plainAddress = a;
            // A scope would be printed as a suffix such as "%eth0", which has no place in the
            // literal.
            plainAddress.setScopeId(QString());
            return v4 ? u'[' + plainAddress.toString() + u']'
                      : QStringLiteral("[IPv6:") + plainAddress.toString() + u']';
        }
    }
    return QStringLiteral("[127.0.0.1]");
}

}  // namespace korvex
