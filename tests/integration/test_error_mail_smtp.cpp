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
            "\r\n" +
            alarm.toUtf8() + "\r\n\r\n";
        QCOMPARE(data, expected);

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

QTEST_GUILESS_MAIN(ErrorMailSmtpTest)
#include "test_error_mail_smtp.moc"
