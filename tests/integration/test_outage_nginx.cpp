#include <QApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QJsonObject>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/prctl.h>

#include <csignal>
#include <memory>

#include "platform/qt/desktop_notifier.h"
#include "platform/qt/qt_services.h"
#include "platform/qt/qt_tcp_client.h"
#include "platform/qt/qt_timer.h"
#include "support/dbus_session.h"
#include "support/dunst_server.h"
#include "support/main_form_fixture.h"
#include "support/nginx_server.h"
#include "support/smtp_store.h"
#include "support/tenfold_time.h"
#include "support/xvfb_display.h"

using namespace korvex;
using namespace korvex::test;

namespace {

constexpr int kWaitMs = 30000;
const QString kAcknowledge = QStringLiteral("確認しました（復旧まで通知しない）");

// The main window's logic on fake controls with the real check and mail
// sockets, yield, message boxes and desktop notices (to the test's own
// bus), in real time run tenfold: the series' 10 s tick every second, the
// pause between pop-ups one second, a minute of "alarm repeat" six seconds.
struct RealOutageWindow {
    explicit RealOutageWindow(const QDBusConnection& bus)
        : notifier(bus),
          f({.real = {.statePoll = &statePoll,
                      .statePollMs = 100,
                      .periodicTimer = &periodicTimer,
                      .mailTimer = &mailTimer,
                      .alarmWait = &alarmWait,
                      .checkSocket = &checkSocket,
                      .mailSocket = &mailSocket,
                      .clock = &clock,
                      .yield = &yield,
                      .messageBoxes = &boxes,
                      .notifier = &notifier}}) {}

    QtTimer statePoll;
    TenfoldTimer periodicTimer, mailTimer, alarmWait;
    QtTcpClient checkSocket, mailSocket;
    TenfoldClock clock;
    QtYield yield;
    QtMessageBoxes boxes;
    DesktopNotifier notifier;
    MainFormFixture f;
};

// When the line of the `n`th event that begins with `prefix` was written.
QDateTime stampOf(const MainFormFixture& f, const QString& prefix, qsizetype n) {
    qsizetype seen = 0;
    for (const QString& line : f.eventLog.lines) {
        if (!line.section(u' ', 3).startsWith(prefix)) continue;
        if (seen++ == n) return QDateTime::fromString(line.section(u' ', 0, 0), Qt::ISODateWithMs);
    }
    return {};
}

// How many failures the alarm lines stand for: one each, N for a follow-up's.
qsizetype FailuresAlarmed(const MainFormFixture& f) {
    qsizetype failures = 0;
    static const QRegularExpression followUp(QStringLiteral("^alarm failures=(\\d+) "));
    for (const QString& event : f.eventLog.events(QStringLiteral("alarm "))) {
        const QRegularExpressionMatch m = followUp.match(event);
        failures += m.hasMatch() ? m.captured(1).toLongLong() : 1;
    }
    return failures;
}

// The stored messages' raw text, in the order the server took them.
QStringList StoredMails(const SmtpStore& smtp) {
    QStringList mails;
    for (int n = 1; QFile::exists(smtp.file(QStringLiteral("%1.json").arg(n))); ++n)
        mails << QString::fromUtf8(smtp.message(n));
    return mails;
}

}  // namespace

enum class Answer { Ok, AcknowledgeFirst };
Q_DECLARE_METATYPE(Answer)

// A periodic series on a real nginx that goes down and comes back: one
// alarm at the outage's start, reminders as "alarm repeat" says, the
// acknowledgement silencing them, and the recovery told on the desktop's
// notification service (dunst on a bus of the test's own) and by mail to
// an SMTP server of the test's own, and in the event log.
class OutageNginxTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void serverDownAndBackIsOneOutageAlarmedAsSetAndItsRecoveryTold_data();
    void serverDownAndBackIsOneOutageAlarmedAsSetAndItsRecoveryTold();

private:
    // What dunst was handed, one map a notice: summary, urgency, body.
    QList<QMap<QString, QString>> notices() const;

    QTemporaryDir m_dir;
    XvfbDisplay m_x;  // dunst's own display
    QString m_config;
    QString m_records;
    std::unique_ptr<DbusSession> m_bus;
    DunstServer m_dunst;
};

void OutageNginxTest::initTestCase() {
    QVERIFY(m_dir.isValid());
    QVERIFY2(!QStandardPaths::findExecutable(QStringLiteral("dunst")).isEmpty(),
             "dunst is missing: run scripts/setup.sh");
    QString why;
    QVERIFY2(m_x.start(&why), qPrintable(why));
    // dunst runs the script for each notice it takes: one file a notice.
    m_records = m_dir.filePath(QStringLiteral("notices"));
    QVERIFY(QDir().mkpath(m_records));
    const QString script = m_dir.filePath(QStringLiteral("record.sh"));
    QFile s(script);
    QVERIFY(s.open(QIODevice::WriteOnly));
    s.write(QStringLiteral("#!/bin/sh\n"
                           "f=$(mktemp '%1/notice.XXXXXX')\n"
                           "{\n"
                           "  printf 'summary=%s\\n' \"$DUNST_SUMMARY\"\n"
                           "  printf 'urgency=%s\\n' \"$DUNST_URGENCY\"\n"
                           "  printf 'body=%s\\n' \"$DUNST_BODY\"\n"
                           "} > \"$f.part\" && mv \"$f.part\" \"$f.txt\" && rm -f \"$f\"\n")
                .arg(m_records)
                .toUtf8());
    s.close();
    QVERIFY(s.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    m_config = m_dir.filePath(QStringLiteral("dunstrc"));
    QVERIFY(DunstServer::writeRecordingConfig(m_config, script));
}

void OutageNginxTest::init() {
    for (const QString& name : QDir(m_records).entryList(QDir::Files))
        QFile::remove(QDir(m_records).filePath(name));
    m_bus = std::make_unique<DbusSession>();
    QString why;
    QVERIFY2(m_bus->start(&why), qPrintable(why));
    QProcessEnvironment env = m_x.environment();
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_dir.path());
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_dir.path());
    QVERIFY2(m_dunst.start(*m_bus, env, m_config, &why), qPrintable(why));
}

void OutageNginxTest::cleanup() {
    m_dunst.stop();
    QDBusConnection::disconnectFromBus(QStringLiteral("program"));
    m_bus.reset();
}

QList<QMap<QString, QString>> OutageNginxTest::notices() const {
    QList<QMap<QString, QString>> found;
    const QDir dir(m_records);
    for (const QString& name : dir.entryList({QStringLiteral("*.txt")}, QDir::Files, QDir::Time)) {
        QFile file(dir.filePath(name));
        if (!file.open(QIODevice::ReadOnly)) continue;
        const QString text = QString::fromUtf8(file.readAll());
        QMap<QString, QString> notice;
        notice.insert(QStringLiteral("summary"), text.section(u'\n', 0, 0).mid(8));
        notice.insert(QStringLiteral("urgency"), text.section(u'\n', 1, 1).mid(8));
        // The body last: it has lines of its own.
        notice.insert(QStringLiteral("body"), text.section(u'\n', 2).mid(5).trimmed());
        found << notice;
    }
    return found;
}

void OutageNginxTest::serverDownAndBackIsOneOutageAlarmedAsSetAndItsRecoveryTold_data() {
    QTest::addColumn<QByteArray>("repeat");  // "alarm repeat"; null: never stored
    QTest::addColumn<Answer>("answer");
    QTest::newRow("every failed check") << QByteArray() << Answer::Ok;
    QTest::newRow("every minute") << QByteArray("1") << Answer::Ok;
    QTest::newRow("never") << QByteArray("never") << Answer::Ok;
    QTest::newRow("acknowledged") << QByteArray() << Answer::AcknowledgeFirst;
}

void OutageNginxTest::serverDownAndBackIsOneOutageAlarmedAsSetAndItsRecoveryTold() {
    QFETCH(QByteArray, repeat);
    QFETCH(Answer, answer);
    const bool minutes = repeat == "1";

    NginxServer nginx;
    QVERIFY(nginx.writeFile(QStringLiteral("index.html"), "<html>up</html>\n"));
    SmtpStore smtp;
    QString why;
    QVERIFY2(nginx.start(&why), qPrintable(why));
    QVERIFY2(smtp.start(&why), qPrintable(why));
    const quint16 port = nginx.port();
    const QString server = QStringLiteral("127.0.0.1:%1").arg(port);

    RealOutageWindow w(QDBusConnection::connectToBus(m_bus->address(), QStringLiteral("program")));
    MainFormFixture& f = w.f;
    f.putMailSettings("127.0.0.1", QByteArray::number(smtp.port), "ops@example", "root@example");
    if (!repeat.isNull()) f.registry.put(MainFormFixture::settingsKey(), "alarm repeat", repeat);
    f.Beep_Check.setValue(0);
    f.Mail_Check.click();
    QCOMPARE(f.Mail_Check.value(), 1);

    // The operator answers each pop-up as soon as it is up: OK, or the
    // acknowledgement on the first.
    QStringList answered;
    QTimer operatorAtTheDesk;
    operatorAtTheDesk.setInterval(20);
    QObject::connect(&operatorAtTheDesk, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible()) return;
        QAbstractButton* button = box->button(QMessageBox::Ok);
        if (answer == Answer::AcknowledgeFirst && answered.isEmpty()) {
            for (QAbstractButton* b : box->buttons())
                if (b->text() == kAcknowledge) button = b;
        }
        answered << button->text();
        button->click();
    });
    operatorAtTheDesk.start();

    f.hostName.setText(QStringLiteral("127.0.0.1"));
    f.hostPort.setText(QString::number(port));
    f.AutoCheck.click();
    f.checkTime.setText(QStringLiteral("0"));
    f.ConnBot.click();
    QTRY_VERIFY_WITH_TIMEOUT(!f.eventLog.events(QStringLiteral("check-end how=closed")).isEmpty(),
                             kWaitMs);

    QVERIFY2(nginx.goDown(&why), qPrintable(why));
    // Down for three failed checks, or until the minute's reminder.
    if (minutes) {
        QTRY_VERIFY_WITH_TIMEOUT(f.eventLog.events(QStringLiteral("alarm ")).size() >= 2, kWaitMs);
    } else {
        QTRY_VERIFY_WITH_TIMEOUT(f.eventLog.events(QStringLiteral("check-failed")).size() >= 3,
                                 kWaitMs);
    }
    QVERIFY2(nginx.comeBack(&why), qPrintable(why));
    QTRY_VERIFY_WITH_TIMEOUT(!f.eventLog.events(QStringLiteral("outage-end")).isEmpty(), kWaitMs);
    const qsizetype failed = f.eventLog.events(QStringLiteral("check-failed")).size();
    QVERIFY(failed >= (minutes ? 6 : 3));

    // One outage, from the first failed check to the good one.
    const QStringList events = f.eventLog.events();
    const qsizetype start = events.indexOf(QStringLiteral("outage-start"));
    QVERIFY2(start > 0 && events[start - 1].startsWith(QStringLiteral("check-failed")),
             qPrintable(events.join(u'\n')));
    QVERIFY(events[start + 1].startsWith(QStringLiteral("alarm \"Server Error : (1) 10061")));
    QCOMPARE(f.eventLog.events(QStringLiteral("outage-start")).size(), 1);
    const QStringList ended = f.eventLog.events(QStringLiteral("outage-end"));
    QCOMPARE(ended.size(), 1);
    QVERIFY2(QRegularExpression(
                 QStringLiteral("^outage-end duration=\\d+\\.\\d{3} failures=%1$").arg(failed))
                 .match(ended.first())
                 .hasMatch(),
             qPrintable(ended.first()));

    // Reminders as set.
    const qsizetype alarms = f.eventLog.events(QStringLiteral("alarm ")).size();
    qInfo().noquote() << QStringLiteral(
                             "%1 failed checks, %2 alarm lines, pop-ups answered: %3; %4")
                             .arg(failed)
                             .arg(alarms)
                             .arg(answered.join(u','), ended.first());
    if (answer == Answer::AcknowledgeFirst) {
        QCOMPARE(alarms, qsizetype(1));
        QCOMPARE(answered, QStringList({kAcknowledge}));
        QCOMPARE(f.eventLog.events(QStringLiteral("outage-acknowledged")).size(), 1);
    } else if (repeat == "never") {
        QCOMPARE(alarms, qsizetype(1));
        QCOMPARE(answered.size(), 1);
    } else if (minutes) {
        QCOMPARE(alarms, qsizetype(2));
        // A minute of the program's clock apart, six real seconds; the
        // failures between raised nothing.
        const qint64 apart = stampOf(f, QStringLiteral("alarm "), 0)
                                 .msecsTo(stampOf(f, QStringLiteral("alarm "), 1));
        QVERIFY2(apart >= 5900, qPrintable(QString::number(apart)));
        QVERIFY(failed > alarms);
    } else {
        QCOMPARE(FailuresAlarmed(f), failed);
        QVERIFY2(answered.size() >= 2, qPrintable(answered.join(u',')));
    }

    // The recovery: the error line cleared, the notice, the mail.
    QCOMPARE(f.ErrMsgWin.caption(), QString());
    QMap<QString, QString> recovered;
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            for (const auto& notice : notices())
                if (notice.value(QStringLiteral("summary")) == QStringLiteral("復旧しました"))
                    recovered = notice;
            return !recovered.isEmpty();
        }(),
        kWaitMs);
    QCOMPARE(recovered.value(QStringLiteral("urgency")), QStringLiteral("NORMAL"));
    const QString body = recovered.value(QStringLiteral("body"));
    QVERIFY2(
        QRegularExpression(QStringLiteral("^障害の始まり: .+\n障害の長さ: .+秒\\(失敗 %1 回\\)\n"
                                          "監視先: %2\n日時: .+$")
                               .arg(failed)
                               .arg(QRegularExpression::escape(server)))
            .match(body)
            .hasMatch(),
        qPrintable(body));

    QString mail;
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            for (const QString& stored : StoredMails(smtp))
                if (stored.startsWith(
                        QStringLiteral("Subject: 127.0.0.1 Web Server Recovered\r\n")))
                    mail = stored;
            return !mail.isEmpty();
        }(),
        kWaitMs);
    QVERIFY2(mail.contains(QStringLiteral("\r\nFrom: root@example\r\nTo: ops@example\r\n")),
             qPrintable(mail));
    QVERIFY2(mail.contains(QStringLiteral("\r\n\r\nServer Recovered : ") + server + "\r\n"),
             qPrintable(mail));
    // The error mail of the outage's start went out before it.
    const QStringList mails = StoredMails(smtp);
    QVERIFY(mails.first().startsWith(QStringLiteral("Subject: 127.0.0.1 Web Server Error\r\n")));

    operatorAtTheDesk.stop();
    f.AutoCheck.click();
}

QTEST_MAIN(OutageNginxTest)
#include "test_outage_nginx.moc"
