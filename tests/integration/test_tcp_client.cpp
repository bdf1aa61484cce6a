#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <QStringEncoder>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>
#include <memory>
#include <vector>

#include "platform/qt/qt_tcp_client.h"
#include "support/connect_calls.h"
#include "support/free_port.h"
#include "support/full_backlog.h"
#include "support/open_descriptors.h"
#include "support/peer_reset.h"

using namespace korvex;
using namespace korvex::test;

Q_DECLARE_METATYPE(korvex::AddressFamily)

namespace {

constexpr int kWaitMs = 10000;

struct Arrival {
    QByteArray bytes;
    int state;
};

struct Failure {
    int number;
    QString description;
    int state;
};

// The client with everything it raises written down; by default each
// DataArrival fetches the data, as the program's handlers do.
struct Recorder {
    explicit Recorder(QtTcpClient& c) : client(c) {
        client.setOnDataArrival([this](int) {
            const int state = int(client.State());
            arrivals.append({client.GetData(), state});
            if (afterArrival) afterArrival();
        });
        client.setOnError([this](int number, const QString& description) {
            errors.append({number, description, int(client.State())});
            if (afterError) afterError();
        });
    }
    QByteArray received() const {
        QByteArray all;
        for (const Arrival& a : arrivals) all += a.bytes;
        return all;
    }
    // Each arrival's bytes, read as UTF-8.
    QStringList texts() const {
        QStringList list;
        for (const Arrival& a : arrivals) list.append(QString::fromUtf8(a.bytes));
        return list;
    }

    QtTcpClient& client;
    QList<Arrival> arrivals;
    QList<Failure> errors;
    std::function<void()> afterArrival;
    std::function<void()> afterError;
};

// A peer of the test's own on 127.0.0.1.
struct Peer {
    Peer() { QVERIFY2(server.listen(QHostAddress::LocalHost, 0), "peer cannot listen"); }
    quint16 port() const { return server.serverPort(); }
    // The next connection, accepted; null if none came within the wait.
    QTcpSocket* accept() {
        // With the event loop running: the client may still be looking up.
        if (!QTest::qWaitFor([this] { return server.hasPendingConnections(); }, kWaitMs))
            return nullptr;
        return server.nextPendingConnection();
    }
    QTcpServer server;
};

void ConnectTo(QtTcpClient& client, const QString& host, quint16 port) {
    client.setRemoteHost(host);
    client.setRemotePort(port);
    client.Connect();
}

// Writes and flushes, so the bytes leave before the next step.
void Send(QTcpSocket* socket, const QByteArray& bytes) {
    socket->write(bytes);
    while (socket->bytesToWrite() > 0 && socket->waitForBytesWritten(kWaitMs)) {
    }
}

}  // namespace

class TcpClientTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void refusedPortRaisesError10061InState9();
    void statesPassFromLookupToConnected();
    void stateChangeIsRaisedFromTheEventLoopUpToTheLastState_data();
    void stateChangeIsRaisedFromTheEventLoopUpToTheLastState();
    void peerCloseIsState8AfterAllDataAndNoError();
    void peerResetIsError10054AndNeverState8_data();
    void peerResetIsError10054AndNeverState8();
    void oneCheckMakesOneConnectionAttempt_data();
    void oneCheckMakesOneConnectionAttempt();
    void nameTriesItsNextAddressAtOnceAfterARefusal_data();
    void nameTriesItsNextAddressAtOnceAfterARefusal();
    void refusedAddressesAreLeftWithoutTheAttemptDelay();
    void dualStackNameConnectsByTheAddressThatAnswers_data();
    void dualStackNameConnectsByTheAddressThatAnswers();
    void lookupFailureTellsANameServerThatDidNotAnswer_data();
    void lookupFailureTellsANameServerThatDidNotAnswer();
    void addressFamilyLimitsTheAddressesTried_data();
    void addressFamilyLimitsTheAddressesTried();
    void hostAsTypedIsConnectedToOrNotFound_data();
    void hostAsTypedIsConnectedToOrNotFound();
    void bulkDataThenCloseIsAllDeliveredBeforeState8();
    void peerCloseWaitsForARunningDataHandler();
    void receivedBytesArriveAsTheyWereSent_data();
    void receivedBytesArriveAsTheyWereSent();
    void hangingConnectGivesUpWith10060();
    void sendsGoOutInCallOrderFromBeforeTheConnection();
    void connectWhileOpenClosesTheOldConnection();
    void dataHandlerMayCloseAndConnectAgain();
    void errorHandlerMayConnectAgain();
    void closeWhenClosedDoesNothing();
};

void TcpClientTest::refusedPortRaisesError10061InState9() {
    const HeldPort refused;
    const quint16 port = refused.port();
    QVERIFY(port != 0);
    QtTcpClient client;
    Recorder r(client);
    // A poll that saw 9 before the event would close the socket and the
    // failure would go unreported.
    bool nineBeforeError = false;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (int(client.State()) == 9 && r.errors.isEmpty()) nineBeforeError = true;
    });
    poll.start(0);
    ConnectTo(client, QStringLiteral("127.0.0.1"), port);
    // Never raised from inside Connect: the caller finishes its step first.
    QVERIFY(r.errors.isEmpty());

    QTRY_COMPARE_WITH_TIMEOUT(r.errors.size(), 1, kWaitMs);
    QVERIFY2(!nineBeforeError, "state 9 showed before the Error event was raised");
    QCOMPARE(r.errors[0].number, 10061);
    QCOMPARE(r.errors[0].description, QStringLiteral("Connection refused"));
    QCOMPARE(r.errors[0].state, 9);
    QCOMPARE(int(client.State()), 9);
    QVERIFY(r.arrivals.isEmpty());

    client.Close();
    QCOMPARE(int(client.State()), 0);
}

void TcpClientTest::statesPassFromLookupToConnected() {
    Peer peer;
    QtTcpClient client;
    Recorder r(client);
    QList<int> seen;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (seen.isEmpty() || seen.last() != int(client.State())) seen.append(int(client.State()));
    });
    poll.start(0);

    ConnectTo(client, QStringLiteral("localhost"), peer.port());
    QCOMPARE(int(client.State()), 4);
    QTRY_COMPARE_WITH_TIMEOUT(int(client.State()), 7, kWaitMs);
    poll.stop();

    QVERIFY2(!seen.isEmpty() && seen.last() == 7, qPrintable(QString::number(seen.size())));
    for (int i = 0; i < seen.size(); ++i) {
        QVERIFY2(seen[i] >= 4 && seen[i] <= 7, "a state outside the attempt's own");
        if (i > 0) QVERIFY2(seen[i] > seen[i - 1], "the states went backwards");
    }
    QVERIFY(r.errors.isEmpty());
    client.Close();
}

namespace {
enum class Ending { PeerCloses, PeerResets, Refused, ClientCloses };
}  // namespace
Q_DECLARE_METATYPE(Ending)

void TcpClientTest::stateChangeIsRaisedFromTheEventLoopUpToTheLastState_data() {
    QTest::addColumn<Ending>("ending");
    QTest::addColumn<QList<int>>("last");  // the states the event showed last, in order
    QTest::newRow("the peer closes") << Ending::PeerCloses << QList<int>{7, 8};
    QTest::newRow("the peer resets") << Ending::PeerResets << QList<int>{7, 9};
    QTest::newRow("the port refuses") << Ending::Refused << QList<int>{6, 9};
    QTest::newRow("the client closes") << Ending::ClientCloses << QList<int>{7, 0};
}

void TcpClientTest::stateChangeIsRaisedFromTheEventLoopUpToTheLastState() {
    QFETCH(Ending, ending);
    QFETCH(QList<int>, last);
    Peer peer;
    const HeldPort refused;
    QVERIFY(refused.port() != 0);
    QtTcpClient client;
    Recorder r(client);
    QList<int> seen;
    bool insideACall = false;
    bool raisedInsideACall = false;
    client.setOnStateChanged([&] {
        raisedInsideACall |= insideACall;
        seen.append(int(client.State()));
    });

    insideACall = true;
    ConnectTo(client, QStringLiteral("127.0.0.1"),
              ending == Ending::Refused ? refused.port() : peer.port());
    insideACall = false;
    QVERIFY(seen.isEmpty());
    if (ending == Ending::Refused) {
        QTRY_COMPARE_WITH_TIMEOUT(seen.value(seen.size() - 1), 9, kWaitMs);
    } else {
        QTcpSocket* server = peer.accept();
        QVERIFY(server);
        // Seen through the event alone, without a poll.
        QTRY_COMPARE_WITH_TIMEOUT(seen.value(seen.size() - 1), 7, kWaitMs);
        if (ending == Ending::PeerCloses) server->disconnectFromHost();
        if (ending == Ending::PeerResets) ResetConnection(server);
        if (ending == Ending::ClientCloses) {
            insideACall = true;
            client.Close();
            insideACall = false;
        }
        QTRY_COMPARE_WITH_TIMEOUT(seen.value(seen.size() - 1), last.last(), kWaitMs);
    }
    QVERIFY2(!raisedInsideACall, "raised from inside Connect or Close");
    QCOMPARE(seen.mid(seen.size() - last.size()), last);
    for (int i = 1; i < seen.size(); ++i)
        QVERIFY2(seen[i] != seen[i - 1], "raised with no change of state");
    // Nothing more comes once the state stands.
    const qsizetype count = seen.size();
    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
    QCOMPARE(seen.size(), count);
    client.Close();
}

void TcpClientTest::peerCloseIsState8AfterAllDataAndNoError() {
    Peer peer;
    QtTcpClient client;
    Recorder r(client);
    ConnectTo(client, QStringLiteral("127.0.0.1"), peer.port());
    QTcpSocket* server = peer.accept();
    QVERIFY(server);
    QTRY_COMPARE_WITH_TIMEOUT(int(client.State()), 7, kWaitMs);

    const QStringList pieces{QStringLiteral("HTTP/1.0 200 OK\r\n"), QStringLiteral("\r\n"),
                             QStringLiteral("<html>…</html>")};
    for (const QString& piece : pieces) {
        const int before = r.arrivals.size();
        Send(server, piece.toUtf8());
        QTRY_COMPARE_WITH_TIMEOUT(r.arrivals.size(), before + 1, kWaitMs);
    }
    server->disconnectFromHost();

    QTRY_COMPARE_WITH_TIMEOUT(int(client.State()), 8, kWaitMs);
    QCOMPARE(r.texts(), pieces);
    for (const Arrival& a : r.arrivals) QCOMPARE(a.state, 7);
    QVERIFY2(r.errors.isEmpty(), "the peer's close was raised as an error");

    // 8 holds until Close, however long the program takes to look.
    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
    QCOMPARE(int(client.State()), 8);
    QVERIFY(r.errors.isEmpty());
    QCOMPARE(client.GetData(), QByteArray());
    client.Close();
    QCOMPARE(int(client.State()), 0);
}

namespace {
enum class ResetWhen { AfterAccepting, AfterTheRequest, InTheAnswer, AfterTheAnswer };
}  // namespace
Q_DECLARE_METATYPE(ResetWhen)

void TcpClientTest::peerResetIsError10054AndNeverState8_data() {
    QTest::addColumn<ResetWhen>("when");
    QTest::addColumn<QStringList>("arrivals");
    QTest::newRow("right after accepting") << ResetWhen::AfterAccepting << QStringList();
    QTest::newRow("after reading the request") << ResetWhen::AfterTheRequest << QStringList();
    QTest::newRow("in the middle of the answer")
        << ResetWhen::InTheAnswer << QStringList{QStringLiteral("HTTP/1.0 200 OK\r\n\r\n<html>")};
    // The whole answer, and the reset at once behind it (a server that ends
    // with SO_LINGER 0, or closes with the request unread): what came before
    // the reset is shown all the same.
    QTest::newRow("right after the whole answer")
        << ResetWhen::AfterTheAnswer
        << QStringList{QStringLiteral("HTTP/1.0 200 OK\r\n\r\n<html></html>\r\n")};
}

void TcpClientTest::peerResetIsError10054AndNeverState8() {
    QFETCH(ResetWhen, when);
    QFETCH(QStringList, arrivals);
    Peer peer;
    QtTcpClient client;
    Recorder r(client);
    bool sawEight = false;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] { sawEight |= int(client.State()) == 8; });
    poll.start(0);

    ConnectTo(client, QStringLiteral("127.0.0.1"), peer.port());
    client.SendData(QStringLiteral("GET / HTTP/1.0\r\n\r\n").toUtf8());
    QTcpSocket* server = peer.accept();
    QVERIFY(server);
    if (when != ResetWhen::AfterAccepting) {
        QByteArray request;
        QTRY_VERIFY_WITH_TIMEOUT((request += server->readAll()).endsWith("\r\n\r\n"), kWaitMs);
    }
    if (when == ResetWhen::InTheAnswer) {
        Send(server, "HTTP/1.0 200 OK\r\n\r\n<html>");
        QTRY_COMPARE_WITH_TIMEOUT(r.arrivals.size(), 1, kWaitMs);
    }
    if (when == ResetWhen::AfterTheAnswer) Send(server, arrivals.join(QString()).toUtf8());
    ResetConnection(server);

    QTRY_COMPARE_WITH_TIMEOUT(r.errors.size(), 1, kWaitMs);
    QCOMPARE(r.errors[0].number, 10054);
    QCOMPARE(r.errors[0].description, QStringLiteral("Connection reset by peer"));
    QCOMPARE(r.errors[0].state, 9);
    QCOMPARE(r.texts(), arrivals);
    QVERIFY2(!sawEight, "a reset showed as the peer's orderly close");
    client.Close();
    QCOMPARE(int(client.State()), 0);
}

void TcpClientTest::oneCheckMakesOneConnectionAttempt_data() {
    QTest::addColumn<bool>("listening");
    QTest::newRow("refused port") << false;
    QTest::newRow("server that resets at once") << true;
}

void TcpClientTest::oneCheckMakesOneConnectionAttempt() {
    QFETCH(bool, listening);
    QTcpServer server;
    int accepted = 0;
    QObject::connect(&server, &QTcpServer::newConnection, [&] {
        while (server.hasPendingConnections()) {
            ++accepted;
            ResetConnection(server.nextPendingConnection());
        }
    });
    HeldPort held;
    const quint16 port = held.port();
    QVERIFY(port != 0);
    if (listening) QVERIFY(held.listen() && held.handTo(server));
    QtTcpClient client;
    Recorder r(client);
    const int connectsBefore = tcpConnectCalls();
    ConnectTo(client, QStringLiteral("127.0.0.1"), port);
    QTRY_COMPARE_WITH_TIMEOUT(r.errors.size(), 1, kWaitMs);
    QCOMPARE(r.errors[0].number, listening ? 10054 : 10061);
    QCOMPARE(tcpConnectCalls() - connectsBefore, 1);
    if (listening) QCOMPARE(accepted, 1);
    client.Close();
}

namespace {
// A client whose resolver answers with the addresses the test gives, as
// "localhost" gives ::1 and 127.0.0.1 where the hosts file names both.
class FixedLookupClient : public QtTcpClient {
public:
    QList<QHostAddress> addresses;
    int failure = 0;  // the lookup's failure instead, when not 0

protected:
    void lookUpHost(const QString&) override {
        QTimer::singleShot(0, this, [this] {
            if (failure != 0)
                hostLookupFailed(failure);
            else
                hostLookedUp(addresses);
        });
    }
};
}  // namespace

void TcpClientTest::nameTriesItsNextAddressAtOnceAfterARefusal_data() {
    QTest::addColumn<bool>("listening");    // on 127.0.0.1, the second address
    QTest::addColumn<bool>("resetsFirst");  // the first address is that server
    QTest::addColumn<int>("connects");
    QTest::addColumn<int>("error");  // 0: connected
    QTest::newRow("first refused, second listens") << true << false << 2 << 0;
    QTest::newRow("both refused") << false << false << 2 << 10061;
    QTest::newRow("first accepts and resets") << true << true << 1 << 10054;
}

void TcpClientTest::nameTriesItsNextAddressAtOnceAfterARefusal() {
    QFETCH(bool, listening);
    QFETCH(bool, resetsFirst);
    QFETCH(int, connects);
    QFETCH(int, error);
    {
        QTcpServer probe;
        if (!probe.listen(QHostAddress::LocalHostIPv6, 0)) QSKIP("no IPv6 loopback here");
    }
    QTcpServer server;
    QObject::connect(&server, &QTcpServer::newConnection, [&] {
        while (server.hasPendingConnections()) {
            QTcpSocket* socket = server.nextPendingConnection();
            if (resetsFirst) ResetConnection(socket);
        }
    });
    // Held on both: whichever address does not listen refuses.
    HeldPort held(HeldPort::Ipv4AndIpv6);
    const quint16 port = held.port();
    QVERIFY(port != 0);
    if (listening) QVERIFY(held.listen() && held.handTo(server));
    FixedLookupClient client;
    client.addresses = {QHostAddress::LocalHostIPv6, QHostAddress::LocalHost};
    if (resetsFirst) client.addresses = {QHostAddress::LocalHost, QHostAddress::LocalHostIPv6};
    Recorder r(client);
    const int connectsBefore = tcpConnectCalls();
    ConnectTo(client, QStringLiteral("localhost"), port);
    QCOMPARE(int(client.State()), 4);
    if (error == 0) {
        QTRY_COMPARE_WITH_TIMEOUT(int(client.State()), 7, kWaitMs);
        QVERIFY(r.errors.isEmpty());
    } else {
        QTRY_COMPARE_WITH_TIMEOUT(r.errors.size(), 1, kWaitMs);
        QCOMPARE(r.errors[0].number, error);
    }
    QCOMPARE(tcpConnectCalls() - connectsBefore, connects);
    client.Close();

    // A name with no address is not found, and nothing is connected.
    client.addresses.clear();
    ConnectTo(client, QStringLiteral("localhost"), port);
    QTRY_COMPARE_WITH_TIMEOUT(r.errors.size(), error == 0 ? 1 : 2, kWaitMs);
    QCOMPARE(r.errors.last().number, 11001);
    QCOMPARE(r.errors.last().description, QStringLiteral("Host not found"));
    QCOMPARE(tcpConnectCalls() - connectsBefore, connects);
    client.Close();
}

void TcpClientTest::refusedAddressesAreLeftWithoutTheAttemptDelay() {
    // Four addresses that refuse before the one that listens: had each held
    // the next for its 250 ms, the bound of 1 s would come first.
    QTcpServer server;
    HeldPort held;
    QVERIFY(held.port() != 0);
    QVERIFY(held.listen() && held.handTo(server));
    FixedLookupClient client;
    client.setConnectTimeoutMs(1000);
    for (const char* refusing : {"127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5"})
        client.addresses.append(QHostAddress(QLatin1String(refusing)));
    client.addresses.append(QHostAddress::LocalHost);
    Recorder r(client);
    const int connectsBefore = tcpConnectCalls();
    ConnectTo(client, QStringLiteral("several.test"), held.port());
    QTRY_VERIFY_WITH_TIMEOUT(int(client.State()) == 7 || !r.errors.isEmpty(), kWaitMs);
    QVERIFY2(r.errors.isEmpty(), qPrintable(r.errors.value(0).description));
    QCOMPARE(tcpConnectCalls() - connectsBefore, 5);
    client.Close();
}

namespace {
enum class Path { SecondAnswers, FirstAnswersLate, NoneAnswers };
}  // namespace
Q_DECLARE_METATYPE(Path)

void TcpClientTest::dualStackNameConnectsByTheAddressThatAnswers_data() {
    QTest::addColumn<Path>("path");
    QTest::addColumn<int>("error");  // 0: connected
    // A broken IPv6 path (::1's SYNs go unanswered): 127.0.0.1 is tried
    // 250 ms later and connects, long before the 21 s bound.
    QTest::newRow("first black-holes, second answers") << Path::SecondAnswers << 0;
    // ::1 answers at its next SYN, after the second attempt has started and
    // while it hangs: the first wins, and the second is closed.
    QTest::newRow("first answers late, before the second") << Path::FirstAnswersLate << 0;
    // The bound is one for the whole attempt, not one per address.
    QTest::newRow("neither answers: the bound") << Path::NoneAnswers << 10060;
}

void TcpClientTest::dualStackNameConnectsByTheAddressThatAnswers() {
    QFETCH(Path, path);
    QFETCH(int, error);
    {
        QTcpServer probe;
        if (!probe.listen(QHostAddress::LocalHostIPv6, 0)) QSKIP("no IPv6 loopback here");
    }
    // One port on both addresses: ::1 with its queue full; 127.0.0.1
    // listening, or its queue full too.
    std::unique_ptr<FullBacklog> six;
    std::unique_ptr<FullBacklog> fourHangs;
    QTcpServer four;
    for (int tries = 0; tries < 20; ++tries) {
        six = std::make_unique<FullBacklog>(QHostAddress(QHostAddress::LocalHostIPv6));
        if (!six->full()) QSKIP("this kernel accepts past the backlog; no hanging connect");
        if (path == Path::SecondAnswers) {
            if (four.listen(QHostAddress::LocalHost, six->port())) break;
        } else {
            fourHangs =
                std::make_unique<FullBacklog>(QHostAddress(QHostAddress::LocalHost), six->port());
            if (fourHangs->full()) break;
        }
    }
    QVERIFY(four.isListening() || (fourHangs && fourHangs->full()));
    // What 127.0.0.1 takes stays queued, so the descriptors are the client's.
    if (four.isListening()) four.pauseAccepting();

    FixedLookupClient client;
    if (path == Path::NoneAnswers) client.setConnectTimeoutMs(1500);
    client.addresses = {QHostAddress::LocalHostIPv6, QHostAddress::LocalHost};
    Recorder r(client);
    int descriptors = openDescriptors();
    const int connectsBefore = tcpConnectCalls();
    QElapsedTimer elapsed;
    elapsed.start();
    qint64 endedMs = -1;
    client.setOnStateChanged([&] {
        if (endedMs < 0 && int(client.State()) >= 7) endedMs = elapsed.elapsed();
    });
    ConnectTo(client, QStringLiteral("dual.test"), six->port());
    if (path == Path::FirstAnswersLate) {
        QTRY_COMPARE_WITH_TIMEOUT(tcpConnectCalls() - connectsBefore, 2, kWaitMs);
        const int withFillers = openDescriptors();
        six->makeRoom();
        descriptors -= withFillers - openDescriptors();
    }
    if (error == 0) {
        // Well before the 21 s bound, which the wait does not reach.
        QTRY_COMPARE_WITH_TIMEOUT(int(client.State()), 7, kWaitMs);
        QVERIFY(r.errors.isEmpty());
        // The one connection is open; the other attempt is closed.
        QCOMPARE(openDescriptors(), descriptors + 1);
    } else {
        QTRY_COMPARE_WITH_TIMEOUT(r.errors.size(), 1, kWaitMs);
        QCOMPARE(r.errors[0].number, error);
        QCOMPARE(openDescriptors(), descriptors);
    }
    qInfo("state %d after %lld ms", int(client.State()), qlonglong(endedMs));
    // The second address waited its turn behind the first.
    QVERIFY2(endedMs >= 200, qPrintable(QString::number(endedMs)));
    QCOMPARE(tcpConnectCalls() - connectsBefore, 2);
    client.Close();
    QCOMPARE(openDescriptors(), descriptors);
}

void TcpClientTest::lookupFailureTellsANameServerThatDidNotAnswer_data() {
    QTest::addColumn<int>("failure");  // what the resolver says; 0: no address
    QTest::addColumn<int>("number");
    QTest::addColumn<QString>("description");
    QTest::newRow("no such name") << 11001 << 11001 << "Host not found";
    QTest::newRow("a name without addresses") << 0 << 11001 << "Host not found";
    // EAI_AGAIN: the name may well exist.
    QTest::newRow("no name server answered")
        << 11002 << 11002 << "Host name lookup failed temporarily";
}

void TcpClientTest::lookupFailureTellsANameServerThatDidNotAnswer() {
    QFETCH(int, failure);
    QFETCH(int, number);
    QFETCH(QString, description);
    FixedLookupClient client;
    client.failure = failure;
    Recorder r(client);
    const int connectsBefore = tcpConnectCalls();
    ConnectTo(client, QStringLiteral("www.example"), 80);
    QTRY_COMPARE_WITH_TIMEOUT(r.errors.size(), 1, kWaitMs);
    QCOMPARE(r.errors[0].number, number);
    QCOMPARE(r.errors[0].description, description);
    QCOMPARE(r.errors[0].state, 9);
    QCOMPARE(tcpConnectCalls() - connectsBefore, 0);
    client.Close();
}

void TcpClientTest::addressFamilyLimitsTheAddressesTried_data() {
    QTest::addColumn<AddressFamily>("family");
    QTest::addColumn<QString>("host");  // "name": ::1 and 127.0.0.1 by the resolver
    QTest::addColumn<int>("connects");
    QTest::addColumn<int>("error");  // 0: connected to 127.0.0.1; ::1 refuses
    QTest::newRow("any, a name") << AddressFamily::Any << "name" << 2 << 0;
    QTest::newRow("IPv4, a name") << AddressFamily::IPv4 << "name" << 1 << 0;
    QTest::newRow("IPv6, a name") << AddressFamily::IPv6 << "name" << 1 << 10061;
    QTest::newRow("IPv4, an IPv4 address") << AddressFamily::IPv4 << "127.0.0.1" << 1 << 0;
    QTest::newRow("IPv6, an IPv6 address") << AddressFamily::IPv6 << "[::1]" << 1 << 10061;
    QTest::newRow("IPv4, an IPv6 address") << AddressFamily::IPv4 << "::1" << 0 << 10047;
    QTest::newRow("IPv6, an IPv4 address") << AddressFamily::IPv6 << "127.0.0.1" << 0 << 10047;
}

void TcpClientTest::addressFamilyLimitsTheAddressesTried() {
    QFETCH(AddressFamily, family);
    QFETCH(QString, host);
    QFETCH(int, connects);
    QFETCH(int, error);
    {
        QTcpServer probe;
        if (!probe.listen(QHostAddress::LocalHostIPv6, 0)) QSKIP("no IPv6 loopback here");
    }
    QTcpServer server;
    HeldPort held(HeldPort::Ipv4AndIpv6);
    QVERIFY(held.port() != 0);
    QVERIFY(held.listen() && held.handTo(server));
    FixedLookupClient client;
    client.addresses = {QHostAddress::LocalHostIPv6, QHostAddress::LocalHost};
    client.setAddressFamily(family);
    Recorder r(client);
    const int connectsBefore = tcpConnectCalls();
    ConnectTo(client, host == QLatin1String("name") ? QStringLiteral("localhost") : host,
              held.port());
    if (error == 0) {
        QTRY_COMPARE_WITH_TIMEOUT(int(client.State()), 7, kWaitMs);
        QVERIFY(r.errors.isEmpty());
    } else {
        QTRY_COMPARE_WITH_TIMEOUT(r.errors.size(), 1, kWaitMs);
        QCOMPARE(r.errors[0].number, error);
    }
    QCOMPARE(tcpConnectCalls() - connectsBefore, connects);
    client.Close();

    // A name with no address of the family is a name not found.
    client.addresses = {family == AddressFamily::IPv4 ? QHostAddress::LocalHostIPv6
                                                      : QHostAddress::LocalHost};
    if (family == AddressFamily::Any || host != QLatin1String("name")) return;
    ConnectTo(client, QStringLiteral("localhost"), held.port());
    QTRY_COMPARE_WITH_TIMEOUT(r.errors.size(), error == 0 ? 1 : 2, kWaitMs);
    QCOMPARE(r.errors.last().number, 11001);
    QCOMPARE(tcpConnectCalls() - connectsBefore, connects);
    client.Close();
}

void TcpClientTest::hostAsTypedIsConnectedToOrNotFound_data() {
    QTest::addColumn<QString>("host");
    QTest::addColumn<bool>("ipv6");  // the peer listens on ::1, else on 127.0.0.1
    QTest::addColumn<int>("error");  // 0: connected
    QTest::newRow("IPv6 literal") << "::1" << true << 0;
    // As a URL writes it; the brackets are no part of the address.
    QTest::newRow("IPv6 literal in brackets") << "[::1]" << true << 0;
    QTest::newRow("IPv6 literal in brackets, blanks around") << " [::1] " << true << 0;
    QTest::newRow("IPv4 literal, blanks around") << " 127.0.0.1 " << false << 0;
    // No name any resolver could find: not found at once, and nothing is
    // asked of the resolver or connected.
    QTest::newRow("IPv4 literal in brackets") << "[127.0.0.1]" << false << 11001;
    QTest::newRow("70,000 characters") << QString(70000, u'a') << false << 11001;
    QTest::newRow("blanks only") << "   " << false << 11001;
    // Japanese input: full-width letters are the name they stand for ...
    QTest::newRow("localhost in full-width letters") << "ｌｏｃａｌｈｏｓｔ" << false << 0;
    // ... and a full-width blank inside is a blank: no name.
    QTest::newRow("Japanese, a full-width blank inside") << "監視　サーバ" << false << 11001;
    // What an operator may paste: a whole URL, a host with its port.
    QTest::newRow("a URL") << "http://localhost/index.html" << false << 11001;
    QTest::newRow("host and port together") << "localhost:80" << false << 11001;
    QTest::newRow("a label longer than 63")
        << QString(64, u'b') + QStringLiteral(".example") << false << 11001;
}

void TcpClientTest::hostAsTypedIsConnectedToOrNotFound() {
    QFETCH(QString, host);
    QFETCH(bool, ipv6);
    QFETCH(int, error);
    QTcpServer server;
    if (!server.listen(ipv6 ? QHostAddress::LocalHostIPv6 : QHostAddress::LocalHost, 0))
        QSKIP("no loopback of that family here");
    QtTcpClient client;
    Recorder r(client);
    const int connectsBefore = tcpConnectCalls();
    ConnectTo(client, host, server.serverPort());
    QCOMPARE(client.RemoteHost(), host);
    if (error == 0) {
        QTRY_COMPARE_WITH_TIMEOUT(int(client.State()), 7, kWaitMs);
        QVERIFY(server.hasPendingConnections() || server.waitForNewConnection(kWaitMs));
        QVERIFY(r.errors.isEmpty());
    } else {
        QTRY_COMPARE_WITH_TIMEOUT(r.errors.size(), 1, kWaitMs);
        QCOMPARE(r.errors[0].number, error);
        QCOMPARE(tcpConnectCalls() - connectsBefore, 0);
    }
    client.Close();
}

void TcpClientTest::bulkDataThenCloseIsAllDeliveredBeforeState8() {
    Peer peer;
    QtTcpClient client;
    Recorder r(client);
    ConnectTo(client, QStringLiteral("127.0.0.1"), peer.port());
    QTcpSocket* server = peer.accept();
    QVERIFY(server);

    QByteArray page;
    for (int i = 0; page.size() < 1024 * 1024; ++i)
        page += QStringLiteral("%1 行目: 監視対象サーバの応答\n").arg(i).toUtf8();
    // Written and closed at once: the close overtakes nothing.
    server->write(page);
    server->disconnectFromHost();

    QTRY_COMPARE_WITH_TIMEOUT(int(client.State()), 8, kWaitMs);
    QCOMPARE(r.received().size(), page.size());
    QVERIFY(r.received() == page);
    for (const Arrival& a : r.arrivals) {
        QCOMPARE(a.state, 7);
        QVERIFY2(!a.bytes.isEmpty(), "DataArrival raised with nothing to read");
    }
    QVERIFY(r.errors.isEmpty());
    client.Close();
}

void TcpClientTest::peerCloseWaitsForARunningDataHandler() {
    Peer peer;
    QtTcpClient client;
    Recorder r(client);
    ConnectTo(client, QStringLiteral("127.0.0.1"), peer.port());
    QTcpSocket* server = peer.accept();
    QVERIFY(server);

    bool handled = false;
    bool eightInside = false;
    r.afterArrival = [&] {
        if (handled) return;
        handled = true;
        // A handler in a nested loop (a modal box, a yield) while the rest
        // of the answer and the close come in: a poll running in that loop
        // must not see 8 before the handler has shown its data.
        Send(server, "second");
        server->disconnectFromHost();
        eightInside = QTest::qWaitFor([&] { return int(client.State()) == 8; }, 1000);
    };
    Send(server, "first");
    QTRY_VERIFY_WITH_TIMEOUT(handled, kWaitMs);
    QVERIFY2(!eightInside, "state 8 while a DataArrival handler was still running");
    QTRY_COMPARE_WITH_TIMEOUT(int(client.State()), 8, kWaitMs);
    QCOMPARE(r.texts(), (QStringList{"first", "second"}));
    QVERIFY(r.errors.isEmpty());
    client.Close();
}

void TcpClientTest::receivedBytesArriveAsTheyWereSent_data() {
    QTest::addColumn<QList<QByteArray>>("pieces");
    // The client carries bytes: a character cut between two writes arrives
    // cut, and a byte no text holds arrives as it is.
    QTest::newRow("2-byte é cut 1+1") << QList<QByteArray>{"a\xC3", "\xA9z"};
    QTest::newRow("3-byte あ cut 1+2") << QList<QByteArray>{"a\xE3", "\x81\x82z"};
    QTest::newRow("4-byte 𠮷 cut 3+1") << QList<QByteArray>{"a\xF0\xA0\xAE", "\xB7z"};
    QTest::newRow("invalid byte") << QList<QByteArray>{"a\xFFz"};
    QTest::newRow("NUL bytes") << QList<QByteArray>{QByteArray("a\0b", 3), QByteArray(2, '\0')};
}

void TcpClientTest::receivedBytesArriveAsTheyWereSent() {
    QFETCH(QList<QByteArray>, pieces);

    Peer peer;
    QtTcpClient client;
    Recorder r(client);
    ConnectTo(client, QStringLiteral("127.0.0.1"), peer.port());
    QTcpSocket* server = peer.accept();
    QVERIFY(server);
    for (const QByteArray& piece : pieces) {
        const int before = r.arrivals.size();
        Send(server, piece);
        // The next piece only once this one has been read on its own.
        QTRY_COMPARE_WITH_TIMEOUT(r.arrivals.size(), before + 1, kWaitMs);
    }
    server->disconnectFromHost();
    QTRY_COMPARE_WITH_TIMEOUT(int(client.State()), 8, kWaitMs);
    QCOMPARE(r.arrivals.size(), pieces.size());
    for (qsizetype i = 0; i < pieces.size(); ++i) QCOMPARE(r.arrivals[i].bytes, pieces[i]);
    QVERIFY(r.errors.isEmpty());
    client.Close();
}

void TcpClientTest::hangingConnectGivesUpWith10060() {
    FullBacklog listener;
    if (!listener.full()) QSKIP("this kernel accepts past the backlog; no hanging connect");

    QtTcpClient client;
    client.setConnectTimeoutMs(1500);
    Recorder r(client);
    QElapsedTimer elapsed;
    elapsed.start();
    ConnectTo(client, QStringLiteral("127.0.0.1"), listener.port());
    QTRY_VERIFY_WITH_TIMEOUT(int(client.State()) == 6, kWaitMs);

    QTRY_COMPARE_WITH_TIMEOUT(r.errors.size(), 1, kWaitMs);
    QVERIFY2(elapsed.elapsed() >= 1400, qPrintable(QString::number(elapsed.elapsed())));
    QCOMPARE(r.errors[0].number, 10060);
    QCOMPARE(r.errors[0].description, QStringLiteral("Connection timed out"));
    QCOMPARE(r.errors[0].state, 9);
    QCOMPARE(int(client.State()), 9);
    client.Close();
    QCOMPARE(int(client.State()), 0);
}

void TcpClientTest::sendsGoOutInCallOrderFromBeforeTheConnection() {
    Peer peer;
    QtTcpClient client;
    Recorder r(client);
    ConnectTo(client, QStringLiteral("localhost"), peer.port());
    // Before the connection stands: these wait for it.
    QVERIFY(int(client.State()) != 7);
    client.SendData(QStringLiteral("GET /index.html HTTP/1.0\r\n").toUtf8());
    client.SendData(QStringLiteral("User-Agent: Korvex Checker/0.32\r\n").toUtf8());
    client.SendData(QStringLiteral("\r\n").toUtf8());
    QTcpSocket* server = peer.accept();
    QVERIFY(server);
    QTRY_COMPARE_WITH_TIMEOUT(int(client.State()), 7, kWaitMs);
    client.SendData(QStringLiteral("接続中の行\r\n").toUtf8());
    client.SendData(QStringLiteral("QUIT\r\n").toUtf8());

    const QByteArray expected = QStringLiteral(
                                    "GET /index.html HTTP/1.0\r\nUser-Agent: Korvex "
                                    "Checker/0.32\r\n\r\n接続中の行\r\nQUIT\r\n")
                                    .toUtf8();
    QByteArray got;
    QTRY_VERIFY_WITH_TIMEOUT((got += server->readAll()).size() >= expected.size(), kWaitMs);
    QCOMPARE(got, expected);
    client.Close();
}

void TcpClientTest::connectWhileOpenClosesTheOldConnection() {
    Peer peer;
    QtTcpClient client;
    Recorder r(client);
    ConnectTo(client, QStringLiteral("127.0.0.1"), peer.port());
    QTcpSocket* first = peer.accept();
    QVERIFY(first);
    QTRY_COMPARE_WITH_TIMEOUT(int(client.State()), 7, kWaitMs);

    client.Connect();
    QTcpSocket* second = peer.accept();
    QVERIFY(second);
    QTRY_COMPARE_WITH_TIMEOUT(first->state(), QAbstractSocket::UnconnectedState, kWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(int(client.State()), 7, kWaitMs);
    Send(second, "second");
    QTRY_COMPARE_WITH_TIMEOUT(r.received(), QByteArray("second"), kWaitMs);
    QVERIFY(r.errors.isEmpty());
    client.Close();
}

void TcpClientTest::dataHandlerMayCloseAndConnectAgain() {
    Peer peer;
    QtTcpClient client;
    Recorder r(client);
    bool reconnected = false;
    r.afterArrival = [&] {
        if (reconnected) return;
        reconnected = true;
        client.Close();
        client.Connect();
    };
    ConnectTo(client, QStringLiteral("127.0.0.1"), peer.port());
    QTcpSocket* first = peer.accept();
    QVERIFY(first);
    Send(first, "first");
    QTcpSocket* second = peer.accept();
    QVERIFY2(second, "the handler's Connect made no new connection");
    // The closed connection's late bytes are nobody's any more.
    first->write("stale");
    QTRY_COMPARE_WITH_TIMEOUT(int(client.State()), 7, kWaitMs);
    Send(second, "second");
    second->disconnectFromHost();
    QTRY_COMPARE_WITH_TIMEOUT(int(client.State()), 8, kWaitMs);
    QCOMPARE(r.texts(), (QStringList{"first", "second"}));
    QVERIFY(r.errors.isEmpty());
    client.Close();
}

void TcpClientTest::errorHandlerMayConnectAgain() {
    Peer peer;
    const HeldPort held;
    const quint16 refused = held.port();
    QtTcpClient client;
    Recorder r(client);
    r.afterError = [&] {
        // A retry from inside the handler, on a server that listens.
        client.Close();
        ConnectTo(client, QStringLiteral("127.0.0.1"), peer.port());
    };
    ConnectTo(client, QStringLiteral("127.0.0.1"), refused);
    QTRY_COMPARE_WITH_TIMEOUT(r.errors.size(), 1, kWaitMs);
    QTcpSocket* server = peer.accept();
    QVERIFY(server);
    QTRY_COMPARE_WITH_TIMEOUT(int(client.State()), 7, kWaitMs);
    Send(server, "ok");
    QTRY_COMPARE_WITH_TIMEOUT(r.received(), QByteArray("ok"), kWaitMs);
    QCOMPARE(r.errors.size(), 1);
    client.Close();
}

void TcpClientTest::closeWhenClosedDoesNothing() {
    QtTcpClient client;
    Recorder r(client);
    client.Close();
    QCOMPARE(int(client.State()), 0);
    client.SendData(QStringLiteral("nowhere").toUtf8());
    QCOMPARE(client.GetData(), QByteArray());

    Peer peer;
    ConnectTo(client, QStringLiteral("127.0.0.1"), peer.port());
    QTcpSocket* server = peer.accept();
    QVERIFY(server);
    QTRY_COMPARE_WITH_TIMEOUT(int(client.State()), 7, kWaitMs);
    client.Close();
    client.Close();
    QCOMPARE(int(client.State()), 0);
    QTRY_COMPARE_WITH_TIMEOUT(server->state(), QAbstractSocket::UnconnectedState, kWaitMs);
    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
    QVERIFY(r.arrivals.isEmpty());
    QVERIFY(r.errors.isEmpty());
}

QTEST_GUILESS_MAIN(TcpClientTest)
#include "test_tcp_client.moc"
