#include <QtTest>

#include <QTcpServer>
#include <QTcpSocket>

#include "support/free_port.h"
#include "support/nginx_server.h"

using namespace korvex::test;

namespace {

constexpr int kWaitMs = 10000;

// Whether a connection to 127.0.0.1 at the port is refused.
bool Refused(quint16 port) {
    QTcpSocket probe;
    probe.connectToHost(QHostAddress::LocalHost, port);
    if (probe.waitForConnected(kWaitMs)) return false;
    return probe.error() == QAbstractSocket::ConnectionRefusedError;
}

}  // namespace

// The ports the tests hand to their peers: held from the pick on, so that
// no other process (another test running at the same time) can take one in
// between.
class HeldPortTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void heldPortRefusesAndNoOtherSocketCanTakeIt_data();
    void heldPortRefusesAndNoOtherSocketCanTakeIt();
    void listeningPortHandedToAServerAccepts();
    void portHandedToNginxIsServedAndRefusesWhenItEnds();
};

void HeldPortTest::heldPortRefusesAndNoOtherSocketCanTakeIt_data() {
    QTest::addColumn<int>("family");
    QTest::addColumn<bool>("ipv6Held");
    QTest::newRow("127.0.0.1") << int(HeldPort::Ipv4) << false;
    QTest::newRow("127.0.0.1 and ::1") << int(HeldPort::Ipv4AndIpv6) << true;
}

void HeldPortTest::heldPortRefusesAndNoOtherSocketCanTakeIt() {
    QFETCH(int, family);
    QFETCH(bool, ipv6Held);
    if (ipv6Held) {
        QTcpServer probe;
        if (!probe.listen(QHostAddress::LocalHostIPv6, 0)) QSKIP("no IPv6 loopback here");
    }
    const HeldPort held{HeldPort::Family(family)};
    QVERIFY(held.port() != 0);
    QVERIFY2(Refused(held.port()), "a held port took a connection");

    // Qt's servers bind with SO_REUSEADDR; not even that gets in.
    QTcpServer other;
    QVERIFY2(!other.listen(QHostAddress::LocalHost, held.port()), "another server took the port");
    QTcpServer other6;
    if (ipv6Held)
        QVERIFY2(!other6.listen(QHostAddress::LocalHostIPv6, held.port()),
                 "another server took the port on ::1");
}

void HeldPortTest::listeningPortHandedToAServerAccepts() {
    QTcpServer server;
    {
        HeldPort held;
        QVERIFY(held.listen());
        QVERIFY(held.handTo(server));
    }
    // The server owns the socket now: the port outlives the holder.
    QVERIFY(server.isListening());
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, server.serverPort());
    QVERIFY(client.waitForConnected(kWaitMs));
    QVERIFY(QTest::qWaitFor([&] { return server.hasPendingConnections(); }, kWaitMs));
    const quint16 port = server.serverPort();
    server.close();
    QVERIFY(Refused(port));
}

void HeldPortTest::portHandedToNginxIsServedAndRefusesWhenItEnds() {
    NginxServer nginx;
    QVERIFY(nginx.writeFile(QStringLiteral("index.html"), "held\n"));
    QString why;
    QVERIFY2(nginx.start(&why), qPrintable(why));
    const quint16 port = nginx.port();

    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, port);
    QVERIFY(client.waitForConnected(kWaitMs));
    client.write("GET /index.html HTTP/1.0\r\n\r\n");
    QByteArray answer;
    while (!answer.endsWith("held\n") && client.waitForReadyRead(kWaitMs))
        answer += client.readAll();
    QVERIFY2(answer.startsWith("HTTP/1.1 200 OK"), answer.constData());
    // The start-up probe is not among the requests served.
    QTRY_COMPARE_WITH_TIMEOUT(nginx.accessLog().size(), 1, kWaitMs);

    // Nobody else holds the socket: once nginx has gone, the port refuses.
    nginx.stop();
    QVERIFY(Refused(port));
}

QTEST_GUILESS_MAIN(HeldPortTest)
#include "test_held_port.moc"
