#include <QtTest>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <ctime>
#include <memory>

#include "alarm/error_mail.h"
#include "alarm/mail_format.h"
#include "platform/qt/qt_services.h"
#include "platform/qt/qt_tcp_client.h"
#include "platform/qt/sqlite_registry.h"
#include "settings/mod_reg.h"
#include "settings/settings_schema.h"
#include "support/free_port.h"
#include "support/main_form_fixture.h"
#include "support/observed_tcp_client.h"
#include "support/smtp_store.h"
#include "support/ticked_timer.h"

using namespace korvex;
using namespace korvex::test;

namespace {

const QString kStartLine = QStringLiteral("エラー情報をメールします(");
const QString kFailLine = QStringLiteral("メール送信に失敗しました(");
const QString kEndLine = QStringLiteral("メールの送信が終了しました(");

// The stored data with the unique left part of its Message-ID shown as "id".
QByteArray WithPlainMessageId(QByteArray data) {
    static const QRegularExpression id(
        QStringLiteral("\r\nMessage-ID: <[0-9]+\\.[0-9]+\\.[0-9a-f]{16}@"));
    return QString::fromUtf8(data).replace(id, QStringLiteral("\r\nMessage-ID: <id@")).toUtf8();
}

// What Python's mail parser reads from a stored message (parse_mail.py).
QJsonObject ParsedByPython(const QString& stored, QString* why) {
    QProcess parser;
    parser.start(QStringLiteral("/usr/bin/python3"),
                 {QStringLiteral(KORVEX_SOURCE_DIR "/tests/integration/parse_mail.py"), stored});
    if (!parser.waitForFinished(10000) || parser.exitCode() != 0) {
        *why = QStringLiteral("the parser failed: ") +
               QString::fromUtf8(parser.readAllStandardError());
        return {};
    }
    return QJsonDocument::fromJson(parser.readAllStandardOutput()).object();
}

// The command lines a server was sent, as it splits them (at each LF, a CR
// before it dropped), the message data left out: from a DATA to its lone dot.
QList<QByteArray> commandsIn(const QByteArray& received) {
    QList<QByteArray> commands;
    bool inData = false;
    QList<QByteArray> lines = received.split('\n');
    lines.removeLast();  // after the last LF: no line yet
    for (QByteArray line : lines) {
        if (line.endsWith('\r')) line.chop(1);
        if (inData) {
            inData = line != ".";
            continue;
        }
        commands << line;
        inData = line.toUpper() == "DATA";
    }
    return commands;
}

// The main window with the real mail socket; everything else stays fake.
// The step timer ticks once the program has handled each of the socket's
// events, as a tick soon after it would: how often it ticks while nothing
// comes is the dialogue's own, held in virtual time by its unit test.
struct RealMailFixture {
    RealMailFixture() : f({.real = {.mailTimer = &timer3, .mailSocket = &winsock2}}) {
        winsock2.afterEvent = [this] { timer3.tickSoon(); };
    }

    ObservedTcpClient winsock2;
    TickedTimer timer3;
    MainFormFixture f;
};

// The same, reading its settings from a store file of its own.
struct StoredMailFixture {
    StoredMailFixture()
        : store(folder.filePath(QStringLiteral("registry.db"))),
          f({.store = &store, .real = {.mailTimer = &timer3, .mailSocket = &winsock2}}) {
        winsock2.afterEvent = [this] { timer3.tickSoon(); };
    }
    void put(const QString& name, const QByteArray& value) {
        Mod_reg(store).setStringValue(settings::kSettingsKey, name, QString::fromUtf8(value));
    }

    QTemporaryDir folder;
    SqliteRegistry store;
    ObservedTcpClient winsock2;
    TickedTimer timer3;
    MainFormFixture f;
};

// An SMTP peer of the test's own on a loopback port, playing a script: its
// greeting, a reply per command, and where it closes its side. A reply key
// is the command's verb, "END" for the dot that ends the data and "EMPTY" for
// an empty command line; "GREETING" as the closing point closes right after
// the greeting. Counts are those of the latest connection.
class SmtpPeer : public QObject {
public:
    struct Script {
        QByteArray greeting = "220 mail.test ESMTP\r\n";
        QHash<QByteArray, QByteArray> replies = {
            {"HELO", "250 mail.test\r\n"},
            {"MAIL", "250 2.1.0 Ok\r\n"},
            {"RCPT", "250 2.1.5 Ok\r\n"},
            {"DATA", "354 End data with <CR><LF>.<CR><LF>\r\n"},
            {"END", "250 2.0.0 Ok: queued\r\n"},
            {"EMPTY", "500 5.5.2 Error: bad syntax\r\n"},
            {"QUIT", "221 2.0.0 Bye\r\n"},
        };
        QByteArray closeAfter;
    };

    bool listen() {
        connect(&m_server, &QTcpServer::newConnection, this, &SmtpPeer::accept);
        return m_server.listen(QHostAddress::LocalHost);
    }
    quint16 port() const { return m_server.serverPort(); }
    // Writes on the latest connection, at the test's word.
    void say(const QByteArray& bytes) {
        if (m_current) write(m_current, bytes);
    }

    Script script;
    int connections = 0;
    int open = 0;
    qint64 written = 0;
    qint64 received = 0;
    bool closed = false;  // by this side
    QList<QByteArray> keys;
    QByteArray message;  // the data of the latest mail, up to its dot

private:
    void accept() {
        while (QTcpSocket* socket = m_server.nextPendingConnection()) {
            ++connections;
            ++open;
            m_current = socket;
            written = received = 0;
            closed = m_inData = false;
            keys.clear();
            m_line.clear();
            connect(socket, &QTcpSocket::readyRead, this, [this, socket] { take(socket); });
            connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
                --open;
                socket->deleteLater();
            });
            write(socket, script.greeting);
            if (script.closeAfter == "GREETING") closeSide(socket);
        }
    }

    void take(QTcpSocket* socket) {
        const QByteArray bytes = socket->readAll();
        if (socket != m_current) return;
        received += bytes.size();
        m_line += bytes;
        qsizetype end;
        while (!closed && (end = m_line.indexOf("\r\n")) >= 0) {
            const QByteArray line = m_line.left(end);
            m_line.remove(0, end + 2);
            QByteArray key;
            if (m_inData) {
                if (line != ".") {
                    message += line + "\r\n";
                    continue;
                }
                m_inData = false;
                key = "END";
            } else if (line.isEmpty()) {
                key = "EMPTY";
            } else {
                key = line.split(' ').first().split(':').first().toUpper();
            }
            keys << key;
            const QByteArray reply = script.replies.value(key);
            if (key == "DATA" && reply.startsWith("354")) {
                m_inData = true;
                message.clear();
            }
            write(socket, reply);
            if (script.closeAfter == key) closeSide(socket);
        }
    }

    // Counted as the client hands it over, decoded and back in UTF-8: an
    // invalid byte reaches it as U+FFFD, three bytes.
    void write(QTcpSocket* socket, const QByteArray& bytes) {
        written += bytes.size();
        socket->write(bytes);
    }
    // An orderly close: what was written goes out first, then the FIN.
    void closeSide(QTcpSocket* socket) {
        closed = true;
        socket->disconnectFromHost();
    }

    QTcpServer m_server;
    QPointer<QTcpSocket> m_current;
    QByteArray m_line;
    bool m_inData = false;
};

// The main window with the real mail socket, counted, and a step timer ticked
// by hand once the connection has settled.
struct SettledMailFixture {
    SettledMailFixture() : f({.real = {.mailTimer = &timer3, .mailSocket = &winsock2}}) {}

    // Settled: the attempt is over, every byte each side wrote has been taken
    // by the other, and a close by the peer has reached the client.
    bool settled(const SmtpPeer& peer) const {
        const SocketState state = winsock2.State();
        if (state >= SocketState::Resolving && state <= SocketState::Connecting) return false;
        if (state == SocketState::Connected || state == SocketState::PeerClosing) {
            if (peer.connections == 0 || winsock2.sent != peer.received ||
                winsock2.received != peer.written) {
                return false;
            }
        }
        return !peer.closed || state != SocketState::Connected;
    }

    // Ticks `n` times, each once the connection has settled; false when it
    // did not settle within a few seconds.
    bool tickSettled(const SmtpPeer& peer, int n, const std::function<bool()>& done = {}) {
        for (int i = 0; i < n && !(done && done()); ++i) {
            QElapsedTimer clock;
            clock.start();
            while (!settled(peer)) {
                if (clock.elapsed() > 5000) return false;
                QCoreApplication::processEvents(
                    QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
            }
            // Whatever is queued for the handlers has run.
            QCoreApplication::processEvents();
            timer3.tick();
        }
        return true;
    }

    ObservedTcpClient winsock2;
    TickedTimer timer3;
    MainFormFixture f;
};

}  // namespace

class ErrorMailSmtpTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void mailReachesTheServerAsConfiguredAndTheDialogueEnds();
    void refusedMailPortGivesTheErrorLineAndStopsTheTimer();
    void storedMailReadsRightInAStandardMailParser_data();
    void storedMailReadsRightInAStandardMailParser();
    void misbehavingServerEndsTheDialogueWithItsLine_data();
    void misbehavingServerEndsTheDialogueWithItsLine();
    void replyCutBetweenReadsEndsTheDialogue();
    void megabyteReplyStillEndsTheDialogue_data();
    void megabyteReplyStillEndsTheDialogue();
    void hostileSettingsGiveTheServerOnlyTheDialoguesOwnCommands_data();
    void hostileSettingsGiveTheServerOnlyTheDialoguesOwnCommands();
    void systemClockGivesTheDateFieldTheLocalOffset_data();
    void systemClockGivesTheDateFieldTheLocalOffset();
};

void ErrorMailSmtpTest::mailReachesTheServerAsConfiguredAndTheDialogueEnds() {
    SmtpStore server;
    QString why;
    QVERIFY2(server.start(&why), qPrintable(why));

    RealMailFixture m;
    MainFormFixture& f = m.f;
    f.putMailSettings("127.0.0.1", QByteArray::number(server.port), "ops@example", "root@example");
    f.hostName.setText(QStringLiteral("www.example"));
    f.ErrMsgWin.setCaption(QStringLiteral("(1) 10061Connection is forcefully rejected"));

    // Several mails in a row: how the server's answers fall into chunks
    // differs from run to run, and every one of them must end the dialogue.
    for (int n = 1; n <= 3; ++n) {
        const QString alarm =
            QStringLiteral("Server Error : (1) 10061Connection is forcefully rejected #%1").arg(n);
        f.monitorWin.setText(QString());
        f.form->mail().sendErrorMail(alarm);
        QCOMPARE(m.timer3.interval(), 500);

        QTRY_VERIFY2_WITH_TIMEOUT(
            m.timer3.interval() == 0,
            qPrintable(
                QStringLiteral("mail %1 stalled after %2").arg(n).arg(f.monitorLines().join(u'|'))),
            15000);
        QVERIFY(f.monitorLines().last().startsWith(kEndLine));
        QCOMPARE(m.winsock2.State(), SocketState::Closed);

        const QStringList lines = f.monitorLines();
        QCOMPARE(lines.size(), 3);
        QVERIFY2(lines[0].startsWith(kStartLine), qPrintable(lines[0]));
        QCOMPARE(lines[1], QStringLiteral("HOST:127.0.0.1 PORT:%1").arg(server.port));
        QVERIFY2(lines[2].startsWith(kEndLine), qPrintable(lines[2]));

        const QString stored = server.file(QStringLiteral("%1.json").arg(n));
        QTRY_VERIFY2_WITH_TIMEOUT(QFile::exists(stored), "the server stored no message", 5000);
        QFile file(stored);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QJsonObject record = QJsonDocument::fromJson(file.readAll()).object();
        QCOMPARE(record.value(QStringLiteral("helo")).toString(), QStringLiteral("127.0.0.1"));
        QCOMPARE(record.value(QStringLiteral("mail_from")).toString(),
                 QStringLiteral("root@example"));
        QCOMPARE(record.value(QStringLiteral("rcpt_tos")).toArray(),
                 QJsonArray({QStringLiteral("ops@example")}));
        const QByteArray data =
            QByteArray::fromBase64(record.value(QStringLiteral("data")).toString().toLatin1());
        const QByteArray expected =
            "Subject: www.example Web Server Error\r\n"
            "From: root@example\r\n"
            "To: ops@example\r\n"
            "X-Mailer: Korvex Checker/0.32\r\n"
            "Date: Tue, 22 Dec 2026 12:00:00 +0900\r\n"
            "Message-ID: <id@example>\r\n"
            "\r\n" +
            alarm.toUtf8() + "\r\n\r\n";
        QCOMPARE(WithPlainMessageId(data), expected);

        // The server read QUIT before the socket closed.
        QTRY_COMPARE_WITH_TIMEOUT(server.quitCount(), n, 5000);
    }
    QCOMPARE(f.ErrMsgWin.caption(), QStringLiteral("(1) 10061Connection is forcefully rejected"));
    QVERIFY(!QFile::exists(server.file(QStringLiteral("4.json"))));
}

void ErrorMailSmtpTest::refusedMailPortGivesTheErrorLineAndStopsTheTimer() {
    const HeldPort refused;
    const quint16 port = refused.port();
    QVERIFY(port != 0);
    RealMailFixture m;
    MainFormFixture& f = m.f;
    f.putMailSettings("127.0.0.1", QByteArray::number(port));
    f.form->mail().sendErrorMail(QStringLiteral("Server Error : (1) 11001Host not found"));

    QTRY_VERIFY_WITH_TIMEOUT(f.ErrMsgWin.caption().startsWith(QStringLiteral("(2) ")), 10000);
    QVERIFY2(f.ErrMsgWin.caption().startsWith(QStringLiteral("(2) 10061")),
             qPrintable(f.ErrMsgWin.caption()));
    QVERIFY(f.ErrMsgWin.caption().size() > QStringLiteral("(2) 10061").size());
    const QStringList lines = f.monitorLines();
    QCOMPARE(lines.size(), 3);
    QVERIFY(lines[0].startsWith(kStartLine));
    QCOMPARE(lines[1], QStringLiteral("HOST:127.0.0.1 PORT:%1").arg(port));
    QVERIFY2(lines[2].startsWith(kFailLine), qPrintable(lines[2]));
    QTRY_COMPARE_WITH_TIMEOUT(m.timer3.interval(), 0, 2000);
    QCOMPARE(m.winsock2.State(), SocketState::Closed);
}

void ErrorMailSmtpTest::storedMailReadsRightInAStandardMailParser_data() {
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("alarm");
    QTest::addColumn<QStringList>("notes");
    QTest::addColumn<QString>("body");  // as the parser gives it
    QTest::addColumn<QString>("contentType");
    QTest::addColumn<QString>("charset");  // empty: none given
    QTest::addColumn<QString>("subject");
    QTest::addColumn<QStringList>("fields");  // the header's field names in order

    const QStringList ascii = {"Subject", "From", "To", "X-Mailer", "Date", "Message-ID"};
    const QStringList mime =
        ascii + QStringList{"MIME-Version", "Content-Type", "Content-Transfer-Encoding"};
    const QString refused = QStringLiteral("Server Error : (1) 10061Connection refused");
    QTest::newRow("ASCII") << QStringLiteral("www.example") << refused << QStringList()
                           << refused + QStringLiteral("\r\n\r\n") << QStringLiteral("text/plain")
                           << QString() << QStringLiteral("www.example Web Server Error") << ascii;
    QTest::newRow("line break in the host name")
        << QStringLiteral("www\r\nBcc: spy@example") << refused << QStringList()
        << refused + QStringLiteral("\r\n\r\n") << QStringLiteral("text/plain") << QString()
        << QStringLiteral("www  Bcc: spy@example Web Server Error") << ascii;
    // A whole second mail typed into the host name: one mail still, one QUIT.
    const QString dialogue = QStringLiteral(
        "www\r\n.\r\nMAIL FROM:<spy@example>\r\nRCPT TO:<spy@example>\r\nDATA\r\n"
        "Subject: injected\r\n\r\nx\r\n.\r\nQUIT");
    QTest::newRow("an SMTP dialogue in the host name")
        << dialogue << refused << QStringList() << refused + QStringLiteral("\r\n\r\n")
        << QStringLiteral("text/plain") << QString()
        << QString(dialogue).replace(u'\r', u' ').replace(u'\n', u' ') +
               QStringLiteral(" Web Server Error")
        << ascii;
    // A follow-up alarm's mail, for a Japanese host name.
    const QStringList notes = {
        QStringLiteral(
            "警報中に起きた障害 1 件をまとめてお知らせします(2026/12/22 12:00:10 から)。"),
        QStringLiteral("2026/12/22 12:00:00 からの障害 全 2 件:"),
        QStringLiteral("2026/12/22 12:00:00 (1) 10061Connection refused"),
        QStringLiteral("2026/12/22 12:00:10 (1) 10060Connection timed out")};
    QTest::newRow("Japanese") << QStringLiteral("社内ウェブサーバ")
                              << QStringLiteral("Server Error : (1) 10060Connection timed out")
                              << notes
                              << QStringLiteral(
                                     "Server Error : (1) 10060Connection timed out\r\n\r\n") +
                                     notes.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n\r\n")
                              << QStringLiteral("text/plain") << QStringLiteral("utf-8")
                              << QStringLiteral("社内ウェブサーバ Web Server Error") << mime;
}

void ErrorMailSmtpTest::storedMailReadsRightInAStandardMailParser() {
    QFETCH(QString, host);
    QFETCH(QString, alarm);
    QFETCH(QStringList, notes);
    QFETCH(QString, body);
    QFETCH(QString, contentType);
    QFETCH(QString, charset);
    QFETCH(QString, subject);
    QFETCH(QStringList, fields);
    SmtpStore server;
    QString why;
    QVERIFY2(server.start(&why), qPrintable(why));
    RealMailFixture m;
    MainFormFixture& f = m.f;
    f.putMailSettings("127.0.0.1", QByteArray::number(server.port), "ops@example", "root@example");
    f.hostName.setText(host);
    f.form->mail().sendErrorMail(alarm, notes);
    QTRY_VERIFY_WITH_TIMEOUT(m.timer3.interval() == 0, 15000);
    QVERIFY(f.monitorLines().last().startsWith(kEndLine));
    const QString stored = server.file(QStringLiteral("1.json"));
    QTRY_VERIFY2_WITH_TIMEOUT(QFile::exists(stored), "the server stored no message", 5000);

    const QJsonObject parsed = ParsedByPython(stored, &why);
    QVERIFY2(!parsed.isEmpty(), qPrintable(why));
    QCOMPARE(parsed.value(QStringLiteral("defects")).toArray(), QJsonArray());
    QCOMPARE(parsed.value(QStringLiteral("from")).toString(), QStringLiteral("root@example"));
    QCOMPARE(parsed.value(QStringLiteral("to")).toString(), QStringLiteral("ops@example"));
    QCOMPARE(parsed.value(QStringLiteral("subject")).toString(), subject);
    QCOMPARE(parsed.value(QStringLiteral("fields")).toVariant().toStringList(), fields);
    QCOMPARE(parsed.value(QStringLiteral("date")).toString(),
             QStringLiteral("2026-12-22T12:00:00+09:00"));
    QVERIFY2(parsed.value(QStringLiteral("message_id")).toString().endsWith(u"@example>"),
             qPrintable(parsed.value(QStringLiteral("message_id")).toString()));
    QCOMPARE(parsed.value(QStringLiteral("content_type")).toString(), contentType);
    QCOMPARE(parsed.value(QStringLiteral("charset")).toString(), charset);
    QCOMPARE(parsed.value(QStringLiteral("body")).toString(), body);
    // Nothing of the window's texts went to the server as a command.
    QVERIFY2(!QFile::exists(server.file(QStringLiteral("2.json"))), "a second mail was stored");
    QTRY_COMPARE_WITH_TIMEOUT(server.quitCount(), 1, 5000);
}

void ErrorMailSmtpTest::misbehavingServerEndsTheDialogueWithItsLine_data() {
    QTest::addColumn<QByteArray>("greeting");
    QTest::addColumn<QByteArray>("key");    // whose reply is replaced ("" none)
    QTest::addColumn<QByteArray>("reply");  // "" none at all
    QTest::addColumn<QByteArray>("closeAfter");
    QTest::addColumn<QList<QByteArray>>("keys");  // what the server read
    QTest::addColumn<QString>("errorLine");       // empty: the mail went out
    QTest::addColumn<bool>("endProgram");         // ended before the dialogue's bound

    using Keys = QList<QByteArray>;
    const QByteArray greeting = "220 mail.test ESMTP\r\n";
    const Keys toRcpt = {"HELO", "MAIL", "RCPT"};
    const Keys whole = {"HELO", "MAIL", "RCPT", "DATA", "END", "EMPTY", "QUIT"};
    const QString noEnd = QStringLiteral("(2) 10060Mail server did not finish the dialogue");
    QTest::newRow("greeting with continuation lines")
        << QByteArray("220-mail.test ESMTP\r\n220-no UCE\r\n220 ready\r\n") << QByteArray()
        << QByteArray() << QByteArray() << whole << QString() << false;
    // Bytes no mail server sends: invalid UTF-8, a NUL, control characters.
    QTest::newRow("garbage greeting")
        << QByteArray("\xff\xfe\x00\x01 \x1b[2J garbage\r\n", 19) << QByteArray() << QByteArray()
        << QByteArray() << Keys({"QUIT"}) << noEnd << false;
    QTest::newRow("greeting of a megabyte without a blank")
        << QByteArray(1 << 20, 'x') + "\r\n"
        << QByteArray() << QByteArray() << QByteArray() << Keys({"QUIT"}) << noEnd << false;
    QTest::newRow("never answers") << QByteArray() << QByteArray() << QByteArray() << QByteArray()
                                   << Keys({"QUIT"}) << noEnd << false;
    QTest::newRow("never answers the recipient")
        << greeting << QByteArray("RCPT") << QByteArray() << QByteArray() << toRcpt + Keys{"QUIT"}
        << noEnd << false;
    QTest::newRow("never answers the recipient, until the program ends")
        << greeting << QByteArray("RCPT") << QByteArray() << QByteArray() << toRcpt << QString()
        << true;
    QTest::newRow("dropped after the greeting")
        << greeting << QByteArray() << QByteArray() << QByteArray("GREETING") << Keys() << noEnd
        << false;
    QTest::newRow("dropped after the greeting, until the program ends")
        << greeting << QByteArray() << QByteArray() << QByteArray("GREETING") << Keys() << QString()
        << true;
    // The first reply after the data is the data's, whatever it stood for.
    QTest::newRow("dropped after the data, before its answer")
        << greeting << QByteArray("END") << QByteArray() << QByteArray("EMPTY")
        << Keys({"HELO", "MAIL", "RCPT", "DATA", "END", "EMPTY"})
        << QStringLiteral("(2) 500 5.5.2 Error: bad syntax") << false;
    QTest::newRow("421 greeting, then closed")
        << QByteArray("421 4.3.2 mail.test Service not available\r\n") << QByteArray()
        << QByteArray() << QByteArray("GREETING") << Keys()
        << QStringLiteral("(2) 421 4.3.2 mail.test Service not available") << false;
    QTest::newRow("421 to HELO, then closed")
        << greeting << QByteArray("HELO")
        << QByteArray("421 4.7.0 mail.test Too many connections\r\n") << QByteArray("HELO")
        << Keys({"HELO"}) << QStringLiteral("(2) 421 4.7.0 mail.test Too many connections")
        << false;
    QTest::newRow("530 to MAIL: TLS first")
        << greeting << QByteArray("MAIL")
        << QByteArray("530 5.7.0 Must issue a STARTTLS command first\r\n") << QByteArray()
        << Keys({"HELO", "MAIL", "QUIT"})
        << QStringLiteral("(2) 530 5.7.0 Must issue a STARTTLS command first") << false;
    QTest::newRow("550 to the recipient")
        << greeting << QByteArray("RCPT")
        << QByteArray("550 5.1.1 <ops@example>: Recipient address rejected\r\n") << QByteArray()
        << toRcpt + Keys{"QUIT"}
        << QStringLiteral("(2) 550 5.1.1 <ops@example>: Recipient address rejected") << false;
    QTest::newRow("554 to the data: relay denied")
        << greeting << QByteArray("END") << QByteArray("554 5.7.1 Relay access denied\r\n")
        << QByteArray() << Keys({"HELO", "MAIL", "RCPT", "DATA", "END", "EMPTY", "QUIT"})
        << QStringLiteral("(2) 554 5.7.1 Relay access denied") << false;
}

void ErrorMailSmtpTest::misbehavingServerEndsTheDialogueWithItsLine() {
    QFETCH(QByteArray, greeting);
    QFETCH(QByteArray, key);
    QFETCH(QByteArray, reply);
    QFETCH(QByteArray, closeAfter);
    QFETCH(QList<QByteArray>, keys);
    QFETCH(QString, errorLine);
    QFETCH(bool, endProgram);

    SmtpPeer peer;
    QVERIFY(peer.listen());
    peer.script.greeting = greeting;
    if (!key.isEmpty()) peer.script.replies[key] = reply;
    peer.script.closeAfter = closeAfter;
    SettledMailFixture m;
    MainFormFixture& f = m.f;
    const QString webError = QStringLiteral("(1) 10061Connection is forcefully rejected");
    f.ErrMsgWin.setCaption(webError);
    f.putMailSettings("127.0.0.1", QByteArray::number(peer.port()), "ops@example", "root@example");
    f.form->mail().sendErrorMail(QStringLiteral("Server Error : ") + webError);

    // Well beyond the ticks a whole dialogue takes; then, on the window's
    // clock, the dialogue's bound.
    QVERIFY2(m.tickSettled(peer, 12, [&] { return m.timer3.interval() == 0; }),
             "the connection did not settle");
    const QStringList lines = f.monitorLines();
    QVERIFY2(lines[0].startsWith(kStartLine), qPrintable(lines[0]));
    QCOMPARE(lines[1], QStringLiteral("HOST:127.0.0.1 PORT:%1").arg(peer.port()));
    if (endProgram) {
        QCOMPARE(peer.keys, keys);
        QCOMPARE(lines.size(), 2);
        f.EndBot.click();
        QVERIFY(f.processEnd.ended);
        QCOMPARE(m.winsock2.State(), SocketState::Closed);
        QTRY_COMPARE_WITH_TIMEOUT(peer.open, 0, 5000);
        QCOMPARE(f.monitorLines().mid(0, 2), lines);
        for (const QString& line : f.monitorLines()) {
            QVERIFY2(!line.startsWith(kFailLine) && !line.startsWith(kEndLine), qPrintable(line));
        }
        QCOMPARE(f.ErrMsgWin.caption(), webError);
        return;
    }
    if (m.timer3.interval() != 0) {
        f.loop.advance(60000);
        QVERIFY2(m.tickSettled(peer, 1), "the connection did not settle");
    }
    QCOMPARE(m.timer3.interval(), 0);
    QCOMPARE(m.winsock2.State(), SocketState::Closed);
    QCOMPARE(f.ErrMsgWin.caption(), errorLine.isEmpty() ? webError : errorLine);
    QVERIFY2(f.monitorLines().last().startsWith(errorLine.isEmpty() ? kEndLine : kFailLine),
             qPrintable(f.monitorLines().last()));
    QCOMPARE(f.monitorLines().size(), 3);
    // A QUIT goes out in the tick that closes the socket: the server reads
    // it before it sees the close.
    QTRY_COMPARE_WITH_TIMEOUT(peer.open, 0, 5000);
    QCOMPARE(peer.keys, keys);
    QCOMPARE(peer.connections, 1);

    // The next alarm's mail goes through.
    peer.script = SmtpPeer::Script();
    const QString second = QStringLiteral("Server Error : (1) 10060Connection timed out");
    f.form->mail().sendErrorMail(second);
    QVERIFY2(m.tickSettled(peer, 20, [&] { return m.timer3.interval() == 0; }),
             "the next dialogue did not settle");
    QVERIFY(f.monitorLines().last().startsWith(kEndLine));
    QCOMPARE(peer.connections, 2);
    QTRY_COMPARE_WITH_TIMEOUT(peer.open, 0, 5000);
    QCOMPARE(peer.keys,
             QList<QByteArray>({"HELO", "MAIL", "RCPT", "DATA", "END", "EMPTY", "QUIT"}));
    QVERIFY2(peer.message.contains("\r\n\r\n" + second.toUtf8() + "\r\n"),
             peer.message.constData());
}

// The greeting's code in one read, its text in a later one, ticks between.
void ErrorMailSmtpTest::replyCutBetweenReadsEndsTheDialogue() {
    SmtpPeer peer;
    QVERIFY(peer.listen());
    peer.script.greeting = "220";
    SettledMailFixture m;
    MainFormFixture& f = m.f;
    f.putMailSettings("127.0.0.1", QByteArray::number(peer.port()), "ops@example", "root@example");
    f.form->mail().sendErrorMail(QStringLiteral("Server Error : (1) 10061Connection refused"));
    QVERIFY2(m.tickSettled(peer, 2), "the connection did not settle");
    QCOMPARE(m.winsock2.received, qint64(3));
    QCOMPARE(m.winsock2.sent, qint64(0));

    peer.say(" mail.test ESMTP ready\r\n");
    QVERIFY2(m.tickSettled(peer, 20, [&] { return m.timer3.interval() == 0; }),
             "the dialogue did not settle");
    QVERIFY(f.monitorLines().last().startsWith(kEndLine));
    QTRY_COMPARE_WITH_TIMEOUT(peer.open, 0, 5000);
    QCOMPARE(peer.keys,
             QList<QByteArray>({"HELO", "MAIL", "RCPT", "DATA", "END", "EMPTY", "QUIT"}));
}

void ErrorMailSmtpTest::megabyteReplyStillEndsTheDialogue_data() {
    QTest::addColumn<QByteArray>("key");  // whose reply is a megabyte long ("" the greeting)
    QTest::addColumn<QByteArray>("code");
    QTest::newRow("greeting") << QByteArray() << QByteArray("220");
    QTest::newRow("answer to HELO") << QByteArray("HELO") << QByteArray("250");
    QTest::newRow("answer to DATA") << QByteArray("DATA") << QByteArray("354");
    QTest::newRow("answer to the data's end") << QByteArray("END") << QByteArray("250");
}

// One reply line of a megabyte comes in many chunks: the reply is whole at
// its line end, its code that of its start, and no more of it is kept than a
// reply line may hold.
void ErrorMailSmtpTest::megabyteReplyStillEndsTheDialogue() {
    QFETCH(QByteArray, key);
    QFETCH(QByteArray, code);
    SmtpPeer peer;
    QVERIFY(peer.listen());
    const QByteArray reply = code + ' ' + QByteArray(1 << 20, 'x') + "\r\n";
    if (key.isEmpty()) {
        peer.script.greeting = reply;
    } else {
        peer.script.replies[key] = reply;
    }
    SettledMailFixture m;
    MainFormFixture& f = m.f;
    f.putMailSettings("127.0.0.1", QByteArray::number(peer.port()), "ops@example", "root@example");
    f.form->mail().sendErrorMail(QStringLiteral("Server Error : (1) 10061Connection refused"));

    QVERIFY2(m.tickSettled(peer, 20, [&] { return m.timer3.interval() == 0; }),
             "the connection did not settle");
    QCOMPARE(m.timer3.interval(), 0);
    QVERIFY(f.monitorLines().last().startsWith(kEndLine));
    QTRY_COMPARE_WITH_TIMEOUT(peer.open, 0, 5000);
    QCOMPARE(peer.keys,
             QList<QByteArray>({"HELO", "MAIL", "RCPT", "DATA", "END", "EMPTY", "QUIT"}));
    const QStringList lines = f.monitorLines();
    QCOMPARE(lines.size(), 3);
    QVERIFY2(lines[2].startsWith(kEndLine), qPrintable(lines[2]));
}

void ErrorMailSmtpTest::hostileSettingsGiveTheServerOnlyTheDialoguesOwnCommands_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("value");   // "PORT" stands for the server's port
    QTest::addColumn<QString>("errorLine");  // empty: the mail goes out as usual
    QTest::addColumn<int>("lineCount");      // the monitor's lines when refused

    const QString lineBreak = QStringLiteral("(2) 10022Line break in the mail settings");
    const QString badPort = QStringLiteral("(2) 10022Invalid mail port number");
    const QString tooLong = QStringLiteral("(2) 10022Mail address too long");
    const QByteArray megabyte(1 << 20, 'a');
    using namespace settings;
    QTest::newRow("CR LF in the server")
        << kSmtpServer << QByteArray("127.0.0.1\r\nRSET") << lineBreak << 2;
    QTest::newRow("CR LF in the port") << kSmtpPort << QByteArray("PORT\r\nRSET") << badPort << 1;
    QTest::newRow("CR LF in the recipient")
        << kMailTo << QByteArray("ops@example>\r\nRCPT TO:<spy@example") << lineBreak << 2;
    QTest::newRow("LF in the sender")
        << kMailFrom << QByteArray("root@example>\nRCPT TO:<spy@example") << lineBreak << 2;
    QTest::newRow("CR in the sender")
        << kMailFrom << QByteArray("root@example>\rRSET") << lineBreak << 2;
    // Looked up, and no name of that length can be: nothing goes out.
    QTest::newRow("megabyte server")
        << kSmtpServer << megabyte << QStringLiteral("(2) 11001Host not found") << 3;
    QTest::newRow("megabyte port") << kSmtpPort << QByteArray(1 << 20, '2') << badPort << 1;
    QTest::newRow("megabyte recipient") << kMailTo << megabyte + "@example" << tooLong << 2;
    QTest::newRow("megabyte sender") << kMailFrom << megabyte + "@example" << tooLong << 2;
    // The store's texts end at their first NUL, as the registry's do: what
    // follows it is never read, let alone sent.
    const auto bytes = []<std::size_t n>(const char(&text)[n]) { return QByteArray(text, n - 1); };
    QTest::newRow("NUL in the server, then a command")
        << kSmtpServer << bytes("127.0.0.1\0\r\nRSET") << QString() << 0;
    QTest::newRow("NUL in the port, then a command")
        << kSmtpPort << bytes("PORT\0\r\nRSET") << QString() << 0;
    QTest::newRow("NUL in the recipient, then a command")
        << kMailTo << bytes("ops@example\0>\r\nRCPT TO:<spy@example") << QString() << 0;
    QTest::newRow("NUL in the sender, then the data")
        << kMailFrom << bytes("root@example\0>\r\nDATA\r\nBcc: spy@example") << QString() << 0;
}

// Counted on the server's side: every byte it was sent, split into command
// lines as it splits them.
void ErrorMailSmtpTest::hostileSettingsGiveTheServerOnlyTheDialoguesOwnCommands() {
    QFETCH(QString, name);
    QFETCH(QByteArray, value);
    QFETCH(QString, errorLine);
    QFETCH(int, lineCount);
    SmtpStore server;
    QString why;
    QVERIFY2(server.start(&why), qPrintable(why));
    const QByteArray port = QByteArray::number(server.port);
    value.replace("PORT", port);

    StoredMailFixture m;
    MainFormFixture& f = m.f;
    m.put(settings::kSmtpServer, "127.0.0.1");
    m.put(settings::kSmtpPort, port);
    m.put(settings::kMailTo, "ops@example");
    m.put(settings::kMailFrom, "root@example");
    m.put(name, value);
    f.hostName.setText(QStringLiteral("www.example"));
    const QString webError = QStringLiteral("(1) 10061Connection refused");
    f.ErrMsgWin.setCaption(webError);
    f.form->mail().sendErrorMail(QStringLiteral("Server Error : ") + webError);

    if (!errorLine.isEmpty()) {
        // Refused before anything is connected, or by the lookup: the server
        // is sent nothing.
        QTRY_VERIFY_WITH_TIMEOUT(f.ErrMsgWin.caption() != webError, 10000);
        QCOMPARE(f.ErrMsgWin.caption(), errorLine);
        // The failure line, then why: the setting at fault, or the lookup's
        // HOST: line before it.
        const QStringList lines = f.monitorLines();
        QCOMPARE(lines.size(), lineCount);
        QVERIFY2(lines[lineCount == 3 ? 2 : 0].startsWith(kFailLine),
                 qPrintable(lines.join(QLatin1Char('|')).left(300)));
        if (lineCount == 3) QVERIFY(lines[1].startsWith(QStringLiteral("HOST:")));
        QTRY_COMPARE_WITH_TIMEOUT(m.timer3.interval(), 0, 5000);
        QCOMPARE(m.winsock2.State(), SocketState::Closed);
        QCOMPARE(server.received(), QByteArray());
        return;
    }

    QTRY_VERIFY_WITH_TIMEOUT(m.timer3.interval() == 0, 15000);
    QVERIFY(f.monitorLines().last().startsWith(kEndLine));
    QTRY_VERIFY_WITH_TIMEOUT(server.received().endsWith("QUIT\r\n"), 5000);
    QCOMPARE(commandsIn(server.received()),
             QList<QByteArray>({"HELO 127.0.0.1", "MAIL FROM:<root@example>",
                                "RCPT TO:<ops@example>", "DATA", "", "QUIT"}));
    const QString stored = server.file(QStringLiteral("1.json"));
    QTRY_VERIFY2_WITH_TIMEOUT(QFile::exists(stored), "the server stored no message", 5000);
    const QJsonObject parsed = ParsedByPython(stored, &why);
    QVERIFY2(!parsed.isEmpty(), qPrintable(why));
    QCOMPARE(parsed.value(QStringLiteral("fields")).toVariant().toStringList(),
             QStringList({"Subject", "From", "To", "X-Mailer", "Date", "Message-ID"}));
    QCOMPARE(parsed.value(QStringLiteral("from")).toString(), QStringLiteral("root@example"));
    QCOMPARE(parsed.value(QStringLiteral("to")).toString(), QStringLiteral("ops@example"));
    QCOMPARE(f.ErrMsgWin.caption(), webError);
}

void ErrorMailSmtpTest::systemClockGivesTheDateFieldTheLocalOffset_data() {
    QTest::addColumn<QByteArray>("zone");  // POSIX TZ, needing no zone files
    QTest::addColumn<int>("offset");
    QTest::addColumn<QString>("suffix");
    QTest::newRow("Japan") << QByteArray("JST-9") << 9 * 3600 << " +0900";
    QTest::newRow("UTC") << QByteArray("UTC0") << 0 << " +0000";
    QTest::newRow("behind, with minutes")
        << QByteArray("NST3:30") << -(3 * 3600 + 1800) << " -0330";
}

void ErrorMailSmtpTest::systemClockGivesTheDateFieldTheLocalOffset() {
    QFETCH(QByteArray, zone);
    QFETCH(int, offset);
    QFETCH(QString, suffix);
    const bool had = qEnvironmentVariableIsSet("TZ");
    const QByteArray before = qgetenv("TZ");
    qputenv("TZ", zone);
    ::tzset();
    const QDateTime now = SystemClock().currentDateTime();
    const QString date = mail_format::date(now);
    if (had) {
        qputenv("TZ", before);
    } else {
        qunsetenv("TZ");
    }
    ::tzset();
    QCOMPARE(now.offsetFromUtc(), offset);
    QVERIFY2(date.endsWith(suffix), qPrintable(date));
    QVERIFY2(qAbs(now.toSecsSinceEpoch() - QDateTime::currentSecsSinceEpoch()) < 60,
             "not the current time");
}

QTEST_GUILESS_MAIN(ErrorMailSmtpTest)
#include "test_error_mail_smtp.moc"
