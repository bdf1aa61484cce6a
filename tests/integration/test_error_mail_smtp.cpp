#include <QtTest>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <csignal>
#include <memory>

#include "alarm/error_mail.h"
#include "platform/qt/qt_tcp_client.h"
#include "platform/qt/qt_timer.h"
#include "support/free_port.h"
#include "support/main_form_fixture.h"

using namespace korvex;
using namespace korvex::test;

namespace {

const QString kStartLine = QStringLiteral("エラー情報をメールします(");
const QString kFailLine = QStringLiteral("メール送信に失敗しました(");
const QString kEndLine = QStringLiteral("メールの送信が終了しました(");

// aiosmtpd under Debian's own Python, in a folder of its own, on a port the
// system picks; it stores each message as <n>.json and each QUIT in quit.log.
class SmtpStore {
public:
    bool start(QString* why) {
        if (!m_folder.isValid()) {
            *why = QStringLiteral("no temporary folder");
            return false;
        }
        m_process.setProcessChannelMode(QProcess::SeparateChannels);
        m_process.setWorkingDirectory(m_folder.path());
        m_process.start(QStringLiteral("/usr/bin/python3"),
                        {QStringLiteral(KORVEX_SOURCE_DIR "/tests/integration/smtp_store.py"),
                         m_folder.path()});
        if (!m_process.waitForStarted(10000)) {
            *why = QStringLiteral("/usr/bin/python3 did not start: ") + m_process.errorString();
            return false;
        }
        QByteArray out;
        while (!out.contains('\n') && m_process.waitForReadyRead(10000)) {
            out += m_process.readAllStandardOutput();
        }
        if (!out.startsWith("PORT ")) {
            *why = QStringLiteral("the SMTP server did not come up: ") +
                   QString::fromUtf8(out + m_process.readAllStandardError());
            return false;
        }
        port = out.mid(5).trimmed().toUShort();
        return port != 0;
    }

    ~SmtpStore() {
        const qint64 pid = m_process.processId();
        if (pid <= 0) return;
        ::kill(pid_t(pid), SIGTERM);
        if (!m_process.waitForFinished(5000)) {
            ::kill(pid_t(pid), SIGKILL);
            m_process.waitForFinished(5000);
        }
    }

    QString file(const QString& name) const { return m_folder.filePath(name); }
    int quitCount() const {
        QFile log(file(QStringLiteral("quit.log")));
        if (!log.open(QIODevice::ReadOnly)) return 0;
        return int(log.readAll().count("QUIT\n"));
    }

    quint16 port = 0;

private:
    QTemporaryDir m_folder;
    QProcess m_process;
};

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

// The main window with the real mail socket and step timer; everything else
// stays fake.
struct RealMailFixture {
    RealMailFixture()
        : f(nullptr, [this](MainFormControls& c, MainFormServices&) {
              c.Winsock2 = &winsock2;
              c.Timer3 = &timer3;
          }) {}

    QtTcpClient winsock2;
    QtTimer timer3;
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
        f.form->mail().SendErrorMail(alarm);
        QCOMPARE(m.timer3.interval(), 500);

        QTRY_VERIFY2_WITH_TIMEOUT(
            m.timer3.interval() == 0,
            qPrintable(
                QStringLiteral("mail %1 stalled at step %2").arg(n).arg(f.form->mail().smtpStep)),
            15000);
        QCOMPARE(f.form->mail().smtpStep, qint16(6));
        QCOMPARE(m.winsock2.State(), 0);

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
    const quint16 port = FreeLoopbackPort();
    QVERIFY(port != 0);
    RealMailFixture m;
    MainFormFixture& f = m.f;
    f.putMailSettings("127.0.0.1", QByteArray::number(port));
    f.form->mail().SendErrorMail(QStringLiteral("Server Error : (1) 11001Host not found"));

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
    QCOMPARE(m.winsock2.State(), 0);
}

void ErrorMailSmtpTest::storedMailReadsRightInAStandardMailParser_data() {
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("alarm");
    QTest::addColumn<QStringList>("notes");
    QTest::addColumn<QString>("body");  // as the parser gives it
    QTest::addColumn<QString>("contentType");
    QTest::addColumn<QString>("charset");  // empty: none given
    QTest::newRow("ASCII") << QStringLiteral("www.example")
                           << QStringLiteral("Server Error : (1) 10061Connection refused")
                           << QStringList()
                           << QStringLiteral("Server Error : (1) 10061Connection refused\r\n\r\n")
                           << QStringLiteral("text/plain") << QString();
    QTest::newRow("Japanese")
        << QStringLiteral("社内ウェブサーバ")
        << QStringLiteral("Server Error : (1) 10060Connection timed out")
        << QStringList(
               {QStringLiteral(
                    "警報中に起きた障害 2 件をまとめてお知らせします(2026/12/22 12:00:00 から)。"),
                QStringLiteral("2026/12/22 12:00:00 (1) 10061Connection refused")})
        << QStringLiteral(
               "Server Error : (1) 10060Connection timed out\r\n\r\n"
               "警報中に起きた障害 2 件をまとめてお知らせします(2026/12/22 12:00:00 から)。\r\n"
               "2026/12/22 12:00:00 (1) 10061Connection refused\r\n\r\n")
        << QStringLiteral("text/plain") << QStringLiteral("utf-8");
}

void ErrorMailSmtpTest::storedMailReadsRightInAStandardMailParser() {
    QFETCH(QString, host);
    QFETCH(QString, alarm);
    QFETCH(QStringList, notes);
    QFETCH(QString, body);
    QFETCH(QString, contentType);
    QFETCH(QString, charset);
    SmtpStore server;
    QString why;
    QVERIFY2(server.start(&why), qPrintable(why));
    RealMailFixture m;
    MainFormFixture& f = m.f;
    f.putMailSettings("127.0.0.1", QByteArray::number(server.port), "ops@example", "root@example");
    f.hostName.setText(host);
    f.form->mail().SendErrorMail(alarm, notes);
    QTRY_VERIFY_WITH_TIMEOUT(m.timer3.interval() == 0, 15000);
    QCOMPARE(f.form->mail().smtpStep, qint16(6));
    const QString stored = server.file(QStringLiteral("1.json"));
    QTRY_VERIFY2_WITH_TIMEOUT(QFile::exists(stored), "the server stored no message", 5000);

    const QJsonObject parsed = ParsedByPython(stored, &why);
    QVERIFY2(!parsed.isEmpty(), qPrintable(why));
    QCOMPARE(parsed.value(QStringLiteral("defects")).toArray(), QJsonArray());
    QCOMPARE(parsed.value(QStringLiteral("from")).toString(), QStringLiteral("root@example"));
    QCOMPARE(parsed.value(QStringLiteral("to")).toString(), QStringLiteral("ops@example"));
    QCOMPARE(parsed.value(QStringLiteral("subject")).toString(),
             host + QStringLiteral(" Web Server Error"));
    QCOMPARE(parsed.value(QStringLiteral("date")).toString(),
             QStringLiteral("2026-12-22T12:00:00+09:00"));
    QVERIFY2(parsed.value(QStringLiteral("message_id")).toString().endsWith(u"@example>"),
             qPrintable(parsed.value(QStringLiteral("message_id")).toString()));
    QCOMPARE(parsed.value(QStringLiteral("content_type")).toString(), contentType);
    QCOMPARE(parsed.value(QStringLiteral("charset")).toString(), charset);
    QCOMPARE(parsed.value(QStringLiteral("body")).toString(), body);
}

QTEST_GUILESS_MAIN(ErrorMailSmtpTest)
#include "test_error_mail_smtp.moc"
