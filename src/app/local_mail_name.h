#pragma once

#include <QHostAddress>
#include <QList>
#include <QString>
#include <memory>

namespace korvex {

// The name this machine gives a mail server in EHLO (RFC 5321, 4.1.1.1):
// its fully qualified domain name, or an address literal of one of its
// addresses where it has none. Relays that check it refuse a bare host
// name and the mail server's own name alike.
//
// Cheap on the window's thread: the host name and the resolver's domain
// are read at construction (a system call and /etc/resolv.conf); the
// canonical name of the host name (what `hostname -f` says, from
// /etc/hosts on Debian) is looked up once on a thread of its own, and
// name() takes it once it has come.
class LocalMailName {
public:
    LocalMailName();
    ~LocalMailName();
    LocalMailName(const LocalMailName&) = delete;
    LocalMailName& operator=(const LocalMailName&) = delete;

    QString name() const;

    // The choice itself: the host name when it is qualified, else its
    // canonical name when that is, else the host name in the resolver's
    // domain, else a literal of the first address that is not loopback or
    // link-local (IPv4 first), else "[127.0.0.1]".
    static QString choose(const QString& hostName, const QString& canonicalName,
                          const QString& domainName, const QList<QHostAddress>& addresses);

private:
    struct Lookup;
    QString m_hostName;
    QString m_domainName;
    std::shared_ptr<Lookup> m_lookup;
};

}  // namespace korvex
