#include <QtTest>

#include "alarm/outage.h"
#include "support/main_form_fixture.h"
#include "support/scripted_smtp_server.h"

using namespace korvex;
using namespace korvex::test;

namespace {

const QString kErrorTitle = QStringLiteral("Korvex Web Checker エラー");
const QString kAcknowledge = QStringLiteral("確認しました（復旧まで通知しない）");
const QString kRecoveredTitle = QStringLiteral("復旧しました");
const QString kRefusedLine = QStringLiteral("(1) 10061Connection refused");
constexpr qint64 kTickMs = 10000;
constexpr qint64 kPauseMs = 10000;

// The series' checks in turn, one a character: 'G' answered and closed,
// 'F' refused; past the plan, answered.
void serve(MainFormFixture& f, const QString& plan, int& next) {
    f.checkSocket.onConnect = [plan, &next](FakeTcpClient& c) {
        const int index = next++;
        const QChar way = index < plan.size() ? plan.at(index) : u'G';
        if (way == u'F') {
            c.failAfter(50, TcpClient::kConnectionRefused, QStringLiteral("Connection refused"));
            return;
        }
        c.acceptAfter(20);
        c.deliverAfter(600, QStringLiteral("HTTP/1.0 200 OK\r\n\r\nok"));
        c.peerCloseAfter(700);
    };
}

// A series with period 0 on the fixture, a check at every 10 s tick from
// time 0, without beeps (so each pop-up opens when its check fails).
struct Series {
    explicit Series(const QString& plan, const QByteArray& repeat = QByteArray()) {
        if (!repeat.isNull())
            f.registry.put(MainFormFixture::settingsKey(), "alarm repeat", repeat);
        f.Beep_Check.setValue(0);
        f.AutoCheck.click();
        f.checkTime.setText(QStringLiteral("0"));
        serve(f, plan, next);
        f.ConnBot.click();
    }
    // Up to 5 s after the start of check `index` (counted from 0).
    void runTo(int index) { f.loop.advance(index * kTickMs + 5000 - f.loop.now()); }
    QStringList events(const QString& prefix) const { return f.eventLog.events(prefix); }

    MainFormFixture f;
    int next = 0;
};

}  // namespace

// The watched server's outages: one alarm at the start, reminders as
// "alarm repeat" says, the acknowledgement, the pause between pop-ups, the
// recovery on the channels that carried the alarm; and the status icon.
class OutageTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void outageRaisesItsAlarmAsRepeatSays_data();
    void outageRaisesItsAlarmAsRepeatSays();
    void popUpOffersTheAcknowledgement();
    void acknowledgementSilencesTheOutageUntilItEnds_data();
    void acknowledgementSilencesTheOutageUntilItEnds();
    void nextPopUpOfAnOutageWaitsTenSecondsAfterTheLast_data();
    void nextPopUpOfAnOutageWaitsTenSecondsAfterTheLast();
    void alarmWithoutAPopUpDoesNotWaitForThePause();
    void recoveryIsToldOnTheChannelsThatCarriedTheAlarm_data();
    void recoveryIsToldOnTheChannelsThatCarriedTheAlarm();
    void recoveryUnderAnOpenPopUpStaysAndDropsItsFollowUp();
    void recoveryMailWaitsForTheAlarmsMailUnderWay();
    void checkOfAnotherServerEndsTheOutageUnheard();
    void lengthIsSaidInDaysHoursMinutesAndSeconds_data();
    void lengthIsSaidInDaysHoursMinutesAndSeconds();

    void statusIconFollowsTheSeriesAndTheOutage();
    void statusIconMenuConnectsDisconnectsAndEnds();
};

void OutageTest::outageRaisesItsAlarmAsRepeatSays_data() {
    QTest::addColumn<QByteArray>("repeat");  // null: never stored
    QTest::addColumn<QString>("plan");
    QTest::addColumn<QList<int>>("alarmed");  // the checks whose failure raised the alarm
    QTest::addColumn<int>("outages");
    const QByteArray none;
    QTest::newRow("never stored: every failed check")
        << none << "FFFFG" << QList<int>{0, 1, 2, 3} << 1;
    QTest::newRow("each") << QByteArray("each") << "FFFFG" << QList<int>{0, 1, 2, 3} << 1;
    QTest::newRow("never: the start alone") << QByteArray("never") << "FFFFG" << QList<int>{0} << 1;
    // A minute after the last alarm: the check at 60 s, then at 120 s.
    QTest::newRow("every minute") << QByteArray("1") << "FFFFFFFFFFFFFG" << QList<int>{0, 6, 12}
                                  << 1;
    QTest::newRow("every 2 minutes")
        << QByteArray("2") << "FFFFFFFFFFFFFG" << QList<int>{0, 12} << 1;
    QTest::newRow("a good check ends it; the next outage alarms at once")
        << QByteArray("never") << "FFGFFG" << QList<int>{0, 3} << 2;
    QTest::newRow("flapping: each failure an outage of its own")
        << QByteArray("never") << "FGFGFG" << QList<int>{0, 2, 4} << 3;
    QTest::newRow("a value no reader knows: every failed check")
        << QByteArray("sometimes") << "FFFG" << QList<int>{0, 1, 2} << 1;
}

void OutageTest::outageRaisesItsAlarmAsRepeatSays() {
    QFETCH(QByteArray, repeat);
    QFETCH(QString, plan);
    QFETCH(QList<int>, alarmed);
    QFETCH(int, outages);
    Series s(plan, repeat);
    QList<int> raised;
    for (int i = 0; i < plan.size(); ++i) {
        const qsizetype before = s.events(QStringLiteral("alarm ")).size();
        s.runTo(i);
        const qsizetype now = s.events(QStringLiteral("alarm ")).size();
        QVERIFY2(now - before <= 1, qPrintable(QStringLiteral("check %1").arg(i)));
        if (now > before) raised << i;
    }
    QCOMPARE(raised, alarmed);
    // Each alarm its own pop-up, none collected.
    QCOMPARE(s.f.messageBoxes.boxes.size(), alarmed.size());
    QCOMPARE(s.events(QStringLiteral("outage-start")).size(), outages);
    QCOMPARE(s.events(QStringLiteral("outage-end")).size(), outages);
    // The last outage ended with the plan's last check, which it names.
    const int failures = int(plan.size() - 1 - plan.lastIndexOf(u'G', plan.size() - 2) - 1);
    QVERIFY2(s.events(QStringLiteral("outage-end"))
                 .last()
                 .endsWith(QStringLiteral(" failures=%1").arg(failures)),
             qPrintable(s.events(QStringLiteral("outage-end")).last()));
}

void OutageTest::popUpOffersTheAcknowledgement() {
    Series s(QStringLiteral("FG"));
    s.runTo(1);
    QCOMPARE(s.f.messageBoxes.boxes.size(), 1);
    const ShownBox box = s.f.messageBoxes.boxes.first();
    QCOMPARE(box.text, QStringLiteral("Server Error : ") + kRefusedLine);
    QCOMPARE(box.title, kErrorTitle);
    QCOMPARE(box.second, kAcknowledge);
    // OK keeps its meaning: the outage goes on being alarmed.
    QVERIFY(s.events(QStringLiteral("outage-acknowledged")).isEmpty());
    // The settings' and the guards' boxes stay of OK alone.
    s.f.Mail_Check.click();
    QCOMPARE(s.f.messageBoxes.boxes.size(), 2);
    QCOMPARE(s.f.messageBoxes.boxes[1].second, QString());
}

void OutageTest::acknowledgementSilencesTheOutageUntilItEnds_data() {
    QTest::addColumn<qint64>("answerAfterMs");  // how long the pop-up stands
    QTest::newRow("answered at once") << qint64(0);
    // Failures meanwhile would have been the follow-up's.
    QTest::newRow("answered after three more failures") << qint64(35000);
}

void OutageTest::acknowledgementSilencesTheOutageUntilItEnds() {
    QFETCH(qint64, answerAfterMs);
    Series s(QStringLiteral("FFFFFFGFG"));
    s.f.messageBoxes.whileOpen = [&](const ShownBox&) {
        if (s.f.messageBoxes.boxes.size() != 1) return;
        s.f.loop.advance(answerAfterMs);
        s.f.messageBoxes.answer = MessageAnswer::Second;
    };
    s.runTo(5);
    s.f.messageBoxes.answer = MessageAnswer::Ok;
    // No reminder, and no follow-up for the failures under the pop-up.
    QCOMPARE(s.f.messageBoxes.boxes.size(), 1);
    QCOMPARE(s.events(QStringLiteral("alarm ")).size(), 1);
    QCOMPARE(s.events(QStringLiteral("check-failed")).size(), 6);
    QCOMPARE(s.events(QStringLiteral("outage-acknowledged")).size(), 1);

    // Its end is told all the same, and the next outage is alarmed anew.
    s.runTo(6);
    QCOMPARE(s.events(QStringLiteral("outage-end")).size(), 1);
    QCOMPARE(s.f.notifier.notices.last().title, kRecoveredTitle);
    s.runTo(7);
    QCOMPARE(s.f.messageBoxes.boxes.size(), 2);
    QCOMPARE(s.events(QStringLiteral("outage-acknowledged")).size(), 1);
}

void OutageTest::nextPopUpOfAnOutageWaitsTenSecondsAfterTheLast_data() {
    QTest::addColumn<QString>("how");
    QTest::addColumn<qint64>("gapMs");  // from the first pop-up's close to the second's opening
    // A failure 2 s after the close, by hand: the same outage.
    QTest::newRow("a reminder") << "reminder" << kPauseMs;
    // Failures while the pop-up stood, followed up after it.
    QTest::newRow("the follow-up") << "follow-up" << kPauseMs;
    // A good check in between: another outage, alarmed at once.
    QTest::newRow("the next outage's first") << "next outage" << qint64(0);
}

void OutageTest::nextPopUpOfAnOutageWaitsTenSecondsAfterTheLast() {
    QFETCH(QString, how);
    QFETCH(qint64, gapMs);
    MainFormFixture f;
    f.Beep_Check.setValue(0);
    int next = 0;
    serve(f, how == "next outage" ? QStringLiteral("FGF") : QStringLiteral("FFF"), next);
    f.messageBoxes.whileOpen = [&](const ShownBox&) {
        if (f.messageBoxes.boxes.size() == 1 && how == "follow-up") {
            f.ConnBot.click();
            f.loop.advance(1000);
        }
    };
    f.ConnBot.click();
    f.loop.advance(1000);
    QCOMPARE(f.messageBoxes.boxes.size(), 1);
    if (how != "follow-up") {
        if (how == "next outage") {
            f.ConnBot.click();
            f.loop.advance(1000);
        }
        f.ConnBot.click();
    }
    f.loop.advance(20000);

    QCOMPARE(f.messageBoxes.boxes.size(), 2);
    const qint64 gap = f.messageBoxes.boxes[1].at - f.messageBoxes.boxes[0].closedAt;
    if (gapMs > 0) {
        QVERIFY2(gap >= gapMs && gap < gapMs + 1000, qPrintable(QString::number(gap)));
    } else {
        QVERIFY2(gap < 2100, qPrintable(QString::number(gap)));
    }
}

void OutageTest::alarmWithoutAPopUpDoesNotWaitForThePause() {
    MainFormFixture f;
    int next = 0;
    serve(f, QStringLiteral("FF"), next);
    f.ConnBot.click();
    f.loop.advance(1000);  // beeps from 51 ms, the pop-up closed at 551 ms
    f.Pop_Check.setValue(0);
    f.ConnBot.click();
    f.loop.advance(1000);
    // The reminder's beeps sounded at once after its failure at 1050 ms.
    QCOMPARE(f.sound.beeps.size(), 1002);
    QVERIFY(f.sound.beeps[501] < 1100);
    QCOMPARE(f.messageBoxes.boxes.size(), 1);
}

void OutageTest::recoveryIsToldOnTheChannelsThatCarriedTheAlarm_data() {
    QTest::addColumn<bool>("popUp");            // ticked for the alarm
    QTest::addColumn<bool>("mail");             // ticked for the alarm
    QTest::addColumn<bool>("uncheckedBefore");  // both unticked before the recovery
    QTest::addColumn<bool>("notice");           // a recovery notice expected
    QTest::addColumn<bool>("recoveryMail");
    QTest::newRow("pop-up and mail") << true << true << false << true << true;
    QTest::newRow("pop-up alone") << true << false << false << true << false;
    QTest::newRow("mail alone") << false << true << false << false << true;
    QTest::newRow("neither") << false << false << false << false << false;
    QTest::newRow("both unticked since") << true << true << true << false << false;
}

void OutageTest::recoveryIsToldOnTheChannelsThatCarriedTheAlarm() {
    QFETCH(bool, popUp);
    QFETCH(bool, mail);
    QFETCH(bool, uncheckedBefore);
    QFETCH(bool, notice);
    QFETCH(bool, recoveryMail);
    Series s(QStringLiteral("GFFFG"));
    MainFormFixture& f = s.f;
    ScriptedSmtpServer smtp(f.mailSocket);
    f.putMailSettings();
    f.putModemSettings();
    f.modemPort.onOutput = [&f](const QString& text) {
        if (text != QStringLiteral("ATH\r")) f.modemPort.receiveAfter(50, QStringLiteral("OK\r\n"));
    };
    f.Beep_Check.setValue(1);
    f.Pop_Check.setValue(popUp ? 1 : 0);
    f.Mail_Check.setValue(mail ? 1 : 0);
    f.Com_Check.setValue(1);
    s.runTo(3);
    QCOMPARE(f.ErrMsgWin.caption(), kRefusedLine);
    if (uncheckedBefore) {
        f.Pop_Check.setValue(0);
        f.Mail_Check.setValue(0);
    }
    s.runTo(4);

    // Its end: the event log, the pane under the good check, the error line.
    const QString since = QStringLiteral("2026/12/22 12:00:10");
    QCOMPARE(s.events(QStringLiteral("outage-end")),
             QStringList({QStringLiteral("outage-end duration=30.950 failures=3")}));
    const QStringList lines = f.monitorLines();
    const qsizetype closed =
        lines.indexOf(QRegularExpression(QStringLiteral("サーバへの接続を切断.*")));
    QCOMPARE(lines.mid(closed, 3),
             QStringList({QStringLiteral("サーバへの接続を切断します(2026/12/22 12:00:41)"),
                          QStringLiteral("サーバが復旧しました(2026/12/22 12:00:41)"),
                          QStringLiteral("障害: %1 から 31秒、失敗 3 回").arg(since)}));
    QCOMPARE(f.ErrMsgWin.caption(), QString());
    f.loop.advance(60000);
    // No beeps and no dial-out: as many of each as alarms ran.
    const qsizetype alarms = s.events(QStringLiteral("alarm ")).size();
    QCOMPARE(alarms, qsizetype(3));
    QCOMPARE(f.sound.beeps.size(), 501 * alarms);
    QCOMPARE(f.modemPort.written.filter(QRegularExpression(QStringLiteral("^ATDT"))).size(),
             alarms);

    QList<Notice> told;
    for (const Notice& n : f.notifier.notices)
        if (n.title == kRecoveredTitle) told << n;
    QCOMPARE(told.size(), notice ? 1 : 0);
    if (notice) {
        QCOMPARE(told.first().urgency, Notifier::Urgency::Normal);
        QVERIFY2(told.first().text.startsWith(
                     QStringLiteral("障害の始まり: %1\n障害の長さ: 31秒(失敗 3 回)\n"
                                    "監視先: www:80\n日時: 2026/12/22 12:00:41")
                         .arg(since)),
                 qPrintable(told.first().text));
    }
    QStringList recovered;
    for (const QString& message : smtp.messages)
        if (message.startsWith(QStringLiteral("Subject: www Web Server Recovered\r\n")))
            recovered << message;
    QCOMPARE(recovered.size(), recoveryMail ? 1 : 0);
    if (recoveryMail) {
        const QString message = recovered.first();
        // The error mail's header fields.
        QVERIFY2(message.contains(QStringLiteral("\r\nFrom: root\r\nTo: ops@example\r\n"
                                                 "X-Mailer: Korvex Checker/0.32\r\nDate: ")),
                 qPrintable(message));
        const QStringList body = message.mid(message.indexOf(QStringLiteral("\r\n\r\n")) + 4)
                                     .split(QStringLiteral("\r\n"));
        QCOMPARE(body.mid(0, 5), QStringList({QStringLiteral("Server Recovered : www:80"),
                                              QString(), QStringLiteral("障害の始まり: ") + since,
                                              QStringLiteral("障害の長さ: 31秒(失敗 3 回)"),
                                              QStringLiteral("復旧: 2026/12/22 12:00:41")}));
    }
}

void OutageTest::recoveryUnderAnOpenPopUpStaysAndDropsItsFollowUp() {
    Series s(QStringLiteral("FFFG"));
    MainFormFixture& f = s.f;
    // The operator is away while the server fails twice more and recovers.
    f.messageBoxes.whileOpen = [&](const ShownBox&) {
        if (f.messageBoxes.boxes.size() == 1) f.loop.advance(40000);
    };
    s.runTo(5);

    QCOMPARE(f.notifier.notices.size(), 2);
    QCOMPARE(f.notifier.notices[0].title, kErrorTitle);
    QCOMPARE(f.notifier.notices[1].title, kRecoveredTitle);
    // OK on the alarm's pop-up leaves the recovery's notice up.
    QCOMPARE(f.notifier.withdrawn, 0);
    QVERIFY(f.notifier.shown);
    // The failures it stood over belong to an outage that is over.
    QCOMPARE(f.messageBoxes.boxes.size(), 1);
    QVERIFY(s.events(QStringLiteral("alarm failures=")).isEmpty());
}

void OutageTest::recoveryMailWaitsForTheAlarmsMailUnderWay() {
    Series s(QStringLiteral("FG"));
    MainFormFixture& f = s.f;
    ScriptedSmtpServer smtp(f.mailSocket);
    f.putMailSettings();
    f.Mail_Check.setValue(1);
    // The alarm's mail hangs after RCPT until its 60 s are over.
    smtp.replies[QStringLiteral("RCPT")] = {};
    s.runTo(0);
    smtp.reset();
    s.runTo(1);
    QVERIFY(s.events(QStringLiteral("outage-end")).size() == 1);
    QCOMPARE(f.mailSocket.connectCount, 1);
    QVERIFY(s.events(QStringLiteral("mail-given-up")).isEmpty());

    QVERIFY(f.loop.advanceUntil(
        [&] { return f.eventLog.events().contains(QStringLiteral("mail-accepted")); }, 120000));
    QCOMPARE(s.events(QStringLiteral("mail-")),
             QStringList({"mail-failed step=RCPT \"(2) 10060Mail server did not finish the "
                          "dialogue\"",
                          "mail-accepted"}));
    QVERIFY(smtp.messages.first().startsWith(QStringLiteral("Subject: www Web Server Recovered")));
}

void OutageTest::checkOfAnotherServerEndsTheOutageUnheard() {
    MainFormFixture f;
    f.Beep_Check.setValue(0);
    int next = 0;
    serve(f, QStringLiteral("FG"), next);
    f.ConnBot.click();
    f.loop.advance(1000);
    f.hostPort.setText(QStringLiteral("8080"));
    f.ConnBot.click();
    f.loop.advance(2000);

    QCOMPARE(f.eventLog.events().filter(QStringLiteral("outage-end")),
             QStringList({QStringLiteral(
                 "outage-end how=watch-changed was=www:80 duration=0.000 failures=1")}));
    QCOMPARE(f.notifier.notices.size(), 1);
    QVERIFY(!f.monitorLines().contains(QStringLiteral("サーバが復旧しました")));
    // 8080's own check raised nothing.
    QCOMPARE(f.eventLog.events().filter(QStringLiteral("outage-start")).size(), 1);
}

void OutageTest::lengthIsSaidInDaysHoursMinutesAndSeconds_data() {
    QTest::addColumn<qint64>("ms");
    QTest::addColumn<QString>("text");
    QTest::newRow("nothing") << qint64(0) << "0秒";
    QTest::newRow("a half rounds up") << qint64(1500) << "2秒";
    QTest::newRow("a minute") << qint64(60000) << "1分0秒";
    QTest::newRow("an hour and a second") << qint64(3601000) << "1時間0分1秒";
    QTest::newRow("days") << qint64(2 * 86400000LL + 3 * 3600000 + 4 * 60000 + 5000)
                          << "2日3時間4分5秒";
}

void OutageTest::lengthIsSaidInDaysHoursMinutesAndSeconds() {
    QFETCH(qint64, ms);
    QFETCH(QString, text);
    QCOMPARE(Outage::lengthText(ms), text);
}

void OutageTest::statusIconFollowsTheSeriesAndTheOutage() {
    MainFormFixture f;
    f.Beep_Check.setValue(0);
    using C = StatusIcon::Colour;
    // No series yet.
    QCOMPARE(f.statusIcon.colour(), C::Grey);
    QVERIFY(f.statusIcon.toolTip().startsWith(
        QStringLiteral("Korvex Web Checker: www:80\n最後のチェック: まだありません")));
    QVERIFY(f.statusIcon.toolTip().endsWith(QStringLiteral("\n周期チェックは止まっています")));

    int next = 0;
    serve(f, QStringLiteral("GFFG"), next);
    f.AutoCheck.click();
    f.checkTime.setText(QStringLiteral("0"));
    f.ConnBot.click();
    f.loop.advance(5000);
    QCOMPARE(f.statusIcon.colour(), C::Green);
    QCOMPARE(f.statusIcon.toolTip(),
             QStringLiteral("Korvex Web Checker: www:80\n"
                            "最後のチェック: 2026/12/22 12:00:01 正常(21 バイト、0.700 秒)"));

    f.loop.advance(20000);
    QCOMPARE(f.statusIcon.colour(), C::Red);
    QCOMPARE(f.statusIcon.toolTip(),
             QStringLiteral("Korvex Web Checker: www:80\n"
                            "最後のチェック: 2026/12/22 12:00:20 失敗 (1) 10061Connection refused\n"
                            "障害中: 2026/12/22 12:00:10 から 10秒(失敗 2 回)"));

    f.loop.advance(10000);
    QCOMPARE(f.statusIcon.colour(), C::Green);
    // Unticked, the series ends: grey, and it says so.
    f.AutoCheck.click();
    QCOMPARE(f.statusIcon.colour(), C::Grey);
    QVERIFY(f.statusIcon.toolTip().endsWith(QStringLiteral("\n周期チェックは止まっています")));

    // An outage found by hand is red without a series, until a good check.
    next = 0;
    serve(f, QStringLiteral("FG"), next);
    f.ConnBot.click();
    f.loop.advance(1000);
    QCOMPARE(f.statusIcon.colour(), C::Red);
    f.ConnBot.click();
    f.loop.advance(1000);
    QCOMPARE(f.statusIcon.colour(), C::Grey);
    // Each change shown once.
    QList<C> colours;
    for (const FakeStatusIcon::Shown& shown : f.statusIcon.shown)
        if (colours.isEmpty() || colours.last() != shown.colour) colours << shown.colour;
    QCOMPARE(colours, QList<C>({C::Grey, C::Green, C::Red, C::Green, C::Grey, C::Red, C::Grey}));
}

void OutageTest::statusIconMenuConnectsDisconnectsAndEnds() {
    MainFormFixture f;
    f.checkSocket.onConnect = [](FakeTcpClient& c) { c.acceptAfter(20); };
    QCOMPARE(f.statusIcon.openMenu(), QStringLiteral("接続"));
    f.statusIcon.onConnect();
    QCOMPARE(f.ConnBot.caption(), QStringLiteral("切　断"));
    QCOMPARE(f.checkSocket.connectCount, 1);
    QCOMPARE(f.statusIcon.openMenu(), QStringLiteral("切断"));
    f.statusIcon.onConnect();
    QCOMPARE(f.ConnBot.caption(), QStringLiteral("接　続"));
    QCOMPARE(f.statusIcon.openMenu(), QStringLiteral("接続"));

    // Not while a dialog holds the window disabled, as the button is not.
    f.optionBot.click();
    QVERIFY(!f.main_form.enabled());
    f.statusIcon.onConnect();
    QCOMPARE(f.checkSocket.connectCount, 1);

    f.statusIcon.onEnd();
    QVERIFY(f.processEnd.ended);
    QCOMPARE(f.eventLog.events().last(), QStringLiteral("program-end"));
}

QTEST_GUILESS_MAIN(OutageTest)
#include "test_outage.moc"
