#pragma once

#include <QJsonObject>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include "support/test_ca.h"

namespace korvex::test {

// aiosmtpd under Debian's own Python, in a folder of its own, on a port the
// system picks; it stores each message as <n>.json, each QUIT in quit.log and
// every byte it is sent in received.log (after TLS, the text as the server
// decrypted it).
//
// Before start() a test may give it TLS and logins: STARTTLS offered (and
// perhaps required before MAIL), or TLS from the first byte; AUTH PLAIN and
// LOGIN with one user, offered only over TLS and required before MAIL.
class SmtpStore {
public:
    enum class Tls {
        None,
        StartTls,  // offered in the EHLO answer
        Implicit,  // the handshake starts the connection (port 465 style)
    };

    SmtpStore() = default;
    ~SmtpStore();
    SmtpStore(const SmtpStore&) = delete;
    SmtpStore& operator=(const SmtpStore&) = delete;

    void useTls(Tls mode, const IssuedCertificate& certificate);
    // Every command but EHLO, HELO, NOOP, QUIT and STARTTLS is answered
    // "530 Must issue a STARTTLS command first" until TLS is on.
    void requireStartTls() { m_requireStartTls = true; }
    // MAIL is answered 530 until the client logged in as this user; a wrong
    // login or password gets 535.
    void requireAuth(const QString& user, const QString& password);

    bool start(QString* why);

    QString file(const QString& name) const { return m_folder.filePath(name); }
    int quitCount() const;
    // Every byte the server was sent, on every connection.
    QByteArray received() const;
    // The n-th message it stored (from 1): its record (the login, whether
    // over TLS, the data in base64), and its raw text; empty where none is.
    QJsonObject stored(int n) const;
    QByteArray message(int n) const;

    quint16 port = 0;

private:
    QTemporaryDir m_folder;
    QProcess m_process;
    Tls m_tls = Tls::None;
    IssuedCertificate m_certificate;
    bool m_requireStartTls = false;
    QString m_user;
    QString m_password;
};

}  // namespace korvex::test
