#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QTemporaryDir>

#include "support/test_ca.h"

namespace korvex::test {

// Debian's Postfix, run by the test from a folder of its own under /tmp
// (the postfix user must reach it): its own main.cf and master.cf, queue and
// mailboxes, the master started directly and stopped by the PID in its pid
// file. Two listeners on 127.0.0.1, both with the certificate given:
//  - submission: STARTTLS required before anything else
//    (smtpd_tls_security_level=encrypt), then AUTH PLAIN or LOGIN;
//  - smtps: TLS from the first byte (smtpd_tls_wrappermode), then AUTH.
// On both, no recipient is taken before a login (554), a wrong password
// gets 535. Mail for a mailbox of domain() is delivered into a Maildir of the
// folder; mail for any other domain is taken and bounced, never sent on.
// The master runs as root, so the tests that use it do.
class PostfixServer {
public:
    PostfixServer();
    ~PostfixServer();
    PostfixServer(const PostfixServer&) = delete;
    PostfixServer& operator=(const PostfixServer&) = delete;

    // "korvex.test": the domain of the mailboxes and of the logins.
    static QString domain();

    // Before start():
    void setCertificate(const IssuedCertificate& certificate) { m_certificate = certificate; }
    // A login (in Cyrus SASL's sasldb): "user" or "user@korvex.test".
    void addLogin(const QString& user, const QString& password);
    // A mailbox for localPart@korvex.test.
    void addMailbox(const QString& localPart);

    // Starts it on free ports and waits until the master says it is up.
    // On failure says why.
    bool start(QString* why = nullptr);
    void stop();

    quint16 submissionPort() const { return m_submissionPort; }
    quint16 smtpsPort() const { return m_smtpsPort; }
    qint64 masterPid() const { return m_masterPid; }

    // The messages delivered to localPart@korvex.test so far, oldest first,
    // each as Postfix wrote it (its Return-Path, Delivered-To and Received
    // lines, then the message).
    QList<QByteArray> delivered(const QString& localPart) const;
    // What the queue holds undelivered with Postfix's reasons: what to show
    // when a message does not arrive (without syslog Postfix logs nowhere).
    QString undelivered() const;

private:
    struct Login {
        QString user;
        QString password;
    };

    bool startOnce(QString* why, bool* portTaken);
    bool writeFiles(QString* why);

    QTemporaryDir m_dir;
    IssuedCertificate m_certificate;
    QList<Login> m_logins;
    QStringList m_mailboxes;
    quint16 m_submissionPort = 0;
    quint16 m_smtpsPort = 0;
    qint64 m_masterPid = 0;
};

}  // namespace korvex::test
