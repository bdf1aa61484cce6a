#include <QtTest>

#include "alarm/error_mail.h"
#include "support/main_form_fixture.h"
#include "support/modem_lines.h"
#include "support/scripted_smtp_server.h"

using namespace korvex;
using namespace korvex::test;

namespace {

const QString kTitle = QStringLiteral("Korvex Web Checker エラー");
const QString kMailMessage = QStringLiteral("詳細設定画面で、メール関連の設定を行って下さい");
const QString kModemMessage = QStringLiteral("詳細設定画面で、モデム関連の設定を行って下さい");
const QString kRefused = QStringLiteral("Connection refused");
const QString kAlarmRefused = QStringLiteral("Server Error : (1) 10061Connection refused");
const QString kRequest =
    QStringLiteral("GET /index.html HTTP/1.0\r\nUser-Agent: Korvex Checker/0.32\r\n\r\n");

// The check's connection attempts fail `ms` after Connect with this error.
void failConnects(MainFormFixture& f, int number, const QString& description, qint64 ms = 50) {
    f.checkSocket.onConnect = [=](FakeTcpClient& c) { c.failAfter(ms, number, description); };
}

// The check's connection attempts reach a server that answers and closes.
void answerConnects(MainFormFixture& f) {
    f.checkSocket.onConnect = [](FakeTcpClient& c) {
        c.acceptAfter(20);
        c.deliverAfter(600, QStringLiteral("HTTP/1.0 200 OK"));
        c.peerCloseAfter(700);
    };
}

// The body of a mail as the server took it, line by line, without the
// empty line that ends it.
QStringList mailBodyLines(const QString& message) {
    QStringList lines =
        message.mid(message.indexOf(QStringLiteral("\r\n\r\n")) + 4).split(QStringLiteral("\r\n"));
    while (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
    return lines;
}

// A failed check started with the connect button at time 0; the error comes at 50 ms.
void failedCheck(MainFormFixture& f) {
    failConnects(f, 10061, kRefused);
    f.ConnBot.click();
    f.loop.advance(100);
}

}  // namespace

class AlarmDispatchTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void defaultBoxesBeep501TimesThenShowPopUp();
    void beepsLineSaysWhatPlayedThem_data();
    void beepsLineSaysWhatPlayedThem();
    void noBoxTickedLeavesOnlyTheErrorLine();
    void popUpAlsoGoesToTheDesktopsNotifications_data();
    void popUpAlsoGoesToTheDesktopsNotifications();
    void boxChangedDuringBeepsCountsForThisAlarm_data();
    void boxChangedDuringBeepsCountsForThisAlarm();
    void mailAndDialOutGoOutWhileThePopUpStands_data();
    void mailAndDialOutGoOutWhileThePopUpStands();
    void followUpWaitsForTheDialOutStartedWithThePopUp();
    void ticksClicksAndSocketEventsRunDuringBeeps();
    void periodicChecksRunWhilePopUpIsOpen();
    void seriesGoesOnWhileTheOverdueChecksPopUpIsOpen();
    void failureDuringRunningAlarmWaitsForIt_data();
    void failureDuringRunningAlarmWaitsForIt();
    void failuresDuringAnAlarmFollowAsOneAlarmWithTheNewestLine();
    void threeFailuresDuringOpenPopUpGiveOneFollowUpWhoseMailNamesEach();
    void popUpOpenForHoursGivesOneFollowUpWithABoundedList();
    void programEndDuringAlarmRaisesNothingMore_data();
    void programEndDuringAlarmRaisesNothingMore();

    void guardKeepsBoxOnlyWithCompleteSettings_data();
    void guardKeepsBoxOnlyWithCompleteSettings();
    void guardUnderALockedStoreSaysSoAndKeepsTheBox_data();
    void guardUnderALockedStoreSaysSoAndKeepsTheBox();
    void untickingNeverShowsAMessage_data();
    void untickingNeverShowsAMessage();
    void guardsOwnUntickStopsAtOnce();
};

void AlarmDispatchTest::defaultBoxesBeep501TimesThenShowPopUp() {
    MainFormFixture f;
    qint64 openedAt = -1;
    qsizetype beepsWhenOpened = -1;
    f.messageBoxes.whileOpen = [&](const ShownBox& box) {
        openedAt = box.at;
        beepsWhenOpened = f.sound.beeps.size();
    };
    failedCheck(f);

    QCOMPARE(f.sound.beeps.size(), 501);
    // The fake yield moves time 1 ms: a yield before every beep, the first included.
    QCOMPARE(f.sound.beeps.first(), qint64(51));
    for (qsizetype i = 1; i < f.sound.beeps.size(); ++i)
        QCOMPARE(f.sound.beeps[i] - f.sound.beeps[i - 1], qint64(1));
    QCOMPARE(beepsWhenOpened, 501);
    QCOMPARE(openedAt, f.sound.beeps.last());

    QCOMPARE(f.messageBoxes.boxes.size(), 1);
    const ShownBox box = f.messageBoxes.boxes.first();
    QCOMPARE(box.text, kAlarmRefused);
    QCOMPARE(box.title, kTitle);
    QCOMPARE(box.icon, MessageIcon::None);
    // Nothing mailed or dialled with their boxes unticked.
    QCOMPARE(f.mailSocket.connectCount, 0);
    QVERIFY(!f.modemPort.PortOpen());
}

void AlarmDispatchTest::beepsLineSaysWhatPlayedThem_data() {
    QTest::addColumn<int>("first");    // what the burst's beeps are played by
    QTest::addColumn<int>("from200");  // from its 200th on
    QTest::addColumn<QString>("line");
    using P = Sound::Played;
    QTest::newRow("the sound server's bell")
        << int(P::SoundServer) << int(P::SoundServer) << "beeps count=501 via=sound-server";
    QTest::newRow("no sound server: the X bell")
        << int(P::XBell) << int(P::XBell) << "beeps count=501 via=x-bell";
    QTest::newRow("the server gone during the burst")
        << int(P::SoundServer) << int(P::XBell) << "beeps count=501 via=sound-server,x-bell";
    QTest::newRow("no way to beep")
        << int(P::Nothing) << int(P::Nothing) << "beeps count=501 via=none";
}

void AlarmDispatchTest::beepsLineSaysWhatPlayedThem() {
    QFETCH(int, first);
    QFETCH(int, from200);
    QFETCH(QString, line);
    MainFormFixture f;
    f.sound.played = Sound::Played(first);
    f.loop.schedule(250, [&] { f.sound.played = Sound::Played(from200); });  // burst from 51 ms
    failedCheck(f);

    QCOMPARE(f.sound.beeps.size(), 501);
    QCOMPARE(f.eventLog.events().filter(QStringLiteral("beeps ")), QStringList({line}));
}

void AlarmDispatchTest::noBoxTickedLeavesOnlyTheErrorLine() {
    MainFormFixture f;
    f.Beep_Check.setValue(0);
    f.Pop_Check.setValue(0);
    failedCheck(f);

    QCOMPARE(f.ErrMsgWin.caption(), QStringLiteral("(1) 10061Connection refused"));
    QVERIFY(f.sound.beeps.isEmpty());
    QCOMPARE(f.yield.count, qint64(0));
    QVERIFY(f.messageBoxes.boxes.isEmpty());
    QCOMPARE(f.mailSocket.connectCount, 0);
}

void AlarmDispatchTest::popUpAlsoGoesToTheDesktopsNotifications_data() {
    QTest::addColumn<int>("popUp");
    QTest::addColumn<int>("popUpDuringBeeps");  // -1: left as it is
    QTest::addColumn<int>("notices");
    QTest::newRow("pop-up ticked") << 1 << -1 << 1;
    QTest::newRow("pop-up unticked") << 0 << -1 << 0;
    QTest::newRow("pop-up unticked during the beeps") << 1 << 0 << 0;
    QTest::newRow("pop-up ticked during the beeps") << 0 << 1 << 1;
}

void AlarmDispatchTest::popUpAlsoGoesToTheDesktopsNotifications() {
    QFETCH(int, popUp);
    QFETCH(int, popUpDuringBeeps);
    QFETCH(int, notices);

    MainFormFixture f;
    f.Pop_Check.setValue(popUp);
    if (popUpDuringBeeps >= 0)
        f.loop.schedule(200, [&] { f.Pop_Check.setValue(popUpDuringBeeps); });
    qsizetype noticesWhenOpened = -1;
    f.messageBoxes.whileOpen = [&](const ShownBox&) {
        noticesWhenOpened = f.notifier.notices.size();
    };
    failedCheck(f);

    QCOMPARE(f.notifier.notices.size(), notices);
    QCOMPARE(f.messageBoxes.boxes.size(), notices);
    if (notices == 0) return;
    const Notice notice = f.notifier.notices.first();
    QCOMPARE(notice.title, kTitle);
    QVERIFY2(notice.text.startsWith(kAlarmRefused + u'\n'), qPrintable(notice.text));
    // After the beeps, handed over before the modal box waits for OK, and
    // taken back once it is answered.
    QCOMPARE(notice.at, f.sound.beeps.last());
    QCOMPARE(noticesWhenOpened, 1);
    QCOMPARE(f.notifier.withdrawn, 1);
    QVERIFY(!f.notifier.shown);
}

void AlarmDispatchTest::boxChangedDuringBeepsCountsForThisAlarm_data() {
    QTest::addColumn<QString>("box");
    QTest::addColumn<int>("value");
    QTest::addColumn<int>("beeps");
    QTest::addColumn<int>("popUps");
    QTest::addColumn<bool>("mailed");
    QTest::newRow("pop-up unticked: no pop-up") << "Pop_Check" << 0 << 501 << 0 << false;
    QTest::newRow("mail ticked: mailed") << "Mail_Check" << 1 << 501 << 1 << true;
    // The beep box is read once, at the start of the burst.
    QTest::newRow("beep unticked: the burst goes on") << "Beep_Check" << 0 << 501 << 1 << false;
}

void AlarmDispatchTest::boxChangedDuringBeepsCountsForThisAlarm() {
    QFETCH(QString, box);
    QFETCH(int, value);
    QFETCH(int, beeps);
    QFETCH(int, popUps);
    QFETCH(bool, mailed);

    MainFormFixture f;
    f.putMailSettings();
    FakeCheckBox* target = box == "Pop_Check"    ? &f.Pop_Check
                           : box == "Mail_Check" ? &f.Mail_Check
                                                 : &f.Beep_Check;
    qsizetype beepsAtChange = -1;
    f.loop.schedule(200, [&] {  // the burst runs from 51 to 551 ms
        beepsAtChange = f.sound.beeps.size();
        target->setValue(value);
    });
    failedCheck(f);

    QVERIFY2(beepsAtChange > 0 && beepsAtChange < 501, "the change was not made inside the beeps");
    QCOMPARE(target->value(), value);
    QCOMPARE(f.sound.beeps.size(), beeps);
    QCOMPARE(f.messageBoxes.boxes.size(), popUps);
    QCOMPARE(f.mailSocket.connectCount, mailed ? 1 : 0);
}

void AlarmDispatchTest::mailAndDialOutGoOutWhileThePopUpStands_data() {
    QTest::addColumn<bool>("mail");
    QTest::addColumn<bool>("modem");
    QTest::newRow("mail") << true << false;
    QTest::newRow("dial-out") << false << true;
    QTest::newRow("mail and dial-out") << true << true;
}

void AlarmDispatchTest::mailAndDialOutGoOutWhileThePopUpStands() {
    QFETCH(bool, mail);
    QFETCH(bool, modem);
    MainFormFixture f;
    ScriptedSmtpServer smtp(f.mailSocket);
    f.putMailSettings();
    f.putModemSettings();
    f.modemPort.onOutput = [&f](const QString& text) {
        if (text != QStringLiteral("ATH\r")) f.modemPort.receiveAfter(50, QStringLiteral("OK\r\n"));
    };
    f.Mail_Check.setValue(mail ? 1 : 0);
    f.Com_Check.setValue(modem ? 1 : 0);
    QVERIFY2(f.messageBoxes.boxes.isEmpty(), "a guard refused complete settings");
    qsizetype mailsWhileOpen = -1;
    QStringList writtenWhileOpen;
    bool noticeWhileOpen = false;
    f.messageBoxes.whileOpen = [&](const ShownBox&) {
        f.loop.advance(65000);  // nobody at the desk
        mailsWhileOpen = smtp.messages.size();
        writtenWhileOpen = f.modemPort.written;
        noticeWhileOpen = f.notifier.shown;
    };
    failedCheck(f);

    QCOMPARE(f.messageBoxes.boxes.size(), 1);
    QCOMPARE(mailsWhileOpen, mail ? 1 : 0);
    QCOMPARE(writtenWhileOpen,
             modem ? QStringList({"ATZ\r", "ATDT0123456789\r", "ATH\r"}) : QStringList());
    // The order the channels start in is kept: the pop-up, then the mail,
    // then the dial-out; the desktop's notice goes when the box is answered.
    const QStringList events = f.eventLog.events();
    const qsizetype shown = events.indexOf(QStringLiteral("popup-shown"));
    const qsizetype accepted = events.indexOf(QStringLiteral("mail-accepted"));
    const qsizetype hungUp = events.indexOf(QStringLiteral("modem-hung-up port=COM1"));
    const qsizetype closed = events.indexOf(QStringLiteral("popup-closed"));
    QVERIFY(shown >= 0 && closed > shown);
    if (mail) QVERIFY(accepted > shown && accepted < closed);
    if (modem) QVERIFY(hungUp > shown && hungUp < closed);
    if (mail && modem) {
        const QString pane = f.monitorWin.text();
        QVERIFY(pane.indexOf(QStringLiteral("エラー情報をメールします(")) <
                pane.indexOf(QStringLiteral("モデム処理を行います(")));
    }
    QVERIFY(noticeWhileOpen);
    QCOMPARE(f.notifier.withdrawn, 1);
    QVERIFY(!f.notifier.shown);
}

void AlarmDispatchTest::followUpWaitsForTheDialOutStartedWithThePopUp() {
    MainFormFixture f;
    f.putModemSettings();  // a modem that never answers: the dial-out takes 36 s
    f.Com_Check.setValue(1);
    QList<qint64> openedAt;
    f.messageBoxes.whileOpen = [&](const ShownBox& box) {
        openedAt << box.at;
        QCOMPARE(f.messageBoxes.openCount, 1);
        if (f.messageBoxes.boxes.size() != 1) return;
        f.loop.advance(1000);
        failConnects(f, 10060, QStringLiteral("Connection timed out"), 10);
        f.ConnBot.click();
        f.loop.advance(4000);  // answered well before the dial-out is over
    };
    failedCheck(f);
    QVERIFY(f.loop.advanceUntil([&] { return f.messageBoxes.boxes.size() == 2; }, 60000));

    // The follow-up comes once the first dial-out has hung up, and dials
    // anew on the port it left.
    const qint64 firstHangUp = f.modemPort.writtenAt.value(2);
    QCOMPARE(f.modemPort.written.mid(0, 3), QStringList({"ATZ\r", "ATDT0123456789\r", "ATH\r"}));
    QVERIFY2(openedAt.value(1) >= firstHangUp,
             qPrintable(QStringLiteral("follow-up at %1 ms, hang-up at %2 ms")
                            .arg(openedAt.value(1))
                            .arg(firstHangUp)));
    QVERIFY(f.loop.advanceUntil([&] { return !f.form->modem().dialling(); }, 60000));
    QCOMPARE(f.modemPort.written.size(), 6);
    QCOMPARE(f.modemPort.openCount, 2);
    QVERIFY(!f.monitorLines().contains("COM1" + kCannotOpen));
}

void AlarmDispatchTest::ticksClicksAndSocketEventsRunDuringBeeps() {
    MainFormFixture f;
    f.loop.yieldStepMs = 10;  // a slow beeper: the burst lasts about 5 s
    // Inside the beeps the operator starts a new check, which succeeds.
    f.loop.schedule(1000, [&] {
        answerConnects(f);
        f.ConnBot.click();
    });
    int ticksWhenOpened = -1;
    QString sentWhenOpened;
    QStringList linesWhenOpened;
    f.messageBoxes.whileOpen = [&](const ShownBox&) {
        ticksWhenOpened = f.statePoll.ticks;
        sentWhenOpened = f.checkSocket.sentText();
        linesWhenOpened = f.monitorLines();
    };
    failedCheck(f);

    QCOMPARE(f.sound.beeps.size(), 501);
    QVERIFY2(f.sound.beeps.last() > 5000, "the burst did not take the time of its yields");
    QCOMPARE(ticksWhenOpened, 10);  // 500, 1000, ... 5000 ms, all inside the burst
    QCOMPARE(f.checkSocket.connectCount, 2);
    QCOMPARE(sentWhenOpened, kRequest);
    QVERIFY(linesWhenOpened.contains(QStringLiteral("HTTP/1.0 200 OK")));
    // The check ended well, and with it the outage.
    QCOMPARE(linesWhenOpened.size(), qsizetype(6));
    QVERIFY(linesWhenOpened[3].startsWith(QStringLiteral("サーバへの接続を切断します(")));
    QVERIFY(linesWhenOpened[4].startsWith(QStringLiteral("サーバが復旧しました(")));
    // The check that ended well inside the alarm raised no alarm of its own,
    // and the pop-up shows the text of the alarm that opened it.
    QCOMPARE(f.messageBoxes.boxes.size(), 1);
    QCOMPARE(f.messageBoxes.boxes.first().text, kAlarmRefused);
}

void AlarmDispatchTest::periodicChecksRunWhilePopUpIsOpen() {
    MainFormFixture f;
    f.AutoCheck.setValue(1);
    f.checkTime.setText(QStringLiteral("0.1"));  // every 6 s, seen at the 10 s ticks
    int connectsWhileOpen = -1;
    int ticksWhileOpen = -1;
    QString sentWhileOpen;
    QStringList linesWhileOpen;
    f.messageBoxes.whileOpen = [&](const ShownBox&) {
        answerConnects(f);
        const int ticksBefore = f.statePoll.ticks;
        f.loop.advance(35000);
        ticksWhileOpen = f.statePoll.ticks - ticksBefore;
        connectsWhileOpen = f.checkSocket.connectCount;
        sentWhileOpen = f.checkSocket.sentText();
        linesWhileOpen = f.monitorLines();
    };
    failedCheck(f);

    QCOMPARE(f.messageBoxes.boxes.size(), 1);
    QCOMPARE(ticksWhileOpen, 70);
    QCOMPARE(connectsWhileOpen, 4);  // the failed one, then at 10, 20 and 30 s
    QCOMPARE(sentWhileOpen, kRequest.repeated(3));
    QVERIFY(linesWhileOpen.contains(QStringLiteral("HTTP/1.0 200 OK")));
    QCOMPARE(f.sound.beeps.size(), 501);
}

void AlarmDispatchTest::seriesGoesOnWhileTheOverdueChecksPopUpIsOpen() {
    MainFormFixture f;
    f.AutoCheck.setValue(1);
    f.checkTime.setText(QStringLiteral("0"));  // a check at every 10 s tick
    // A server that takes the connection and never answers: each check is
    // ended as overdue by the tick that starts the next.
    f.checkSocket.onConnect = [](FakeTcpClient& c) { c.acceptAfter(20); };
    QList<qint64> startsWhileOpen;
    f.checkSocket.onSend = [&](const QString& text) {
        if (f.messageBoxes.openCount > 0 && text.startsWith(QStringLiteral("GET ")))
            startsWhileOpen << f.loop.now();
    };
    f.messageBoxes.whileOpen = [&](const ShownBox&) {
        if (f.messageBoxes.boxes.size() == 1) f.loop.advance(35000);
    };
    f.ConnBot.click();
    f.loop.advance(58000);

    // The tick at 10 s fails the first check; its pop-up stands until about
    // 45.5 s, and the checks of 20, 30 and 40 s go out meanwhile.
    QCOMPARE(startsWhileOpen.mid(0, 3), QList<qint64>({20500, 30500, 40500}));
    QCOMPARE(f.messageBoxes.boxes.size(), 2);
    QCOMPARE(f.messageBoxes.boxes[0].text,
             QStringLiteral("Server Error : (1) 10060No complete answer before the next check"));
    // The follow-up waits out the pause after the first pop-up, and stands
    // for the failures of 20, 30, 40 and 50 s.
    QVERIFY(f.messageBoxes.boxes[1].at >=
            f.messageBoxes.boxes[0].closedAt + AlarmDispatch::kPopUpPauseMs);
    QVERIFY(f.eventLog.lines.join(u'\n').contains(QStringLiteral(" alarm failures=4 ")));
}

void AlarmDispatchTest::failureDuringRunningAlarmWaitsForIt_data() {
    QTest::addColumn<bool>("duringPopUp");
    QTest::newRow("inside the beeps") << false;
    QTest::newRow("while the pop-up is open") << true;
}

void AlarmDispatchTest::failureDuringRunningAlarmWaitsForIt() {
    QFETCH(bool, duringPopUp);
    const QString alarmTimedOut = QStringLiteral("Server Error : (1) 10060Connection timed out");

    MainFormFixture f;
    ScriptedSmtpServer smtp(f.mailSocket);
    f.putMailSettings();
    f.Mail_Check.setValue(1);
    auto failAgain = [&] {
        failConnects(f, 10060, QStringLiteral("Connection timed out"), 10);
        f.ConnBot.click();
        f.loop.advance(100);
    };
    if (!duringPopUp) f.loop.schedule(200, failAgain);
    QList<qsizetype> beepsAtBox;
    QList<int> mailsAtBox;
    f.messageBoxes.whileOpen = [&](const ShownBox&) {
        beepsAtBox << f.sound.beeps.size();
        mailsAtBox << f.mailSocket.connectCount;
        if (duringPopUp && f.messageBoxes.boxes.size() == 1) failAgain();
        QCOMPARE(f.messageBoxes.openCount, 1);  // never a pop-up over a pop-up
    };
    failedCheck(f);
    f.loop.advance(AlarmDispatch::kPopUpPauseMs);

    QCOMPARE(f.messageBoxes.boxes.size(), 2);
    QCOMPARE(f.messageBoxes.boxes[0].text, kAlarmRefused);
    QCOMPARE(f.messageBoxes.boxes[1].text, alarmTimedOut);
    // The second alarm sounds its own burst only once the first has run its
    // channels, its mail included.
    QCOMPARE(beepsAtBox, QList<qsizetype>({501, 1002}));
    QCOMPARE(mailsAtBox, QList<int>({0, 1}));
    QCOMPARE(f.mailSocket.connectCount, 2);
    f.loop.advance(10000);
    // The pause let the first mail through before the second started.
    QCOMPARE(smtp.messages.size(), 2);
    QCOMPARE(mailBodyLines(smtp.messages.first()).value(0), kAlarmRefused);
    QCOMPARE(mailBodyLines(smtp.messages.last()).value(0), alarmTimedOut);
}

void AlarmDispatchTest::failuresDuringAnAlarmFollowAsOneAlarmWithTheNewestLine() {
    MainFormFixture f;
    f.messageBoxes.whileOpen = [&](const ShownBox&) {
        if (f.messageBoxes.boxes.size() != 1) return;
        failConnects(f, 10060, QStringLiteral("Connection timed out"), 10);
        f.ConnBot.click();
        f.loop.advance(100);
        failConnects(f, 10065, QStringLiteral("Host unreachable"), 10);
        f.ConnBot.click();
        f.loop.advance(100);
    };
    failedCheck(f);
    f.loop.advance(AlarmDispatch::kPopUpPauseMs);

    QCOMPARE(f.messageBoxes.boxes.size(), 2);
    QCOMPARE(f.messageBoxes.boxes[1].text,
             QStringLiteral("Server Error : (1) 10065Host unreachable"));
    QCOMPARE(f.sound.beeps.size(), 1002);
    // The follow-up's notice is the follow-up's pop-up.
    QCOMPARE(f.notifier.notices.size(), 2);
    QVERIFY(f.notifier.notices[1].text.startsWith(f.messageBoxes.boxes[1].text + u'\n'));
}

void AlarmDispatchTest::threeFailuresDuringOpenPopUpGiveOneFollowUpWhoseMailNamesEach() {
    MainFormFixture f;
    ScriptedSmtpServer smtp(f.mailSocket);
    f.putMailSettings();
    f.Mail_Check.setValue(1);
    struct Later {
        qint64 at;
        int number;
        QString description;
    };
    const QList<Later> later = {{10000, 10060, QStringLiteral("Connection timed out")},
                                {20000, 10065, QStringLiteral("Host unreachable")},
                                {30000, 11001, QStringLiteral("Host not found")}};
    f.messageBoxes.whileOpen = [&](const ShownBox&) {
        if (f.messageBoxes.boxes.size() == 1) {
            // The operator is away; the checks go on failing.
            for (const Later& l : later) {
                f.loop.advance(l.at - f.loop.now());
                failConnects(f, l.number, l.description, 10);
                f.ConnBot.click();
            }
            f.loop.advance(100);
        } else {
            // Back, OK at once: the follow-up's mail is still under way.
            f.loop.advance(1000);
        }
    };
    failedCheck(f);
    QVERIFY(f.loop.advanceUntil([&] { return f.messageBoxes.boxes.size() == 2; }, 20000));
    QVERIFY(f.loop.advanceUntil([&] { return f.mailTimer.interval() == 0; }, 20000));

    QCOMPARE(f.messageBoxes.boxes.size(), 2);
    QCOMPARE(f.messageBoxes.boxes[1].text,
             QStringLiteral("Server Error : (1) 11001Host not found"));
    QCOMPARE(f.sound.beeps.size(), 1002);
    QVERIFY(f.monitorLines().contains(
        QStringLiteral("警報中に起きた障害 3 件をまとめて警報します(2026/12/22 12:00:10 から)")));
    // The first alarm's mail went out while its pop-up stood; the
    // follow-up's names every failure of the run, the first included.
    QCOMPARE(f.mailSocket.connectCount, 2);
    QCOMPARE(smtp.messages.size(), 2);
    QCOMPARE(mailBodyLines(smtp.messages.first()).value(0), kAlarmRefused);
    const QString message = smtp.messages.last();
    QVERIFY(message.contains(QStringLiteral("\r\nContent-Type: text/plain; charset=UTF-8\r\n")));
    const QStringList body =
        message.mid(message.indexOf(QStringLiteral("\r\n\r\n")) + 4).split(QStringLiteral("\r\n"));
    QCOMPARE(body, QStringList({
                       QStringLiteral("Server Error : (1) 11001Host not found"),
                       QString(),
                       QStringLiteral("警報中に起きた障害 3 件をまとめてお知らせします("
                                      "2026/12/22 12:00:10 から)。"),
                       QStringLiteral("2026/12/22 12:00:00 からの障害 全 4 件:"),
                       QStringLiteral("2026/12/22 12:00:00 (1) 10061Connection refused"),
                       QStringLiteral("2026/12/22 12:00:10 (1) 10060Connection timed out"),
                       QStringLiteral("2026/12/22 12:00:20 (1) 10065Host unreachable"),
                       QStringLiteral("2026/12/22 12:00:30 (1) 11001Host not found"),
                       QString(),
                       QString(),
                   }));
    // Nothing is left waiting.
    f.loop.advance(60000);
    QCOMPARE(f.messageBoxes.boxes.size(), 2);
    QCOMPARE(f.mailSocket.connectCount, 2);
}

void AlarmDispatchTest::popUpOpenForHoursGivesOneFollowUpWithABoundedList() {
    MainFormFixture f;
    ScriptedSmtpServer smtp(f.mailSocket);
    f.putMailSettings();
    f.Mail_Check.setValue(1);
    f.AutoCheck.setValue(1);
    f.checkTime.setText(QStringLiteral("0.1"));  // a check at every 10 s tick
    f.messageBoxes.whileOpen = [&](const ShownBox&) {
        if (f.messageBoxes.boxes.size() != 1) return;
        failConnects(f, 10060, QStringLiteral("Connection timed out"), 10);
        f.loop.advance(2 * 3600 * 1000);
    };
    failedCheck(f);
    f.AutoCheck.setValue(0);

    const int failures = f.checkSocket.connectCount;
    QVERIFY2(failures > 700, qPrintable(QString::number(failures)));
    QVERIFY(f.loop.advanceUntil([&] { return f.messageBoxes.boxes.size() == 2; }, 20000));
    QCOMPARE(f.sound.beeps.size(), 1002);
    f.loop.advance(10000);
    QCOMPARE(smtp.messages.size(), 2);  // the first alarm's, then the follow-up's
    // After the alarm's own line and an empty one.
    const QStringList notes = mailBodyLines(smtp.messages.last()).mid(2);
    QCOMPARE(notes.size(), 2 + 50 + 1 + 50);
    QCOMPARE(notes[0], QStringLiteral("警報中に起きた障害 %1 件をまとめてお知らせします("
                                      "2026/12/22 12:00:10 から)。")
                           .arg(failures - 1));
    QCOMPARE(notes[1], QStringLiteral("2026/12/22 12:00:00 からの障害 全 %1 件:").arg(failures));
    QCOMPARE(notes[2], QStringLiteral("2026/12/22 12:00:00 (1) 10061Connection refused"));
    QCOMPARE(notes[52], QStringLiteral("(途中の %1 件は省略しました)").arg(failures - 100));
    QVERIFY2(notes.last().startsWith(QStringLiteral("2026/12/22 14:00:")),
             qPrintable(notes.last()));
}

void AlarmDispatchTest::programEndDuringAlarmRaisesNothingMore_data() {
    QTest::addColumn<bool>("duringPopUp");
    QTest::newRow("inside the beeps") << false;
    QTest::newRow("while the pop-up is open") << true;
}

void AlarmDispatchTest::programEndDuringAlarmRaisesNothingMore() {
    QFETCH(bool, duringPopUp);
    MainFormFixture f;
    f.putMailSettings();
    f.Mail_Check.setValue(1);
    if (duringPopUp) {
        f.messageBoxes.whileOpen = [&](const ShownBox&) { f.EndBot.click(); };
    } else {
        f.loop.schedule(200, [&] { f.EndBot.click(); });
    }
    failedCheck(f);

    QVERIFY(f.processEnd.ended);
    QCOMPARE(f.main_form.unloadCount, 1);
    // Not the same alarm again, and nothing of the running one after the end.
    QCOMPARE(f.messageBoxes.boxes.size(), duringPopUp ? 1 : 0);
    if (duringPopUp) {
        QCOMPARE(f.sound.beeps.size(), 501);
    } else {
        QVERIFY(f.sound.beeps.size() < 501);
    }
    QCOMPARE(f.mailSocket.connectCount, 0);
}

void AlarmDispatchTest::guardKeepsBoxOnlyWithCompleteSettings_data() {
    QTest::addColumn<QString>("box");
    QTest::addColumn<QStringList>("stored");  // name=value pairs under the settings key
    QTest::addColumn<QString>("message");     // empty: none expected

    const QStringList mail = {"smtp server=mail.example", "smtp port=25", "mail to=ops@example",
                              "mail from=root"};
    QStringList noRecipient = mail;
    noRecipient[2] = "mail to=";
    QStringList noSender = mail;
    noSender.removeAt(3);
    QTest::newRow("mail, nothing stored") << "mail" << QStringList() << kMailMessage;
    QTest::newRow("mail, recipient empty") << "mail" << noRecipient << kMailMessage;
    QTest::newRow("mail, sender missing") << "mail" << noSender << kMailMessage;
    QTest::newRow("mail, all four present") << "mail" << mail << QString();
    QTest::newRow("com, nothing stored") << "com" << QStringList() << kModemMessage;
    QTest::newRow("com, telephone number empty")
        << "com" << QStringList({"COM num=1", "COM speed=9600", "init AT=ATZ", "Tel num="})
        << kModemMessage;
    QTest::newRow("com, only the telephone number")
        << "com" << QStringList({"Tel num=0123456789"}) << QString();
}

void AlarmDispatchTest::guardKeepsBoxOnlyWithCompleteSettings() {
    QFETCH(QString, box);
    QFETCH(QStringList, stored);
    QFETCH(QString, message);

    MainFormFixture f;
    for (const QString& pair : stored) {
        const qsizetype eq = pair.indexOf(u'=');
        f.registry.put(MainFormFixture::settingsKey(), pair.left(eq).toUtf8(),
                       pair.mid(eq + 1).toUtf8());
    }
    FakeCheckBox& target = box == "mail" ? f.Mail_Check : f.Com_Check;
    int valueWhileOpen = -1;
    f.messageBoxes.whileOpen = [&](const ShownBox&) { valueWhileOpen = target.value(); };
    target.click();

    if (message.isEmpty()) {
        QVERIFY(f.messageBoxes.boxes.isEmpty());
        QCOMPARE(target.value(), 1);
        return;
    }
    QCOMPARE(f.messageBoxes.boxes.size(), 1);
    QCOMPARE(f.messageBoxes.boxes[0].text, message);
    QCOMPARE(f.messageBoxes.boxes[0].title, kTitle);
    QCOMPARE(f.messageBoxes.boxes[0].icon, MessageIcon::None);
    QCOMPARE(valueWhileOpen, 1);  // unticked only once the message is closed
    QCOMPARE(target.value(), 0);
}

void AlarmDispatchTest::guardUnderALockedStoreSaysSoAndKeepsTheBox_data() {
    QTest::addColumn<QString>("box");
    QTest::addColumn<bool>("wholeStore");  // busy at its opening, else each value stored
    QTest::addColumn<QString>("empty");    // a value read and found empty; "" none
    QTest::addColumn<bool>("kept");
    QTest::addColumn<QString>("message");
    const QString busyMail = QStringLiteral(
        "ほかのプログラムが設定を使用中のため、メール関連の設定を確かめられません"
        "でした。チェックはそのままにします（警報のときにもう一度読み出します）。");
    const QString busyModem = QStringLiteral(
        "ほかのプログラムが設定を使用中のため、モデム関連の設定を確かめられません"
        "でした。チェックはそのままにします（警報のときにもう一度読み出します）。");
    QTest::newRow("mail, every value busy") << "mail" << false << QString() << true << busyMail;
    QTest::newRow("mail, the store busy") << "mail" << true << QString() << true << busyMail;
    QTest::newRow("mail, the recipient read and empty")
        << "mail" << false << "mail to" << false << kMailMessage;
    QTest::newRow("com, every value busy") << "com" << false << QString() << true << busyModem;
    QTest::newRow("com, the store busy") << "com" << true << QString() << true << busyModem;
    QTest::newRow("com, the number read and empty")
        << "com" << false << "Tel num" << false << kModemMessage;
}

// Another program holds the store while the box is ticked: what could not
// be read is no missing setting.
void AlarmDispatchTest::guardUnderALockedStoreSaysSoAndKeepsTheBox() {
    QFETCH(QString, box);
    QFETCH(bool, wholeStore);
    QFETCH(QString, empty);
    QFETCH(bool, kept);
    QFETCH(QString, message);
    MainFormFixture f;
    f.putMailSettings();
    f.putModemSettings();
    f.registry.put(MainFormFixture::settingsKey(), "smtp security", "none");
    f.registry.put(MainFormFixture::settingsKey(), "smtp user", "ops");
    if (wholeStore) f.registry.createStatus = RegistryApi::kBusy;
    // Every value busy but the one read and found empty.
    for (const QByteArray name :
         {"smtp server", "smtp port", "mail to", "mail from", "smtp security", "smtp user",
          "COM num", "COM speed", "init AT", "cmd mode", "Tel num", "send Msg"}) {
        if (name == empty.toUtf8()) {
            f.registry.put(MainFormFixture::settingsKey(), name, "");
            continue;
        }
        if (!wholeStore) f.registry.failingReads.insert(name.toLower(), RegistryApi::kBusy);
    }
    FakeCheckBox& target = box == "mail" ? f.Mail_Check : f.Com_Check;
    target.click();
    QCOMPARE(f.messageBoxes.boxes.size(), 1);
    QCOMPARE(f.messageBoxes.boxes[0].text, message);
    QCOMPARE(f.messageBoxes.boxes[0].title, kTitle);
    QCOMPARE(target.value(), kept ? 1 : 0);
}

void AlarmDispatchTest::untickingNeverShowsAMessage_data() {
    QTest::addColumn<QString>("box");
    QTest::newRow("mail") << "mail";
    QTest::newRow("com") << "com";
}

void AlarmDispatchTest::untickingNeverShowsAMessage() {
    QFETCH(QString, box);
    MainFormFixture f;
    f.putMailSettings();
    f.putModemSettings();
    FakeCheckBox& target = box == "mail" ? f.Mail_Check : f.Com_Check;
    target.click();
    QCOMPARE(target.value(), 1);
    // The settings go away while the box stays ticked; unticking reads nothing.
    f.registry.createStatus = 5;
    target.click();
    QCOMPARE(target.value(), 0);
    QVERIFY(f.messageBoxes.boxes.isEmpty());
}

void AlarmDispatchTest::guardsOwnUntickStopsAtOnce() {
    MainFormFixture f;
    f.putMailSettings();
    f.registry.createStatus = 5;  // every read fails, with its warning box
    f.Mail_Check.click();

    // One warning per value read, then the guard's message, and no second
    // round from the Click that the untick raised.
    QCOMPARE(f.messageBoxes.boxes.size(), 5);
    for (int i = 0; i < 4; ++i) {
        QCOMPARE(f.messageBoxes.boxes[i].title, QStringLiteral("レジストリエラー"));
    }
    QCOMPARE(f.messageBoxes.boxes[4].text, kMailMessage);
    QCOMPARE(f.Mail_Check.value(), 0);
}

QTEST_GUILESS_MAIN(AlarmDispatchTest)
#include "test_alarm_dispatch.moc"
