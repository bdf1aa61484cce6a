#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

#include "alarm/error_mail.h"
#include "support/main_form_fixture.h"
#include "support/observed_tcp_client.h"
#include "support/peer_reset.h"
#include "support/ticked_timer.h"

using namespace korvex;
using namespace korvex::test;

namespace {

constexpr int kWaitMs = 10000;

// An SMTP server of the test's own that answers each command and resets the
// connection (RST) when the line `resetAt` starts comes in.
class ResettingSmtpServer : public QObject {
public:
    explicit ResettingSmtpServer(QByteArray resetAt) : m_resetAt(std::move(resetAt)) {
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            m_peer = m_server.nextPendingConnection();
            connect(m_peer, &QIODevice::readyRead, this, [this] { read(); });
            m_peer->write("220 test ESMTP\r\n");
        });
    }
    bool listen() { return m_server.listen(QHostAddress::LocalHost, 0); }
    quint16 port() const { return m_server.serverPort(); }
    bool reset = false;

private:
    void read() {
        m_buffer += m_peer->readAll();
        for (qsizetype end = m_buffer.indexOf("\r\n"); end >= 0 && !reset;
             end = m_buffer.indexOf("\r\n")) {
            const QByteArray line = m_buffer.left(end);
            m_buffer.remove(0, end + 2);
            if (line.startsWith(m_resetAt)) {
                reset = true;
                ResetConnection(m_peer);
                return;
            }
            if (m_inData) continue;
            if (line.startsWith("DATA")) {
                m_inData = true;
                m_peer->write("354 End data with <CR><LF>.<CR><LF>\r\n");
            } else {
                m_peer->write("250 Ok\r\n");
            }
        }
    }

    QTcpServer m_server;
    QTcpSocket* m_peer = nullptr;
    QByteArray m_resetAt;
    QByteArray m_buffer;
    bool m_inData = false;
};

}  // namespace

class ErrorMailResetTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void resetByTheMailServerGivesTheErrorLineAndTheFailureLine_data();
    void resetByTheMailServerGivesTheErrorLineAndTheFailureLine();
};

void ErrorMailResetTest::resetByTheMailServerGivesTheErrorLineAndTheFailureLine_data() {
    QTest::addColumn<QByteArray>("resetAt");
    QTest::newRow("at HELO") << QByteArray("HELO");
    QTest::newRow("during DATA") << QByteArray("Subject:");
}

void ErrorMailResetTest::resetByTheMailServerGivesTheErrorLineAndTheFailureLine() {
    QFETCH(QByteArray, resetAt);
    ResettingSmtpServer server(resetAt);
    QVERIFY(server.listen());
    // The step timer ticks once the program has handled each of the mail
    // socket's events.
    ObservedTcpClient winsock2;
    TickedTimer timer3;
    winsock2.afterEvent = [&] { timer3.tickSoon(); };
    MainFormFixture f({.real = {.mailTimer = &timer3, .mailSocket = &winsock2}});
    f.putMailSettings("127.0.0.1", QByteArray::number(server.port()));
    f.form->mail().sendErrorMail(QStringLiteral("Server Error : (1) 10061Connection refused"));

    QTRY_VERIFY_WITH_TIMEOUT(f.ErrMsgWin.caption().startsWith(QStringLiteral("(2) ")), kWaitMs);
    QVERIFY(server.reset);
    QCOMPARE(f.ErrMsgWin.caption(), QStringLiteral("(2) 10054Connection reset by peer"));
    const QStringList lines = f.monitorLines();
    QCOMPARE(lines.size(), 3);
    QVERIFY2(lines[2].startsWith(QStringLiteral("メール送信に失敗しました(")),
             qPrintable(lines[2]));
    QTRY_COMPARE_WITH_TIMEOUT(timer3.interval(), 0, kWaitMs);
    QCOMPARE(winsock2.State(), SocketState::Closed);
}

QTEST_GUILESS_MAIN(ErrorMailResetTest)
#include "test_error_mail_reset.moc"
