#pragma once

#include <QHash>
#include <QStringList>

#include "support/fake_tcp_client.h"

namespace korvex::test {

// An SMTP server in virtual time on the mail socket. Each reply is a list of
// chunks, delivered 10 ms apart after the line that asks for it; a reply
// key is the command's verb, "END" for the dot that ends the data and
// "EMPTY" for an empty command line.
class ScriptedSmtpServer {
public:
    explicit ScriptedSmtpServer(FakeTcpClient& client) : m_client(client) {
        reset();
        client.onConnect = [this](FakeTcpClient& c) {
            m_inData = false;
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
        } else if (text == QStringLiteral("\r\n")) {
            key = QStringLiteral("EMPTY");
        } else {
            key = text.trimmed().section(u' ', 0, 0).section(u':', 0, 0);
        }
        const QStringList chunks = replies.value(key);
        if (key == QStringLiteral("DATA") && !chunks.isEmpty() &&
            chunks.first().startsWith(QStringLiteral("354"))) {
            m_inData = true;
            m_message.clear();
        }
        qint64 at = 0;
        for (const QString& chunk : chunks) m_client.deliverAfter(at += 10, chunk);
    }

    FakeTcpClient& m_client;
    bool m_inData = false;
    QString m_message;
};

}  // namespace korvex::test
