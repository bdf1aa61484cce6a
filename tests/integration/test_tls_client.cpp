/*
 * Runs a TLS client against servers on the loopback address and checks what it reports, what it
 * delivers and what the peer saw. Certificates are made in memory; the root goes to a PEM file
 * that SSL_CERT_FILE names, so initTestCase() must come before the tests. Most tests give
 * OneConnectionServer a function that plays the server on its own thread, while the client runs on
 * the test's event loop, driven by the QTRY waits, with Recorder collecting its callbacks.
 * ServerSide carries the server's findings back: the test joins the thread with wait() before it
 * reads them or frees the SSL_CTX.
 */
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <linux/sockios.h>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>
#include <atomic>
#include <condition_variable>
#include <csignal>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/qt/qt_tcp_client.h"
#include "support/free_port.h"

using namespace korvex;
using namespace korvex::test;

namespace {

// Bounds each single wait, on both sides. It is also cut down to whole seconds for the socket
// timeouts (10000 / 1000 = 10), where a value below 1000 would give 0, which means no timeout at
// all.
constexpr int kWaitMs = 10000;
// In seconds, as time_t counts: a validity that starts at -30 days begins 2,592,000 seconds before
// now.
constexpr qint64 kDay = 24 * 3600;

// ---- A test CA of the test's own: keys and certificates made in memory.

struct Key {
    // The object owns the key, so copying is deleted: two copies would free the same key twice.
    Key() : key(EVP_EC_gen("P-256")) {}
    ~Key() { EVP_PKEY_free(key); }
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;
    EVP_PKEY* key;
};

// Owns its X509, null until Make() fills it in; X509_free() takes null. The two times are kept
// beside it so that a test can compare them with what the client read out of the certificate.
struct Certificate {
    Certificate() = default;
    ~Certificate() { X509_free(x509); }
    Certificate(const Certificate&) = delete;
    Certificate& operator=(const Certificate&) = delete;
    X509* x509 = nullptr;
    time_t notBefore = 0;
    time_t notAfter = 0;
};

struct CertificateFields {
    const char* commonName;
    const char* altNames;  // subjectAltName's value; none for a CA
    qint64 fromDays;       // validity, in days from now
    qint64 toDays;
};

// Builds an extension from text in the form OpenSSL's configuration files use. The context names
// both certificates because some values are computed: "hash" from the subject's public key,
// "keyid" from the issuer's key identifier.
void AddExtension(X509* x509, X509* issuer, int nid, const char* value) {
    X509V3_CTX context;
    // No configuration database stands behind the text, so a value can't refer to a section
    // elsewhere.
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, issuer, x509, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
    // A failed check returns from this helper alone; Make() goes on, and the test is already
    // marked as failed.
    QVERIFY2(extension, value);
    // The certificate takes a copy, at the end of its list for -1, so the extension made here
    // still has to be freed.
    X509_add_ext(x509, extension, -1);
    X509_EXTENSION_free(extension);
}

// Issued by `issuer` (self-signed when null); a CA when it has no names.
void Make(Certificate& out, const CertificateFields& fields, const Key& key,
          const Certificate* issuer, const Key* issuerKey) {
    // Shared by all calls, so no two certificates of one issuer carry the same serial number.
    static long serial = 1;
    X509* x509 = X509_new();
    // Handed over at once: `out` frees it even when the check at the end fails.
    out.x509 = x509;
    const time_t now = std::time(nullptr);
    out.notBefore = now + fields.fromDays * kDay;
    out.notAfter = now + fields.toDays * kDay;
    // The version field counts from zero: 2 means X.509 v3, the version that allows extensions.
    X509_set_version(x509, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(x509), serial++);
    ASN1_TIME_set(X509_getm_notBefore(x509), out.notBefore);
    ASN1_TIME_set(X509_getm_notAfter(x509), out.notAfter);
    X509_set_pubkey(x509, key.key);
    // Points into the certificate, so the entry is added in place and nothing is to be freed.
    X509_NAME* name = X509_get_subject_name(x509);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>(fields.commonName), -1, -1,
                               0);
    // A self-signed certificate is its own signer. Its subject must be complete by now, since the
    // next call copies it as the issuer's name.
    X509* signer = issuer ? issuer->x509 : x509;
    X509_set_issuer_name(x509, X509_get_subject_name(signer));
    const bool ca = fields.altNames == nullptr;
    // A CA must say so here, or certificates below it fail the chain check; a server certificate
    // says that it is none.
    AddExtension(x509, signer, NID_basic_constraints, ca ? "critical,CA:TRUE" : "CA:FALSE");
    AddExtension(x509, signer, NID_key_usage,
                 ca ? "critical,keyCertSign,cRLSign" : "critical,digitalSignature");
    AddExtension(x509, signer, NID_subject_key_identifier, "hash");
    // Copied from the issuer's subject key identifier, so the issuer has to be finished first.
    // With "always" the extension can't be built if the issuer has none.
    if (issuer) AddExtension(x509, signer, NID_authority_key_identifier, "keyid:always");
    if (!ca) {
        AddExtension(x509, signer, NID_ext_key_usage, "serverAuth");
        AddExtension(x509, signer, NID_subject_alt_name, fields.altNames);
    }
    // Comes last, since the signature covers every field and extension above; a later change would
    // make it invalid. The result is the signature's length, 0 on failure.
    QVERIFY(X509_sign(x509, issuerKey ? issuerKey->key : key.key, EVP_sha256()) > 0);
}

// The values index TestCa::leaf, so a new one needs a larger array and a certificate made in the
// constructor.
enum class Kind { Good, Expired, NotYetValid, OtherName, UntrustedIssuer, SelfSigned };

// The CA the client trusts (through SSL_CERT_FILE), one it does not, and a
// server certificate of each kind, all for localhost and 127.0.0.1 but the
// one for another name.
struct TestCa {
    // One key serves both CAs and all the leaves, so the CAs have the same key identifier and are
    // told apart by name. Both must be made before the leaves, which copy their issuer's name and
    // key identifier.
    TestCa() {
        Make(root, {"Korvex Test CA", nullptr, -1, 3650}, key, nullptr, nullptr);
        Make(stranger, {"Stranger CA", nullptr, -1, 3650}, key, nullptr, nullptr);
        const char* ours = "DNS:localhost,IP:127.0.0.1";
        Make(leaf[int(Kind::Good)], {"localhost", ours, -1, 30}, key, &root, &key);
        Make(leaf[int(Kind::Expired)], {"localhost", ours, -30, -1}, key, &root, &key);
        Make(leaf[int(Kind::NotYetValid)], {"localhost", ours, 1, 30}, key, &root, &key);
        // Neither its name nor its address fits the test server, so it fails for a client that
        // asks for "localhost" and for one that asks for 127.0.0.1.
        Make(leaf[int(Kind::OtherName)],
             {"other.example", "DNS:other.example,IP:192.0.2.1", -1, 30}, key, &root, &key);
        Make(leaf[int(Kind::UntrustedIssuer)], {"localhost", ours, -1, 30}, key, &stranger, &key);
        // Without an issuer it signs itself, yet it has alternative names and so is marked as no
        // CA.
        Make(leaf[int(Kind::SelfSigned)], {"localhost", ours, -1, 30}, key, nullptr, nullptr);
    }
    // The trust file; the client reads it at each handshake.
    bool trust(const QString& path) {
        BIO* file = BIO_new_file(path.toLocal8Bit().constData(), "w");
        if (!file) return false;
        const bool written = PEM_write_bio_X509(file, root.x509) == 1;
        // Closes the file, so the PEM text is written out before a handshake looks for it.
        BIO_free(file);
        // The environment belongs to the whole process: this counts for every client made
        // afterwards, not for one connection.
        qputenv("SSL_CERT_FILE", path.toLocal8Bit());
        // No folder of other CAs.
        qputenv("SSL_CERT_DIR", QFileInfo(path).absolutePath().toLocal8Bit());
        return written;
    }
    // A server context that shows the certificate of that kind.
    SSL_CTX* serverContext(Kind kind) const {
        SSL_CTX* context = SSL_CTX_new(TLS_server_method());
        SSL_CTX_use_certificate(context, leaf[int(kind)].x509);
        SSL_CTX_use_PrivateKey(context, key.key);
        return context;
    }

    Key key;
    Certificate root;
    Certificate stranger;
    // Indexed by int(Kind), one for each of its six values.
    Certificate leaf[6];
};

// ---- A server of the test's own on 127.0.0.1 (::1 of the same port refuses,
// so "localhost" reaches it too): it accepts one connection and `serve` runs
// on it in a thread of its own, with blocking calls bounded by the wait.
class OneConnectionServer {
public:
    using Serve = std::function<void(int fd)>;
    // If the port can't be had, no thread starts and port() stays 0, which the tests check before
    // they connect.
    explicit OneConnectionServer(Serve serve) : m_held(HeldPort::Ipv4AndIpv6) {
        if (m_held.port() == 0 || !m_held.listen()) return;
        // The thread uses this object, and `serve` may hold references to the test's locals. Those
        // locals must be declared before the server, so that its destructor joins the thread while
        // they still exist.
        m_thread = std::thread([this, serve = std::move(serve)] {
            pollfd listening{m_held.descriptor(), POLLIN, 0};
            // Gives up when no client comes, so that wait() can't hang on a test that failed
            // before it connected.
            if (::poll(&listening, 1, kWaitMs) != 1) return;
            const int fd = ::accept4(m_held.descriptor(), nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) return;
            // Also bounds OpenSSL's reads and writes, which go through the same blocking socket;
            // one that takes too long fails as an error would.
            const timeval bound{kWaitMs / 1000, 0};
            ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
            ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &bound, sizeof bound);
            // `serve` must leave the descriptor open. It is closed right after, and for
            // Ending::Reset that close is what sends the reset.
            serve(fd);
            ::close(fd);
            m_done = true;
        });
    }
    // Joins also when a failed QVERIFY leaves the test early; destroying a thread still joinable
    // would end the program.
    ~OneConnectionServer() { wait(); }
    // Falls back to 0 once wait() has joined the thread, so it has to be read before that.
    quint16 port() const { return m_thread.joinable() ? m_held.port() : 0; }
    bool done() const { return m_done; }
    // May be called again, as the destructor does. The join also makes the thread's writes to
    // ServerSide visible to the test.
    void wait() {
        if (m_thread.joinable()) m_thread.join();
    }

private:
    HeldPort m_held;
    std::thread m_thread;
    std::atomic<bool> m_done{false};
};

// What the server side saw, filled in by its thread; read once it is done.
struct ServerSide {
    bool handshook = false;
    // Stays empty when the client's hello names no host.
    QByteArray sni;
    QByteArray received;  // decrypted
};

// Reads until `end` has come (or the peer stops), as a server reads a request.
QByteArray ReadUntil(SSL* ssl, const QByteArray& end) {
    QByteArray got;
    char buffer[4096];
    // A read can bring more than the end mark, so the mark is looked for anywhere, and what
    // follows it stays in the result, where a comparison shows it.
    while (!got.contains(end)) {
        const int n = SSL_read(ssl, buffer, int(sizeof buffer));
        // A close, a reset and a timeout all end here; the caller gets what had come until then.
        if (n <= 0) break;
        got.append(buffer, n);
    }
    return got;
}

// What follows `end` can be the client's TLS hello, which SSL_accept() must still find in the
// socket. The result may lack `end` after a close or a timeout, so the caller has to check for it.
QByteArray ReadPlainUntil(int fd, const QByteArray& end) {
    QByteArray got;
    char byte = 0;
    // A byte at a time: nothing after `end` is taken from the stream.
    while (!got.endsWith(end) && ::recv(fd, &byte, 1, 0) == 1) got.append(byte);
    return got;
}

// Until the peer's kernel has acknowledged everything sent: a reset drops
// what it has not.
void WaitUntilTaken(int fd) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
    int unacknowledged = 1;
    // SIOCOUTQ counts the bytes not yet acknowledged, those still unsent included. A failing ioctl
    // ends the wait as well, as does the deadline.
    while (::ioctl(fd, SIOCOUTQ, &unacknowledged) == 0 && unacknowledged > 0 &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
}

// What was sent reaches the peer whole, then the reset.
void Reset(int fd) {
    WaitUntilTaken(fd);
    // Lingering switched on with zero seconds: close() then throws away unsent data and sends a
    // reset. This only prepares it; the close itself is left to OneConnectionServer.
    const linger reset{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
}

// EndOfStreamOnly has no branch of its own in ServeAnswer(): the socket is simply closed, with no
// TLS goodbye before it.
enum class Ending { CloseNotify, EndOfStreamOnly, Reset };

// Handshake, read the request, answer, end as told.
void ServeAnswer(int fd, SSL_CTX* context, const QByteArray& answer, Ending ending,
                 ServerSide* side) {
    SSL* ssl = SSL_new(context);
    // The SSL object doesn't take over the descriptor, so SSL_free() leaves it open for
    // OneConnectionServer to close.
    SSL_set_fd(ssl, fd);
    // Fails when the client refuses the certificate; `side` then keeps its first values, which the
    // test expects for a refusal.
    if (SSL_accept(ssl) == 1) {
        side->handshook = true;
        if (const char* name = SSL_get_servername(ssl, TLSEXT_NAMETYPE_host_name)) side->sni = name;
        // The blank line ends the request. A client that never sends it is answered after the read
        // timeout.
        side->received = ReadUntil(ssl, "\r\n\r\n");
        SSL_write(ssl, answer.constData(), int(answer.size()));
        // Called once: it sends close_notify and doesn't wait for the client's own.
        if (ending == Ending::CloseNotify) SSL_shutdown(ssl);
        if (ending == Ending::Reset) Reset(fd);
    }
    SSL_free(ssl);
}

// The handlers keep the address of this object, so it must stay in place while the client can call
// them.
struct Recorder {
    explicit Recorder(QtTcpClient& c) : client(c) {
        // Appends on every arrival, so a test sees the same bytes however the stream was cut into
        // pieces.
        client.setOnDataArrival([this](int) { received += client.GetData(); });
        client.setOnError([this](int number, const QString& description) {
            errors.append({number, description});
        });
        // The state is read at the moment of the event, so short-lived states are recorded too,
        // which a look at State() from a QTRY loop could miss.
        client.setOnStateChanged([this] { states.append(int(client.State())); });
    }
    QtTcpClient& client;
    QByteArray received;
    QList<QPair<int, QString>> errors;
    QList<int> states;  // as the state change events showed them
};

// Must end in the blank line, which ServeAnswer() reads up to before it answers.
const QByteArray kRequest = "GET / HTTP/1.0\r\nUser-Agent: Korvex Checker/0.32\r\n\r\n";
const QByteArray kAnswer = "HTTP/1.0 200 OK\r\nContent-Length: 5\r\n\r\nhello";

}  // namespace

// Lets the enum be a column of a test table, for addColumn() and QFETCH.
Q_DECLARE_METATYPE(Kind)
Q_DECLARE_METATYPE(Ending)

class TlsClientTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void certificateIsCheckedBeforeTheConnectionStands_data();
    void certificateIsCheckedBeforeTheConnectionStands();
    void peerEndsWithACloseOrAReset_data();
    void peerEndsWithACloseOrAReset();
    void plainServerOnTheTlsPortFailsTheHandshake_data();
    void plainServerOnTheTlsPortFailsTheHandshake();
    void startTlsUpgradesAndDropsPlainTextSentBeforeTheHandshake();

private:
    // Holds the trust file, which has to stay for as long as clients make handshakes.
    QTemporaryDir m_dir;
    std::unique_ptr<TestCa> m_ca;
};

void TlsClientTest::initTestCase() {
    // The servers write with OpenSSL's plain write(): a client gone is an
    // error there, not the end of the test.
    std::signal(SIGPIPE, SIG_IGN);
    QVERIFY(m_dir.isValid());
    m_ca = std::make_unique<TestCa>();
    QVERIFY(m_ca->trust(m_dir.filePath(QStringLiteral("ca.pem"))));
}

void TlsClientTest::certificateIsCheckedBeforeTheConnectionStands_data() {
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("number");  // 0: connected
    QTest::addColumn<QString>("description");
    // The Good certificate names both the host and the address, so the pair of rows differs only
    // in which of the two the client checks, and in whether a name is sent as SNI.
    QTest::newRow("trusted, by name") << Kind::Good << "localhost" << 0 << QString();
    QTest::newRow("trusted, by address") << Kind::Good << "127.0.0.1" << 0 << QString();
    QTest::newRow("issuer not trusted") << Kind::UntrustedIssuer << "localhost" << 12045
                                        << "TLS certificate's issuer is not trusted";
    QTest::newRow("self-signed") << Kind::SelfSigned << "localhost" << 12045
                                 << "TLS certificate is self-signed and not trusted";
    QTest::newRow("another name") << Kind::OtherName << "localhost" << 12038
                                  << "TLS certificate is for another host name";
    QTest::newRow("another address")
        << Kind::OtherName << "127.0.0.1" << 12038 << "TLS certificate is for another address";
    QTest::newRow("expired") << Kind::Expired << "localhost" << 12037
                             << "TLS certificate has expired";
    QTest::newRow("not yet valid")
        << Kind::NotYetValid << "127.0.0.1" << 12037 << "TLS certificate is not yet valid";
}

void TlsClientTest::certificateIsCheckedBeforeTheConnectionStands() {
    QFETCH(Kind, kind);
    QFETCH(QString, host);
    QFETCH(int, number);
    QFETCH(QString, description);
    // Used by the server's thread, so it is freed only after server.wait().
    SSL_CTX* context = m_ca->serverContext(kind);
    ServerSide side;
    OneConnectionServer server(
        [&](int fd) { ServeAnswer(fd, context, kAnswer, Ending::CloseNotify, &side); });
    QVERIFY(server.port() != 0);

    QtTcpClient client;
    Recorder r(client);
    client.setTls({true, QString()});
    client.setRemoteHost(host);
    client.setRemotePort(server.port());
    client.Connect();
    // Before the connection stands: it goes out encrypted, after the checks.
    client.SendData(kRequest);
    if (number == 0) {
        // State 8 follows the server's close, so the answer must be complete when it is compared.
        QTRY_COMPARE_WITH_TIMEOUT(int(client.State()), 8, kWaitMs);
        QCOMPARE(r.received, kAnswer);
        QVERIFY(r.errors.isEmpty());
        QVERIFY2(r.states.indexOf(6) < r.states.indexOf(7), "no handshake in state 6");
    } else {
        // A refused certificate gives exactly one error and ends in state 9; state 7, the
        // connected one, must not have shown up even briefly.
        QTRY_COMPARE_WITH_TIMEOUT(r.errors.size(), 1, kWaitMs);
        QCOMPARE(r.errors[0].first, number);
        QCOMPARE(r.errors[0].second, description);
        QCOMPARE(int(client.State()), 9);
        QVERIFY2(!r.states.contains(7), "connected before the certificate passed");
        QVERIFY(r.received.isEmpty());
    }
    // Joined before `side` is read: until then the thread may still be writing to it.
    server.wait();
    SSL_CTX_free(context);
    QCOMPARE(side.handshook, number == 0);
    // The request was queued before the handshake. With a refused certificate none of it may have
    // reached the server.
    QCOMPARE(side.received, number == 0 ? kRequest : QByteArray());
    // SNI for a name, none for an address.
    if (number == 0)
        QCOMPARE(side.sni, QByteArray(host == QLatin1String("localhost") ? "localhost" : ""));

    // The certificate as it came, also one that failed its checks.
    const PeerCertificate certificate = client.peerCertificate();
    const Certificate& shown = m_ca->leaf[int(kind)];
    // Both sides count whole seconds, so the times can be compared exactly.
    QCOMPARE(certificate.notBefore, QDateTime::fromSecsSinceEpoch(shown.notBefore, Qt::UTC));
    QCOMPARE(certificate.notAfter, QDateTime::fromSecsSinceEpoch(shown.notAfter, Qt::UTC));
    QCOMPARE(certificate.notAfter.timeSpec(), Qt::UTC);
    QCOMPARE(certificate.subject,
             QString::fromLatin1(kind == Kind::OtherName ? "CN=other.example" : "CN=localhost"));
    // A self-signed certificate names itself as issuer; of the others, only the one from the
    // stranger doesn't name the trusted root.
    const char* issuer = kind == Kind::UntrustedIssuer ? "CN=Stranger CA"
                         : kind == Kind::SelfSigned    ? "CN=localhost"
                                                       : "CN=Korvex Test CA";
    QCOMPARE(certificate.issuer, QString::fromLatin1(issuer));
    client.Close();
    // Close() forgets the certificate, while a failed check kept it readable, as the comparisons
    // above show.
    QVERIFY(client.peerCertificate().isNull());
}

void TlsClientTest::peerEndsWithACloseOrAReset_data() {
    QTest::addColumn<Ending>("ending");
    QTest::addColumn<int>("number");  // 0: the peer's close, state 8
    QTest::newRow("close_notify, then the end of the stream") << Ending::CloseNotify << 0;
    // The missing close_notify is no error to the client: both kinds of close lead to state 8.
    QTest::newRow("the end of the stream alone") << Ending::EndOfStreamOnly << 0;
    QTest::newRow("a reset") << Ending::Reset << 10054;
}

void TlsClientTest::peerEndsWithACloseOrAReset() {
    QFETCH(Ending, ending);
    QFETCH(int, number);
    SSL_CTX* context = m_ca->serverContext(Kind::Good);
    ServerSide side;
    OneConnectionServer server([&](int fd) { ServeAnswer(fd, context, kAnswer, ending, &side); });
    QVERIFY(server.port() != 0);
    QtTcpClient client;
    Recorder r(client);
    client.setTls({true, QString()});
    client.setRemoteHost(QStringLiteral("localhost"));
    client.setRemotePort(server.port());
    client.Connect();
    // The request goes out once the connection stands, so the ending is what this test varies, not
    // the handshake.
    QTRY_COMPARE_WITH_TIMEOUT(int(client.State()), 7, kWaitMs);
    client.SendData(kRequest);
    if (number == 0) {
        QTRY_COMPARE_WITH_TIMEOUT(int(client.State()), 8, kWaitMs);
        QVERIFY(r.errors.isEmpty());
    } else {
        QTRY_COMPARE_WITH_TIMEOUT(r.errors.size(), 1, kWaitMs);
        QCOMPARE(r.errors[0].first, number);
        // A reset must not pass for the peer's orderly close.
        QVERIFY(!r.states.contains(8));
    }
    // Everything the peer sent is delivered before its end.
    QCOMPARE(r.received, kAnswer);
    server.wait();
    SSL_CTX_free(context);
    QCOMPARE(side.received, kRequest);
    client.Close();
}

namespace {
// GreetsAsSmtp speaks as soon as it is connected; the others wait for the client's first bytes.
// SaysNothing reads them and keeps the connection open, so only the client's timeout can end it.
enum class Plain { AnswersHttp, GreetsAsSmtp, ReadsAndCloses, SaysNothing };
}  // namespace
Q_DECLARE_METATYPE(Plain)

void TlsClientTest::plainServerOnTheTlsPortFailsTheHandshake_data() {
    QTest::addColumn<Plain>("peer");
    QTest::addColumn<int>("number");
    // The message is compared by its beginning, as what follows the colon may differ from one
    // failure to another.
    QTest::addColumn<QString>("description");  // its start
    QTest::newRow("an HTTP server") << Plain::AnswersHttp << 12157 << "TLS handshake failed: ";
    QTest::newRow("an SMTP server") << Plain::GreetsAsSmtp << 12157 << "TLS handshake failed: ";
    QTest::newRow("a server that reads and closes")
        << Plain::ReadsAndCloses << 12157 << "TLS handshake failed: ";
    // Bounded as the connect is.
    QTest::newRow("a server that says nothing")
        << Plain::SaysNothing << 10060 << "TLS handshake timed out";
}

void TlsClientTest::plainServerOnTheTlsPortFailsTheHandshake() {
    QFETCH(Plain, peer);
    QFETCH(int, number);
    QFETCH(QString, description);
    // Needs no thread: its sockets work in the test's event loop, which the QTRY wait below keeps
    // running for both sides.
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    QObject::connect(&server, &QTcpServer::newConnection, [&] {
        QTcpSocket* socket = server.nextPendingConnection();
        if (peer == Plain::GreetsAsSmtp) socket->write("220 mail.example ESMTP\r\n");
        // Captured by value, because this handler runs after the outer one has returned and its
        // `socket` variable is gone.
        QObject::connect(socket, &QTcpSocket::readyRead, [socket, peer] {
            // Read whole, so that its close is a close and not a reset.
            socket->readAll();
            if (peer == Plain::AnswersHttp)
                socket->write("HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n");
            // disconnectFromHost() first sends what is still to be written, so the HTTP answer
            // goes out before the close.
            if (peer == Plain::AnswersHttp || peer == Plain::ReadsAndCloses)
                socket->disconnectFromHost();
        });
    });
    QtTcpClient client;
    // Far below the 10000 ms the test waits, so the silent server's row sees the client's own
    // timeout and not the test's.
    client.setConnectTimeoutMs(1500);
    Recorder r(client);
    client.setTls({true, QString()});
    client.setRemoteHost(QStringLiteral("127.0.0.1"));
    client.setRemotePort(server.serverPort());
    client.Connect();
    QTRY_COMPARE_WITH_TIMEOUT(r.errors.size(), 1, kWaitMs);
    QCOMPARE(r.errors[0].first, number);
    QVERIFY2(r.errors[0].second.startsWith(description), qPrintable(r.errors[0].second));
    QVERIFY(!r.states.contains(7));
    QVERIFY(r.received.isEmpty());
    client.Close();
}

void TlsClientTest::startTlsUpgradesAndDropsPlainTextSentBeforeTheHandshake() {
    SSL_CTX* context = m_ca->serverContext(Kind::Good);
    // Guards `inject` and `injected`, the two steps of the handover: the test asks for the
    // plain-text line, and the server says when it has been delivered. One condition variable
    // serves both directions, as each side waits on its own flag.
    std::mutex mutex;
    std::condition_variable changed;
    bool inject = false;
    bool injected = false;
    ServerSide side;
    // An SMTP server with a man in the middle: after the reply to STARTTLS
    // comes a plain-text reply of the attacker's, meant to be read as the
    // server's first encrypted one.
    OneConnectionServer server([&](int fd) {
        ::send(fd, "220 ready\r\n", 11, MSG_NOSIGNAL);
        // Without the command there is nothing to upgrade: leaving here closes the connection and
        // the test fails at its next wait.
        if (!ReadPlainUntil(fd, "STARTTLS\r\n").endsWith("STARTTLS\r\n")) return;
        ::send(fd, "220 go ahead\r\n", 14, MSG_NOSIGNAL);
        std::unique_lock<std::mutex> lock(mutex);
        // The wait gives up the mutex while it sleeps. It looks at the flag first, so a request
        // made before this thread got here isn't lost.
        if (!changed.wait_for(lock, std::chrono::milliseconds(kWaitMs), [&] { return inject; }))
            return;
        ::send(fd, "250 injected\r\n", 14, MSG_NOSIGNAL);
        // Once acknowledged, the line lies in the client's receive buffer, so it is surely there
        // when the test calls startTls().
        WaitUntilTaken(fd);
        injected = true;
        changed.notify_all();
        // Released before the handshake: the test needs the mutex to return from its wait, and the
        // handshake needs the test's event loop to run again.
        lock.unlock();
        SSL* ssl = SSL_new(context);
        SSL_set_fd(ssl, fd);
        if (SSL_accept(ssl) == 1) {
            side.handshook = true;
            side.received = ReadUntil(ssl, "\r\n");
            SSL_write(ssl, "250 ok\r\n", 8);
            SSL_shutdown(ssl);
        }
        SSL_free(ssl);
    });
    QVERIFY(server.port() != 0);

    QtTcpClient client;
    Recorder r(client);
    client.setRemoteHost(QStringLiteral("127.0.0.1"));
    client.setRemotePort(server.port());
    client.Connect();
    // Connected without setTls(), so the greeting arrives in plain text.
    QTRY_COMPARE_WITH_TIMEOUT(r.received, QByteArray("220 ready\r\n"), kWaitMs);
    client.SendData("STARTTLS\r\n");
    QTRY_COMPARE_WITH_TIMEOUT(r.received, QByteArray("220 ready\r\n220 go ahead\r\n"), kWaitMs);
    // Emptied so that the last comparison would show the injected line if the client delivered it.
    r.received.clear();
    {
        // No event runs meanwhile: the injected reply waits in the kernel.
        std::unique_lock<std::mutex> lock(mutex);
        inject = true;
        changed.notify_all();
        QVERIFY(
            changed.wait_for(lock, std::chrono::milliseconds(kWaitMs), [&] { return injected; }));
    }
    // The connection was made to the address, but the certificate is asked for by this name; the
    // Good one covers both.
    client.startTls(QStringLiteral("localhost"));
    client.SendData("EHLO client.example\r\n");
    // The upgrade takes place within the standing connection: the state stays at 7 instead of
    // going through a new connect.
    QCOMPARE(int(client.State()), 7);
    QTRY_COMPARE_WITH_TIMEOUT(int(client.State()), 8, kWaitMs);
    QVERIFY2(r.errors.isEmpty(), qPrintable(r.errors.value(0).second));
    // Just the encrypted reply: the injected line was dropped, and the check above shows that this
    // raised no error.
    QCOMPARE(r.received, QByteArray("250 ok\r\n"));
    QVERIFY(!client.peerCertificate().isNull());
    QCOMPARE(client.peerCertificate().subject, QStringLiteral("CN=localhost"));
    server.wait();
    SSL_CTX_free(context);
    QVERIFY(side.handshook);
    // Sent right after startTls() and read by the server after decryption, so it waited for the
    // handshake and didn't leave as plain text.
    QCOMPARE(side.received, QByteArray("EHLO client.example\r\n"));
    client.Close();
}

// Runs with an event loop but no graphical application, so no display is needed.
QTEST_GUILESS_MAIN(TlsClientTest)
#include "test_tls_client.moc"
