#pragma once

#include <QHash>
#include <QStringList>

#include "support/fake_tcp_client.h"

namespace korvex::test {

// An SMTP server in virtual time on the mail socket. Each reply is a list of
// chunks, delivered 10 ms apart after the line that asks for it; a reply
// key is the command's verb, "END" for the dot that ends the data and
// "EMPTY" for an empty command line; for AUTH the verb and the mechanism
// ("AUTH PLAIN", "AUTH LOGIN"), and "LOGIN-USER", "LOGIN-PASSWORD" for the
// lines that answer AUTH LOGIN's prompts.
class ScriptedSmtpServer {
public:
    explicit ScriptedSmtpServer(FakeTcpClient& client) : m_client(client) {
        reset();
        client.onConnect = [this](FakeTcpClient& c) {
            m_inData = false;
            m_loginLines = 0;
            c.resolveAndAcceptAfter(20);
            qint64 at = 50;
            for (const QString& chunk : greeting) c.deliverAfter(at += 10, chunk);
            if (closeAfterGreeting) c.peerCloseAfter(at + 10);
        };
        client.onSend = [this](const QString& text) { receive(text); };
    }

    void reset() {
        greeting = {QStringLiteral("220 mail.example ESMTP\r\n")};
        closeAfterGreeting = false;
        replies = {
            {QStringLiteral("HELO"), {QStringLiteral("250 mail.example\r\n")}},
            {QStringLiteral("MAIL"), {QStringLiteral("250 2.1.0 Ok\r\n")}},
            {QStringLiteral("RCPT"), {QStringLiteral("250 2.1.5 Ok\r\n")}},
            {QStringLiteral("DATA"), {QStringLiteral("354 End data with <CR><LF>.<CR><LF>\r\n")}},
            {QStringLiteral("END"), {QStringLiteral("250 2.0.0 Ok: queued\r\n")}},
            {QStringLiteral("QUIT"), {QStringLiteral("221 2.0.0 Bye\r\n")}},
            {QStringLiteral("EHLO"),
             {QStringLiteral("250-mail.example\r\n250-PIPELINING\r\n250-STARTTLS\r\n"
                             "250-AUTH PLAIN LOGIN\r\n250 8BITMIME\r\n")}},
            {QStringLiteral("STARTTLS"), {QStringLiteral("220 2.0.0 Ready to start TLS\r\n")}},
            {QStringLiteral("AUTH PLAIN"),
             {QStringLiteral("235 2.7.0 Authentication successful\r\n")}},
            {QStringLiteral("AUTH LOGIN"), {QStringLiteral("334 VXNlcm5hbWU6\r\n")}},
            {QStringLiteral("LOGIN-USER"), {QStringLiteral("334 UGFzc3dvcmQ6\r\n")}},
            {QStringLiteral("LOGIN-PASSWORD"),
             {QStringLiteral("235 2.7.0 Authentication successful\r\n")}},
        };
    }

    QStringList greeting;
    bool closeAfterGreeting = false;
    QHash<QString, QStringList> replies;
    // The data of each message that reached its end, header and body.
    QStringList messages;

private:
    void receive(const QString& text) {
        QString key;
        if (m_inData) {
            if (text != QStringLiteral(".\r\n")) {
                m_message += text;
                return;
            }
            m_inData = false;
            messages << m_message;
            key = QStringLiteral("END");
        } else if (m_loginLines > 0) {
            key = m_loginLines-- == 2 ? QStringLiteral("LOGIN-USER")
                                      : QStringLiteral("LOGIN-PASSWORD");
        } else if (text == QStringLiteral("\r\n")) {
            key = QStringLiteral("EMPTY");
        } else {
            key = text.trimmed().section(u' ', 0, 0).section(u':', 0, 0);
            if (key == QStringLiteral("AUTH"))
                key += u' ' + text.trimmed().section(u' ', 1, 1).toUpper();
        }
        const QStringList chunks = replies.value(key);
        if (key == QStringLiteral("DATA") && !chunks.isEmpty() &&
            chunks.first().startsWith(QStringLiteral("354"))) {
            m_inData = true;
            m_message.clear();
        }
        // The prompts go on while they are 334s.
        const bool prompted = !chunks.isEmpty() && chunks.first().startsWith(QStringLiteral("334"));
        if (key == QStringLiteral("AUTH LOGIN")) m_loginLines = prompted ? 2 : 0;
        if (key == QStringLiteral("LOGIN-USER") && !prompted) m_loginLines = 0;
        qint64 at = 0;
        for (const QString& chunk : chunks) m_client.deliverAfter(at += 10, chunk);
    }

    FakeTcpClient& m_client;
    bool m_inData = false;
    int m_loginLines = 0;  // still to come after AUTH LOGIN
    QString m_message;
};

}  // namespace korvex::test
