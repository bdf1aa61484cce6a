/*
 * Starts the servers and services that the integration tests talk to and drives them with plain
 * clients: OpenSSL for certificates, raw sockets for HTTP and SMTP, secret-tool for the keyring
 * and a small tray icon program. One certificate authority, made before the first test, issues the
 * certificates and supplies the trust file that the TLS clients check against. The servers
 * themselves are locals of the test that uses them, so no test depends on what another left
 * running. They are set up first and started after that, and the text that a failed start leaves
 * in `why` becomes the test's message. Fetch and SmtpClient block on their sockets with a time
 * limit, so a silent server fails a test instead of hanging it.
 */
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <QDeadlineTimer>
#include <QFile>
#include <QJsonObject>
#include <QProcess>
#include <QSignalSpy>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QtTest>
#include <memory>

#include "support/dbus_session.h"
#include "support/icinga_engine.h"
#include "support/nginx_server.h"
#include "support/postfix_server.h"
#include "support/secret_service.h"
#include "support/smtp_store.h"
#include "support/status_notifier_watcher.h"
#include "support/test_ca.h"
#include "support/xvfb_display.h"

using namespace korvex::test;

namespace {

// The limit for one wait, not for a whole test: Fetch, for example, may spend it once on
// connecting and once more on reading.
constexpr int kWaitMs = 10000;
// Icinga's first results: a check each second, handed over each second.
constexpr int kIcingaWaitMs = 30000;

// The certificate at `path`, checked by OpenSSL against the trust file for
// the host (a name or an address): X509_V_OK or what was wrong.
int Verify(const QString& path, const QString& trustFile, const QString& host) {
    // The deleters let every early return below free what was made so far.
    const auto freeStore = [](X509_STORE* s) { X509_STORE_free(s); };
    const auto freeCtx = [](X509_STORE_CTX* c) { X509_STORE_CTX_free(c); };
    const auto freeCert = [](X509* c) { X509_free(c); };
    std::unique_ptr<X509_STORE, decltype(freeStore)> store(X509_STORE_new(), freeStore);
    std::unique_ptr<X509_STORE_CTX, decltype(freeCtx)> ctx(X509_STORE_CTX_new(), freeCtx);
    // -1 means that no verification took place. It equals none of the verdicts the data rows
    // expect, so a missing file cannot pass for a certificate error.
    if (!store || !ctx ||
        !X509_STORE_load_file(store.get(), QFile::encodeName(trustFile).constData()))
        return -1;
    FILE* file = std::fopen(QFile::encodeName(path).constData(), "r");
    if (!file) return -1;
    // Reads only the first certificate in the file, so the leaf has to stand first there.
    std::unique_ptr<X509, decltype(freeCert)> cert(PEM_read_X509(file, nullptr, nullptr, nullptr),
                                                   freeCert);
    std::fclose(file);
    // The null is the list of untrusted intermediates: the leaf must be issued directly by a
    // certificate in the trust file to pass.
    if (!cert || !X509_STORE_CTX_init(ctx.get(), store.get(), cert.get(), nullptr)) return -1;
    X509_VERIFY_PARAM* param = X509_STORE_CTX_get0_param(ctx.get());
    if (host.contains(u':') || host.front().isDigit())
        X509_VERIFY_PARAM_set1_ip_asc(param, host.toLatin1().constData());
    else
        X509_VERIFY_PARAM_set1_host(param, host.toLatin1().constData(), 0);
    // With the purpose set, a certificate whose extensions do not allow use as a TLS server fails
    // even when its chain, host and dates are good.
    X509_VERIFY_PARAM_set_purpose(param, X509_PURPOSE_SSL_SERVER);
    // The call's own result only says yes or no, so the reason is read from the context, which
    // holds X509_V_OK after a success.
    X509_verify_cert(ctx.get());
    return X509_STORE_CTX_get_error(ctx.get());
}

// Replaces the default CA list instead of adding to it, so a handshake succeeds only for a
// certificate that leads to the trust file.
QSslConfiguration Trusting(const QString& trustFile) {
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.setCaCertificates(QSslCertificate::fromPath(trustFile));
    return config;
}

// One HTTP/1.0 exchange on 127.0.0.1, over TLS for "localhost" when a trust
// file is given: the whole answer, or the handshake's errors.
struct Fetched {
    // Status line, headers and body as they came; empty when the connection or the handshake
    // failed.
    QByteArray answer;
    // Filled only when certificate checks broke the handshake. A refused connection or a timeout
    // leaves it empty too, so a test has to look at the answer as well.
    QList<QSslError::SslError> errors;
};

// An empty `trustFile` chooses plain TCP. The request is sent as given, so it must carry its own
// closing blank line.
Fetched Fetch(quint16 port, const QByteArray& request, const QString& trustFile = QString()) {
    Fetched fetched;
    QSslSocket socket;
    if (trustFile.isEmpty()) {
        socket.connectToHost(QHostAddress::LocalHost, port);
        if (!socket.waitForConnected(kWaitMs)) return fetched;
    } else {
        socket.setSslConfiguration(Trusting(trustFile));
        // The address to connect to and the name to verify are given apart: the certificate is
        // checked for "localhost", and no name lookup is needed to reach the server.
        socket.connectToHostEncrypted(QStringLiteral("127.0.0.1"), port,
                                      QStringLiteral("localhost"));
        // Nothing here tells the socket to ignore errors, so one certificate error is enough to
        // end the handshake, and the request is then never sent.
        if (!socket.waitForEncrypted(kWaitMs)) {
            for (const QSslError& error : socket.sslHandshakeErrors())
                fetched.errors << error.error();
            return fetched;
        }
    }
    socket.write(request);
    // HTTP/1.0: the server closes after its answer.
    const QDeadlineTimer deadline(kWaitMs);
    // The deadline covers the whole answer, not each piece of it. qMax keeps the wait at 1 ms or
    // more if the time runs out between the loop's test and this call.
    while (socket.state() == QAbstractSocket::ConnectedState && !deadline.hasExpired())
        if (socket.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime()))))
            fetched.answer += socket.readAll();
    // Bytes that arrived together with the close are still in the buffer when the loop ends;
    // without this read the end of the answer could be lost.
    fetched.answer += socket.readAll();
    return fetched;
}

// A raw SMTP client on 127.0.0.1, TLS for "localhost" from the start or
// after STARTTLS: each command's whole reply, as the server sent it.
class SmtpClient {
public:
    // The trust is set before any connection, so it holds for TLS from the start and for a later
    // STARTTLS alike.
    explicit SmtpClient(const QString& trustFile) {
        m_socket.setSslConfiguration(Trusting(trustFile));
    }

    // Connects and returns the greeting.
    QByteArray connect(quint16 port, bool implicitTls) {
        // With implicit TLS the handshake comes before the greeting. The texts returned on failure
        // do not start with "220 ", so the caller's check of the greeting fails and prints them.
        if (implicitTls) {
            m_socket.connectToHostEncrypted(QStringLiteral("127.0.0.1"), port,
                                            QStringLiteral("localhost"));
            if (!m_socket.waitForEncrypted(kWaitMs)) return "no TLS: " + handshakeErrors();
        } else {
            m_socket.connectToHost(QHostAddress::LocalHost, port);
            if (!m_socket.waitForConnected(kWaitMs)) return "no connection";
        }
        return reply();
    }
    // Sends one command and waits for its reply before the next may go out. The line end is added
    // here, so callers leave it off, also after the dot that ends a message.
    QByteArray send(const QByteArray& line) {
        m_socket.write(line + "\r\n");
        return reply();
    }
    // To be called only once the 220 reply to STARTTLS has been read, since the next bytes on the
    // connection belong to the handshake. The session starts afresh after it, so callers send EHLO
    // again.
    bool startTls() {
        m_socket.startClientEncryption();
        return m_socket.waitForEncrypted(kWaitMs);
    }
    QByteArray handshakeErrors() const {
        QByteArray text;
        for (const QSslError& error : m_socket.sslHandshakeErrors())
            text += error.errorString().toUtf8() + "; ";
        return text;
    }

private:
    // Lines up to the one with a blank after its code.
    QByteArray reply() {
        // "250-STARTTLS" has a dash at index 3 and more lines follow; "250 " with a blank there
        // ends the reply. The size test keeps at(3) within the line. On a timeout or a closed
        // connection the lines so far are returned, perhaps none, and the caller's check of the
        // code fails.
        QByteArray lines;
        const QDeadlineTimer deadline(kWaitMs);
        while (!deadline.hasExpired()) {
            while (m_socket.canReadLine()) {
                const QByteArray line = m_socket.readLine();
                lines += line;
                if (line.size() >= 4 && line.at(3) == ' ') return lines;
            }
            if (!m_socket.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime())))) break;
        }
        return lines;
    }

    // One socket serves both parts of a STARTTLS session, as the encryption begins on the
    // connection already open.
    QSslSocket m_socket;
};

// The initial response of SASL PLAIN: an empty authorization identity, NUL, user, NUL, password,
// in base64. "ops" and "wrong" give 3 + 5 + 2 = 10 bytes and so 16 characters. The NULs are added
// as characters because a string literal would be cut off at them.
QByteArray Plain(const QByteArray& user, const QByteArray& password) {
    return QByteArray('\0' + user + '\0' + password).toBase64();
}

// The last dot has no line end of its own: SmtpClient::send adds it, and that completes the end
// mark of DATA.
const QByteArray kMessage =
    "From: <ops@korvex.test>\r\nTo: <ops@korvex.test>\r\nSubject: peer test\r\n\r\nbody\r\n.";

}  // namespace

// Each real peer of the integration tests started as the tests start it and
// shown to work, so that a failure later points at the program.
class PeersTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void testCaCertificatesVerifyAsTheirKindSays_data();
    void testCaCertificatesVerifyAsTheirKindSays();
    void nginxServesTlsStatusPagesAndANamedVirtualHost();
    void nginxGoesDownRefusingAndComesBackOnItsPort();
    void smtpStoreTakesMailOverTlsOnlyAfterALogin_data();
    void smtpStoreTakesMailOverTlsOnlyAfterALogin();
    void postfixDeliversMailOnlyAfterTlsAndALogin_data();
    void postfixDeliversMailOnlyAfterTlsAndALogin();
    void secretServiceKeepsASecretAcrossARestart();
    void statusNotifierWatcherShowsATrayIconsToolTipAndActivatesIt();
    void icingaEngineRecordsEachServicesState();

private:
    // Kept for the whole run, so that certificates and trust file are there for each test that
    // starts a TLS server.
    TestCa m_ca;
};

// Qt Test runs no test function when this fails, so a missing TLS backend is reported once and not
// as a string of failed handshakes.
void PeersTest::initTestCase() {
    QString why;
    QVERIFY2(m_ca.create(&why), qPrintable(why));
    QVERIFY2(QSslSocket::supportsSsl(), "Qt has no TLS backend");
}

void PeersTest::testCaCertificatesVerifyAsTheirKindSays_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("verdict");
    QTest::newRow("valid for localhost") << "valid"
                                         << "localhost" << int(X509_V_OK);
    QTest::newRow("valid for 127.0.0.1") << "valid"
                                         << "127.0.0.1" << int(X509_V_OK);
    QTest::newRow("valid for ::1") << "valid"
                                   << "::1" << int(X509_V_OK);
    // Verification looks only at the present moment, so a certificate about to expire still
    // passes; how near its end is gets checked in the test itself.
    QTest::newRow("expiring, still valid") << "expiring"
                                           << "localhost" << int(X509_V_OK);
    QTest::newRow("expired") << "expired"
                             << "localhost" << int(X509_V_ERR_CERT_HAS_EXPIRED);
    // The wrong host is tried as a name and as an address, since they give different codes. The
    // row for other.test shows that nothing but the host is wrong with this certificate.
    QTest::newRow("other name for localhost") << "other"
                                              << "localhost" << int(X509_V_ERR_HOSTNAME_MISMATCH);
    QTest::newRow("other name for 127.0.0.1") << "other"
                                              << "127.0.0.1" << int(X509_V_ERR_IP_ADDRESS_MISMATCH);
    QTest::newRow("other name for other.test") << "other"
                                               << "other.test" << int(X509_V_OK);
    // The leaf is its own issuer and is not in the trust file, so the check already stops at depth
    // 0.
    QTest::newRow("self-signed") << "self-signed"
                                 << "localhost" << int(X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT);
}

void PeersTest::testCaCertificatesVerifyAsTheirKindSays() {
    QFETCH(QString, kind);
    QFETCH(QString, host);
    QFETCH(int, verdict);
    // Taken before the certificate is issued, so the dates are compared with a moment just before
    // its making; hence the minute of slack for the expiring one.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    IssuedCertificate leaf;
    if (kind == QLatin1String("valid")) leaf = m_ca.valid();
    if (kind == QLatin1String("expiring")) leaf = m_ca.expiringInDays(5);
    if (kind == QLatin1String("expired")) leaf = m_ca.expired();
    if (kind == QLatin1String("other")) leaf = m_ca.otherName();
    if (kind == QLatin1String("self-signed")) leaf = m_ca.selfSigned();
    QVERIFY2(leaf.ok(), qPrintable(leaf.error));
    QVERIFY(QFile::exists(leaf.key));
    const int got = Verify(leaf.certificate, m_ca.trustFile(), host);
    QVERIFY2(got == verdict, X509_verify_cert_error_string(got));
    // The dates it says it has.
    if (kind == QLatin1String("expiring")) QVERIFY(qAbs(leaf.notAfter.secsTo(now.addDays(5))) < 60);
    // Both dates must lie in the past: a certificate that is not valid yet would be a different
    // error.
    if (kind == QLatin1String("expired")) QVERIFY(leaf.notAfter < now && leaf.notBefore < now);
    if (kind == QLatin1String("valid")) QVERIFY(leaf.notAfter > now.addDays(364));
}

void PeersTest::nginxServesTlsStatusPagesAndANamedVirtualHost() {
    NginxServer nginx;
    nginx.addTlsListener(QStringLiteral("valid"), m_ca.valid());
    nginx.addTlsListener(QStringLiteral("expired"), m_ca.expired());
    nginx.addStatus(QStringLiteral("/ok"), 200);
    nginx.addStatus(QStringLiteral("/gone"), 404);
    nginx.addStatus(QStringLiteral("/broken"), 500);
    nginx.addStatus(QStringLiteral("/down"), 503);
    nginx.addVirtualHost(QStringLiteral("vhost.test"));
    // Both sites have a page of the same name with different text, so the body alone tells which
    // site answered.
    QVERIFY(nginx.writeFile(QStringLiteral("index.html"), "default site\n"));
    QVERIFY(nginx.writeFile(QStringLiteral("index.html"), "named site\n",
                            QStringLiteral("vhost.test")));
    QString why;
    QVERIFY2(nginx.start(&why), qPrintable(why));
    QVERIFY(nginx.tlsPort(QStringLiteral("valid")) != 0);
    QVERIFY(nginx.tlsPort(QStringLiteral("expired")) != 0);

    // The requests are HTTP/1.0, but nginx writes HTTP/1.1 in its status line all the same.
    const QList<std::pair<QByteArray, QByteArray>> statuses = {{"/ok", "HTTP/1.1 200 "},
                                                               {"/gone", "HTTP/1.1 404 "},
                                                               {"/broken", "HTTP/1.1 500 "},
                                                               {"/down", "HTTP/1.1 503 "}};
    for (const auto& [path, statusLine] : statuses) {
        const QByteArray answer = Fetch(nginx.port(), "GET " + path + " HTTP/1.0\r\n\r\n").answer;
        QVERIFY2(answer.startsWith(statusLine), answer.constData());
    }

    // Without a Host header the request falls to the default site. The blank line in the
    // comparison makes sure that the text is the whole body and not just its end.
    const QByteArray plain = Fetch(nginx.port(), "GET /index.html HTTP/1.0\r\n\r\n").answer;
    QVERIFY2(plain.endsWith("\r\n\r\ndefault site\n"), plain.constData());
    // Same port and path as before; only the Host header selects the other site.
    const QByteArray named =
        Fetch(nginx.port(), "GET /index.html HTTP/1.0\r\nHost: vhost.test\r\n\r\n").answer;
    QVERIFY2(named.endsWith("\r\n\r\nnamed site\n"), named.constData());

    const Fetched secure =
        Fetch(nginx.tlsPort(QStringLiteral("valid")),
              "GET /down HTTP/1.0\r\nHost: vhost.test\r\n\r\n", m_ca.trustFile());
    QVERIFY2(secure.errors.isEmpty(), "the handshake failed");
    // The named site has no such location: TLS listeners carry both sites.
    QVERIFY2(secure.answer.startsWith("HTTP/1.1 404 "), secure.answer.constData());
    // The same listener and path without the Host header give the default site's 503, so the 404
    // above came from the named site and not from a listener lacking the status pages.
    const Fetched secureDefault = Fetch(nginx.tlsPort(QStringLiteral("valid")),
                                        "GET /down HTTP/1.0\r\n\r\n", m_ca.trustFile());
    QVERIFY2(secureDefault.answer.startsWith("HTTP/1.1 503 "), secureDefault.answer.constData());
    const Fetched expired =
        Fetch(nginx.tlsPort(QStringLiteral("expired")), "GET / HTTP/1.0\r\n\r\n", m_ca.trustFile());
    // An empty answer alone could also mean that nobody listened, so the exact handshake error is
    // checked too.
    QVERIFY(expired.answer.isEmpty());
    QVERIFY(expired.errors.contains(QSslError::CertificateExpired));
}

void PeersTest::nginxGoesDownRefusingAndComesBackOnItsPort() {
    NginxServer nginx;
    QVERIFY(nginx.writeFile(QStringLiteral("index.html"), "up\n"));
    QString why;
    QVERIFY2(nginx.start(&why), qPrintable(why));
    // Noted before the outage, to compare with the port after it.
    const quint16 port = nginx.port();
    // Connections in TIME_WAIT on the port, as checks leave them.
    for (int i = 0; i < 3; ++i)
        QVERIFY(Fetch(port, "GET /index.html HTTP/1.0\r\n\r\n").answer.endsWith("\r\n\r\nup\n"));

    QVERIFY2(nginx.goDown(&why), qPrintable(why));
    QTcpSocket refused;
    refused.connectToHost(QHostAddress::LocalHost, port);
    // The error tells a refusal from a timeout: a port that silently dropped packets would fail to
    // connect as well, but with another code.
    QVERIFY(!refused.waitForConnected(5000));
    QCOMPARE(refused.error(), QAbstractSocket::ConnectionRefusedError);

    QVERIFY2(nginx.comeBack(&why), qPrintable(why));
    // A client set up before the outage goes on using the old port, so coming back on a new one
    // would look like a server still down.
    QCOMPARE(nginx.port(), port);
    QVERIFY(Fetch(port, "GET /index.html HTTP/1.0\r\n\r\n").answer.endsWith("\r\n\r\nup\n"));
}

void PeersTest::smtpStoreTakesMailOverTlsOnlyAfterALogin_data() {
    QTest::addColumn<bool>("implicitTls");
    QTest::newRow("STARTTLS required") << false;
    QTest::newRow("TLS from the first byte") << true;
}

void PeersTest::smtpStoreTakesMailOverTlsOnlyAfterALogin() {
    QFETCH(bool, implicitTls);
    SmtpStore store;
    // The login and TLS rules are set before the start, and both rows go through the same checks
    // once the connection is encrypted.
    store.useTls(implicitTls ? SmtpStore::Tls::Implicit : SmtpStore::Tls::StartTls, m_ca.valid());
    store.requireStartTls();
    store.requireAuth(QStringLiteral("ops"), QStringLiteral("right password"));
    QString why;
    QVERIFY2(store.start(&why), qPrintable(why));

    SmtpClient client(m_ca.trustFile());
    QByteArray reply = client.connect(store.port, implicitTls);
    QVERIFY2(reply.startsWith("220 "), reply.constData());
    reply = client.send("EHLO client.test");
    QVERIFY2(reply.startsWith("250"), reply.constData());
    if (!implicitTls) {
        // Before TLS the server must offer STARTTLS and must not offer a login, as a password
        // would cross the line in the clear. The dash means that more lines follow this one in the
        // reply.
        QVERIFY2(reply.contains("250-STARTTLS") && !reply.contains("AUTH"), reply.constData());
        QVERIFY(client.send("MAIL FROM:<ops@korvex.test>").startsWith("530 "));
        QVERIFY(client.send("STARTTLS").startsWith("220 "));
        QVERIFY2(client.startTls(), client.handshakeErrors().constData());
        // The offer made before TLS no longer counts; this reply replaces it and is the one that
        // must list AUTH.
        reply = client.send("EHLO client.test");
    }
    QVERIFY2(reply.contains("AUTH LOGIN PLAIN") || reply.contains("AUTH PLAIN LOGIN"),
             reply.constData());
    // Encryption alone is not enough: without a login the sender is still refused.
    QVERIFY(client.send("MAIL FROM:<ops@korvex.test>").startsWith("530 "));
    QVERIFY(client.send("AUTH PLAIN " + Plain("ops", "wrong")).startsWith("535 "));
    // After the refused PLAIN login the same session tries LOGIN, which asks twice: 334 for the
    // user, 334 for the password, then 235. Both answers go in base64.
    QVERIFY(client.send("AUTH LOGIN").startsWith("334 "));
    QVERIFY(client.send(QByteArray("ops").toBase64()).startsWith("334 "));
    QVERIFY(client.send(QByteArray("right password").toBase64()).startsWith("235 "));
    QVERIFY(client.send("MAIL FROM:<ops@korvex.test>").startsWith("250 "));
    QVERIFY(client.send("RCPT TO:<ops@korvex.test>").startsWith("250 "));
    QVERIFY(client.send("DATA").startsWith("354 "));
    QVERIFY(client.send(kMessage).startsWith("250 "));
    QVERIFY(client.send("QUIT").startsWith("221 "));

    // Stored messages are numbered from 1.
    const QJsonObject record = store.stored(1);
    QCOMPARE(record.value("login").toString(), QStringLiteral("ops"));
    QCOMPARE(record.value("tls").toBool(), true);
    QVERIFY(store.message(1).contains("Subject: peer test"));
    // What came over TLS is recorded as the server read it.
    QVERIFY2(store.received().contains("MAIL FROM:<ops@korvex.test>\r\nRCPT TO:"),
             store.received().constData());
    QCOMPARE(store.quitCount(), 1);
}

void PeersTest::postfixDeliversMailOnlyAfterTlsAndALogin_data() {
    QTest::addColumn<bool>("implicitTls");
    QTest::newRow("submission with STARTTLS") << false;
    QTest::newRow("smtps") << true;
}

void PeersTest::postfixDeliversMailOnlyAfterTlsAndALogin() {
    QFETCH(bool, implicitTls);
    PostfixServer postfix;
    postfix.setCertificate(m_ca.valid());
    // The account that logs in and the mailbox that receives have different names, so the delivery
    // check cannot mistake one for the other.
    postfix.addLogin(QStringLiteral("sender"), QStringLiteral("right password"));
    postfix.addMailbox(QStringLiteral("ops"));
    QString why;
    QVERIFY2(postfix.start(&why), qPrintable(why));
    QVERIFY(postfix.masterPid() > 0);

    SmtpClient client(m_ca.trustFile());
    QByteArray reply =
        client.connect(implicitTls ? postfix.smtpsPort() : postfix.submissionPort(), implicitTls);
    QVERIFY2(reply.startsWith("220 "), reply.constData());
    reply = client.send("EHLO client.test");
    QVERIFY2(reply.startsWith("250"), reply.constData());
    if (!implicitTls) {
        QVERIFY2(reply.contains("250-STARTTLS") && !reply.contains("AUTH"), reply.constData());
        QVERIFY(client.send("MAIL FROM:<sender@korvex.test>").startsWith("530 "));
        QVERIFY(client.send("STARTTLS").startsWith("220 "));
        QVERIFY2(client.startTls(), client.handshakeErrors().constData());
        reply = client.send("EHLO client.test");
    }
    QVERIFY2(reply.contains("250-AUTH PLAIN LOGIN") || reply.contains("250-AUTH LOGIN PLAIN"),
             reply.constData());
    // No recipient without a login, a wrong password refused.
    QVERIFY(client.send("MAIL FROM:<sender@korvex.test>").startsWith("250 "));
    // Postfix takes the sender even without a login and refuses at the recipient, unlike the SMTP
    // store above, which answers MAIL FROM with 530.
    reply = client.send("RCPT TO:<ops@korvex.test>");
    QVERIFY2(reply.startsWith("554 "), reply.constData());
    // SMTP allows no AUTH in the middle of a mail transaction, so the one opened by MAIL FROM has
    // to be dropped first.
    QVERIFY(client.send("RSET").startsWith("250 "));
    reply = client.send("AUTH PLAIN " + Plain("sender", "wrong"));
    QVERIFY2(reply.startsWith("535 "), reply.constData());
    reply = client.send("AUTH PLAIN " + Plain("sender", "right password"));
    QVERIFY2(reply.startsWith("235 "), reply.constData());
    QVERIFY(client.send("MAIL FROM:<sender@korvex.test>").startsWith("250 "));
    QVERIFY(client.send("RCPT TO:<ops@korvex.test>").startsWith("250 "));
    QVERIFY(client.send("DATA").startsWith("354 "));
    reply = client.send(kMessage);
    QVERIFY2(reply.startsWith("250 "), reply.constData());
    QVERIFY(client.send("QUIT").startsWith("221 "));

    // The 250 after DATA only means that Postfix has queued the message; it reaches the mailbox
    // some time later, so the test polls for it.
    const bool arrived = QTest::qWaitFor(
        [&] { return postfix.delivered(QStringLiteral("ops")).size() == 1; }, kWaitMs);
    QVERIFY2(arrived, qPrintable(postfix.undelivered()));
    const QByteArray message = postfix.delivered(QStringLiteral("ops")).first();
    QVERIFY2(
        message.contains("Delivered-To: ops@korvex.test") && message.contains("Subject: peer test"),
        message.constData());
}

void PeersTest::secretServiceKeepsASecretAcrossARestart() {
    DbusSession bus;
    QString why;
    QVERIFY2(bus.start(&why), qPrintable(why));
    SecretService keyring(bus, QStringLiteral("keyring password"));
    QVERIFY2(keyring.start(&why), qPrintable(why));

    // Returns what the tool printed, or "failed: " with its error output, so a comparison that
    // fails shows the cause. The input must be closed because the tool reads the secret up to its
    // end.
    const auto secretTool = [&](const QStringList& arguments, const QByteArray& input) {
        QProcess tool;
        tool.setProcessEnvironment(keyring.environment());
        tool.start(QStringLiteral("secret-tool"), arguments);
        tool.write(input);
        tool.closeWriteChannel();
        if (!tool.waitForFinished(kWaitMs) || tool.exitCode() != 0)
            return QByteArray("failed: ") + tool.readAllStandardError();
        return tool.readAllStandardOutput();
    };
    // A secret is found by its attributes, so storing and looking up must use the same list.
    const QStringList attributes = {QStringLiteral("service"), QStringLiteral("korvex-test"),
                                    QStringLiteral("account"), QStringLiteral("ops")};
    // A successful store prints nothing, hence the empty expected value.
    QCOMPARE(secretTool(
                 QStringList{QStringLiteral("store"), QStringLiteral("--label=mail")} + attributes,
                 "the mail password"),
             QByteArray());
    QCOMPARE(secretTool(QStringList{QStringLiteral("lookup")} + attributes, {}),
             QByteArray("the mail password"));
    QVERIFY(QFile::exists(keyring.dataHome() + QStringLiteral("/keyrings/login.keyring")));

    // The second lookup goes to a newly started service, so it can only succeed if the secret was
    // kept outside the first one's memory.
    keyring.stop();
    QVERIFY(!keyring.running());
    QVERIFY2(keyring.start(&why), qPrintable(why));
    QCOMPARE(secretTool(QStringList{QStringLiteral("lookup")} + attributes, {}),
             QByteArray("the mail password"));
}

void PeersTest::statusNotifierWatcherShowsATrayIconsToolTipAndActivatesIt() {
    DbusSession bus;
    QString why;
    QVERIFY2(bus.start(&why), qPrintable(why));
    StatusNotifierWatcher tray(bus);
    QVERIFY2(tray.start(&why), qPrintable(why));

    // Qt's D-Bus tray is the desktop theme's, which the offscreen platform
    // lacks: the icon's program runs on an X server of the test's own.
    XvfbDisplay display;
    QVERIFY2(display.start(&why), qPrintable(why));
    QProcess icon;
    QProcessEnvironment env = display.environment();
    // Overrides any platform plugin named in the environment, so that the icon's program really
    // uses the X server started above.
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    bus.addTo(env);
    icon.setProcessEnvironment(env);
    icon.start(QStringLiteral(KORVEX_TRAY_ICON_PROGRAM), {QStringLiteral("first tip")});
    QVERIFY(icon.waitForStarted(kWaitMs));
    // The wait also ends when the program exits, so a crash is reported at once and not after the
    // full time. That is why the items are looked at again below.
    const bool registered = QTest::qWaitFor(
        [&] { return !tray.registeredItems().isEmpty() || icon.state() == QProcess::NotRunning; },
        kWaitMs);
    QVERIFY2(registered && !tray.registeredItems().isEmpty(), icon.readAllStandardError());
    const QString item = tray.registeredItems().first();

    TrayItemProperties shown = tray.properties(item);
    QVERIFY2(shown.ok(), qPrintable(shown.error));
    QCOMPARE(shown.toolTipTitle, QStringLiteral("first tip"));
    QCOMPARE(shown.status, QStringLiteral("Active"));
    QVERIFY(!shown.iconPixmap.isEmpty());

    // Connected before the command is written; a change signalled earlier than that would be
    // missed and the wait below would run out.
    QSignalSpy changed(&tray, &StatusNotifierWatcher::itemChanged);
    icon.write("tooltip second tip\n");
    QTRY_VERIFY_WITH_TIMEOUT(changed.contains({item, QStringLiteral("NewToolTip")}), kWaitMs);
    QCOMPARE(tray.properties(item).toolTipTitle, QStringLiteral("second tip"));

    QVERIFY2(tray.activate(item, 10, 10, &why), qPrintable(why));
    // Output can arrive in pieces, so it is gathered over the polls: "activ" and "ated\n" read
    // apart still match.
    QByteArray said;
    QVERIFY(QTest::qWaitFor(
        [&] { return (said += icon.readAllStandardOutput()).contains("activated\n"); }, kWaitMs));

    // The icon's program ends at the end of its input; its item goes with it.
    icon.closeWriteChannel();
    QVERIFY(icon.waitForFinished(kWaitMs));
    QTRY_VERIFY_WITH_TIMEOUT(tray.registeredItems().isEmpty(), kWaitMs);
}

void PeersTest::icingaEngineRecordsEachServicesState() {
    // The exit code of a check command sets the state: 0 is OK, 1 WARNING, 2 CRITICAL and 3
    // UNKNOWN. Text after a bar is performance data. The bar is quoted so that the shell passes it
    // to echo and does not start a pipe.
    IcingaEngine icinga;
    icinga.addService(QStringLiteral("ok"), {QStringLiteral("/bin/true")});
    icinga.addService(QStringLiteral("warning"), {"/bin/sh", "-c", "echo slow; exit 1"});
    icinga.addService(QStringLiteral("critical"),
                      {"/bin/sh", "-c", "echo down '|' time=1s; exit 2"});
    icinga.addService(QStringLiteral("unknown"), {"/bin/sh", "-c", "exit 3"});
    QString why;
    QVERIFY2(icinga.start(&why), qPrintable(why));
    // Four services were added, so four results mean that each has been checked at least once.
    const bool checked =
        QTest::qWaitFor([&] { return icinga.results().size() == 4; }, kIcingaWaitMs);
    QVERIFY2(checked, qPrintable(icinga.log()));
    const QMap<QString, IcingaResult> results = icinga.results();
    QCOMPARE(results.value("ok").state, QStringLiteral("OK"));
    QCOMPARE(results.value("warning").state, QStringLiteral("WARNING"));
    QCOMPARE(results.value("warning").output, QStringLiteral("slow"));
    QCOMPARE(results.value("critical").state, QStringLiteral("CRITICAL"));
    // A hard state is one that Icinga has settled on; a soft one would still be waiting for
    // further attempts.
    QCOMPARE(results.value("critical").stateType, QStringLiteral("HARD"));
    // Icinga keeps the output up to the bar, its blank included.
    QCOMPARE(results.value("critical").output, QStringLiteral("down "));
    QCOMPARE(results.value("critical").perfdata, QStringLiteral("time=1s"));
    QCOMPARE(results.value("unknown").state, QStringLiteral("UNKNOWN"));
}

// Runs the tests with an event loop but without a GUI, so no display is needed here; the tray icon
// is a process of its own.
QTEST_GUILESS_MAIN(PeersTest)
#include "test_peers.moc"
