#include <QtTest>

#include "alarm/modem_dialer.h"
#include "shared/numbers.h"
#include "support/main_form_fixture.h"
#include "support/modem_lines.h"

using namespace korvex;
using namespace korvex::test;

namespace {

// A modem that answers every command line but the hang-up: `answer(command)`
// gives the chunk, sent `delayMs` after the command; an empty one is silence.
void answerWith(MainFormFixture& f, std::function<QString(const QString&)> answer,
                qint64 delayMs = 50) {
    f.modemPort.onOutput = [&f, answer = std::move(answer), delayMs](const QString& text) {
        if (text == QStringLiteral("ATH\r")) return;
        const QString chunk = answer(text.chopped(1));
        if (!chunk.isEmpty()) f.modemPort.receiveAfter(delayMs, chunk);
    };
}

// A whole dial-out: until it is over, or the program has ended.
void dialOut(MainFormFixture& f) {
    f.form->modem().dialModem();
    f.loop.advanceUntil([&f] { return !f.form->modem().dialling(); }, 120000);
}

// The time of the first write that starts with `prefix`, or -1.
qint64 writtenAt(const MainFormFixture& f, const QString& prefix) {
    for (int i = 0; i < f.modemPort.written.size(); ++i) {
        if (f.modemPort.written[i].startsWith(prefix)) return f.modemPort.writtenAt[i];
    }
    return -1;
}

}  // namespace

class ModemDialerTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void modemAnsweringOkDialsAndHangsUp();
    void silentModemTimesOutBothWaitsAndStillHangsUp();
    void okAtTheTickThatPassesTheLimitIsAnAnswer();
    void chunksAreLoggedWithCrLfAndOnlyALeadingOkAnswers_data();
    void chunksAreLoggedWithCrLfAndOnlyALeadingOkAnswers();
    void otherEventLogsTheLastChunkAgain();
    void lastChunkOfAnEarlierWaitAnswersTheNextAtItsFirstTick();
    void programEndDuringInitWaitHangsUpAndDialsNothing();
    void programEndAtTheTickThatFindsTheAnswerHangsUpTheDial();
    void dialOutDuringProgramEndGivesUpAfterTheInitCommand();
    void programEndWithoutDialOutLogsOnlyTheClosingLine();
    void secondAlarmDuringDialOutMeetsCannotOpenAndLeavesTheFirstAlone();
    void portThatCannotBeOpenedGivesThreeLinesOnly_data();
    void portThatCannotBeOpenedGivesThreeLinesOnly();
    void comNumWithLeadingZeroShowsStoredTextInItsLinesAndNumberInOthers();
    void portNumberIsTheNumericPrefixOfComNum_data();
    void portNumberIsTheNumericPrefixOfComNum();
    void emptyTelephoneNumberWritesNothingAndLeavesPortClosed();
    void overlongTelephoneNumberIsRefusedBeforeThePortOpens_data();
    void overlongTelephoneNumberIsRefusedBeforeThePortOpens();
    void deviceVanishingDuringAWaitEndsTheDialOutAtOnce_data();
    void deviceVanishingDuringAWaitEndsTheDialOutAtOnce();
};

void ModemDialerTest::modemAnsweringOkDialsAndHangsUp() {
    MainFormFixture f;
    f.putModemSettings("1", "0123456789");
    // Neither of these may reach the modem.
    f.registry.put(f.settingsKey(), "cmd mode", "+++ATH");
    f.registry.put(f.settingsKey(), "send Msg", "server down");
    answerWith(f, [](const QString&) { return QStringLiteral("OK\r\n"); });

    dialOut(f);

    QCOMPARE(f.modemPort.written, QStringList({"ATZ\r", "ATDT0123456789\r", "ATH\r"}));
    QCOMPARE(f.modemPort.settings, QStringLiteral("9600,N,8,1"));
    QVERIFY(f.modemPort.nullDiscard);
    QVERIFY(f.modemPort.rtsEnable);
    QCOMPARE(f.monitorLines(),
             QStringList({kStart + "1", "COM1" + kOpening, "COM1" + kOpened, "COM1<ATZ", "OK", "",
                          "COM1<ATDT0123456789", "OK", "", "COM1" + kClosing}));
    // Each answer is noticed at the first tick of its wait.
    QCOMPARE(f.modemPort.writtenAt, QList<qint64>({0, 500, 1000}));
    QCOMPARE(f.modemTimer.ticks, 2);
    QVERIFY(!f.modemPort.PortOpen());
    QCOMPARE(f.modemPort.closeCount, 1);
    QCOMPARE(f.modemTimer.interval(), 0);
    QVERIFY(f.messageBoxes.boxes.isEmpty());
}

void ModemDialerTest::silentModemTimesOutBothWaitsAndStillHangsUp() {
    MainFormFixture f;
    f.putModemSettings();
    int ticksAtDial = 0;
    f.modemPort.onOutput = [&](const QString& text) {
        if (text.startsWith(QStringLiteral("ATDT"))) ticksAtDial = f.modemTimer.ticks;
    };

    dialOut(f);

    QCOMPARE(f.monitorLines(), QStringList({kStart + "1", "COM1" + kOpening, "COM1" + kOpened,
                                            "COM1<ATZ", "COM1" + kTimeOut, "COM1<ATDT0123456789",
                                            "COM1" + kTimeOut, "COM1" + kClosing}));
    QCOMPARE(f.modemPort.written, QStringList({"ATZ\r", "ATDT0123456789\r", "ATH\r"}));
    // The 11th tick of the init wait and the 61st of the dial wait.
    QCOMPARE(f.modemPort.writtenAt, QList<qint64>({0, 5500, 36000}));
    QCOMPARE(ticksAtDial, 11);
    QCOMPARE(f.modemTimer.ticks, 72);
    QCOMPARE(f.modemTimer.interval(), 0);
    QVERIFY(!f.modemPort.PortOpen());
}

void ModemDialerTest::okAtTheTickThatPassesTheLimitIsAnAnswer() {
    MainFormFixture f;
    f.putModemSettings();
    // Just before the 11th tick of the init wait, and of the 61st of the dial wait.
    f.modemPort.onOutput = [&f](const QString& text) {
        if (text == QStringLiteral("ATZ\r")) f.modemPort.receiveAfter(5400, QStringLiteral("OK"));
        if (text.startsWith(QStringLiteral("ATDT"))) {
            f.modemPort.receiveAfter(10, QStringLiteral("NO DIALTONE\r\n"));
            f.modemPort.receiveAfter(30400, QStringLiteral("OK\r\n"));
        }
    };

    dialOut(f);

    QVERIFY2(!f.monitorLines().contains("COM1" + kTimeOut), "a time-out was reported");
    QCOMPARE(f.modemPort.writtenAt, QList<qint64>({0, 5500, 36000}));
    QCOMPARE(f.modemTimer.ticks, 72);
    QCOMPARE(f.monitorLines().last(), "COM1" + kClosing);
}

void ModemDialerTest::chunksAreLoggedWithCrLfAndOnlyALeadingOkAnswers_data() {
    QTest::addColumn<QStringList>("chunks");  // all within the first half second
    QTest::addColumn<QString>("logged");      // the pane's text for them
    QTest::addColumn<bool>("answered");       // the init wait ends at its first tick

    QTest::newRow("OK CR LF") << QStringList{"OK\r\n"} << "OK\r\n\r\n"

                              << true;
    QTest::newRow("OK alone") << QStringList{"OK"} << "OK\r\n" << true;
    QTest::newRow("lone CR gains LF") << QStringList{"OK\r"} << "OK\r\n\r\n"

                                      << true;
    QTest::newRow("lone LF joins") << QStringList{"O\nK"} << "OK\r\n" << true;
    QTest::newRow("LF CR becomes CR LF") << QStringList{"A\n\rB"} << "A\r\nB\r\n" << false;
    QTest::newRow("every CR one LF") << QStringList{"\r\r\n\r"} << "\r\n\r\n\r\n\r\n"

                                     << false;
    QTest::newRow("line feeds only, empty line") << QStringList{"\n\n"} << "\r\n" << false;
    QTest::newRow("OK after a line end") << QStringList{"\r\nOK\r\n"} << "\r\nOK\r\n\r\n"

                                         << false;
    QTest::newRow("lower case") << QStringList{"ok\r\n"} << "ok\r\n\r\n"

                                << false;
    QTest::newRow("one character") << QStringList{"O"} << "O\r\n" << false;
    QTest::newRow("leading blank") << QStringList{" OK"} << " OK\r\n" << false;
    QTest::newRow("first two characters only") << QStringList{"OKAY"} << "OKAY\r\n" << true;
    QTest::newRow("NUL dropped by the port")
        << QStringList{QString::fromUtf16(u"O\0K", 3)} << "OK\r\n"
        << true;
    QTest::newRow("OK replaced before the tick")
        << QStringList{"OK\r\n", "NO CARRIER\r\n"} << "OK\r\n\r\nNO CARRIER\r\n\r\n"

        << false;
    QTest::newRow("latest chunk counts")
        << QStringList{"ERROR\r\n", "OK\r\n"} << "ERROR\r\n\r\nOK\r\n\r\n"

        << true;
    QTest::newRow("chunks replace, not add") << QStringList{"O", "K"} << "O\r\nK\r\n" << false;
}

void ModemDialerTest::chunksAreLoggedWithCrLfAndOnlyALeadingOkAnswers() {
    QFETCH(QStringList, chunks);
    QFETCH(QString, logged);
    QFETCH(bool, answered);

    MainFormFixture f;
    f.putModemSettings();
    f.modemPort.onOutput = [&](const QString& text) {
        if (text != QStringLiteral("ATZ\r")) return;
        for (int i = 0; i < chunks.size(); ++i) f.modemPort.receiveAfter(100 * (i + 1), chunks[i]);
    };

    dialOut(f);

    const QString pane = f.monitorWin.text();
    const QString before = QStringLiteral("COM1<ATZ\r\n");
    const QString after =
        answered ? QStringLiteral("COM1<ATDT0123456789\r\n") : "COM1" + kTimeOut + kCrLf;
    QVERIFY2(pane.contains(before + logged + after), qPrintable(pane));
    QCOMPARE(writtenAt(f, QStringLiteral("ATDT")), answered ? 500 : 5500);
}

void ModemDialerTest::otherEventLogsTheLastChunkAgain() {
    MainFormFixture f;
    f.putModemSettings();
    f.modemPort.onOutput = [&f](const QString& text) {
        if (text != QStringLiteral("ATZ\r")) return;
        f.modemPort.eventAfter(100, 3);  // a line-state change before anything came
        f.modemPort.receiveAfter(200, QStringLiteral("ERROR\r\n"));
        f.modemPort.eventAfter(300, 1008);
    };

    dialOut(f);

    const QStringList lines = f.monitorLines();
    QCOMPARE(lines.mid(3, 6), QStringList({"COM1<ATZ", "", "ERROR", "", "ERROR", ""}));
}

void ModemDialerTest::lastChunkOfAnEarlierWaitAnswersTheNextAtItsFirstTick() {
    MainFormFixture f;
    f.putModemSettings();
    // Answers the init command only, and does not echo.
    f.modemPort.onOutput = [&f](const QString& text) {
        if (text == QStringLiteral("ATZ\r"))
            f.modemPort.receiveAfter(100, QStringLiteral("OK\r\n"));
    };

    dialOut(f);
    QCOMPARE(f.modemPort.writtenAt, QList<qint64>({0, 500, 1000}));

    // The next dial-out finds the chunk still there: a silent modem "answers".
    f.modemPort.onOutput = nullptr;
    f.modemPort.written.clear();
    f.modemPort.writtenAt.clear();
    const qint64 start = f.loop.now();
    dialOut(f);
    QCOMPARE(f.modemPort.written, QStringList({"ATZ\r", "ATDT0123456789\r", "ATH\r"}));
    QCOMPARE(f.modemPort.writtenAt, QList<qint64>({start, start + 500, start + 1000}));
    QVERIFY(!f.monitorLines().contains("COM1" + kTimeOut));
}

void ModemDialerTest::programEndDuringInitWaitHangsUpAndDialsNothing() {
    MainFormFixture f;
    f.putModemSettings();
    f.loop.scheduleAfter(2000, [&f] { f.EndBot.click(); });

    dialOut(f);

    QVERIFY(f.processEnd.ended);
    QCOMPARE(f.modemPort.written, QStringList({"ATZ\r", "ATH\r"}));
    QCOMPARE(f.modemPort.writtenAt, QList<qint64>({0, 2000}));
    const QStringList lines = f.monitorLines();
    QCOMPARE(lines.mid(3), QStringList({"COM1<ATZ", "COM1" + kClosing}));
    QVERIFY(!f.modemPort.PortOpen());
    QCOMPARE(f.modemTimer.interval(), 0);
}

void ModemDialerTest::programEndAtTheTickThatFindsTheAnswerHangsUpTheDial() {
    MainFormFixture f;
    f.putModemSettings();
    f.modemPort.onOutput = [&f](const QString& text) {
        if (text == QStringLiteral("ATZ\r"))
            f.modemPort.receiveAfter(100, QStringLiteral("OK\r\n"));
    };
    // The click falls due together with the tick that finds "OK", and after it:
    // the tick has dialled by then, and the program end hangs up.
    f.loop.scheduleAfter(100, [&f] { f.loop.schedule(500, [&f] { f.EndBot.click(); }); });

    dialOut(f);

    QVERIFY(f.processEnd.ended);
    QCOMPARE(f.modemPort.written, QStringList({"ATZ\r", "ATDT0123456789\r", "ATH\r"}));
    QCOMPARE(f.modemPort.writtenAt, QList<qint64>({0, 500, 500}));
    QCOMPARE(f.monitorLines().last(), "COM1" + kClosing);
    QVERIFY(f.eventLog.events().contains(QStringLiteral("modem-given-up wait=dial port=COM1")));
    QCOMPARE(f.modemTimer.interval(), 0);
}

void ModemDialerTest::dialOutDuringProgramEndGivesUpAfterTheInitCommand() {
    MainFormFixture f;
    f.putModemSettings();
    // The program ends as the init command goes out.
    f.modemPort.onOutput = [&f](const QString& text) {
        if (text == QStringLiteral("ATZ\r")) f.EndBot.click();
    };

    dialOut(f);

    QVERIFY(f.processEnd.ended);
    QCOMPARE(f.modemPort.written, QStringList({"ATZ\r", "ATH\r"}));
    QVERIFY(!f.modemPort.PortOpen());
    QCOMPARE(f.modemTimer.interval(), 0);
    QCOMPARE(f.modemTimer.ticks, 0);
}

void ModemDialerTest::programEndWithoutDialOutLogsOnlyTheClosingLine() {
    MainFormFixture f;
    f.EndBot.click();

    QCOMPARE(f.monitorLines(), QStringList({"COM1" + kClosing}));
    QVERIFY(f.modemPort.written.isEmpty());
    QCOMPARE(f.modemPort.closeCount, 0);
    QVERIFY(f.messageBoxes.boxes.isEmpty());
    QVERIFY(f.processEnd.ended);
}

void ModemDialerTest::secondAlarmDuringDialOutMeetsCannotOpenAndLeavesTheFirstAlone() {
    MainFormFixture f;
    f.putModemSettings();
    f.modemPort.existing = {1, 2};
    // The operator has chosen another port meanwhile; the further alarm's
    // dial-out reads it, the running one goes on with its own.
    f.loop.scheduleAfter(2000, [&f] {
        f.registry.put(f.settingsKey(), "COM num", "2");
        f.registry.put(f.settingsKey(), "COM speed", "2400");
        f.form->modem().dialModem();
    });

    dialOut(f);

    QCOMPARE(f.monitorLines(),
             QStringList({kStart + "1", "COM1" + kOpening, "COM1" + kOpened, "COM1<ATZ",
                          QStringLiteral("モデム処理を行います(2026/12/22 12:00:02) COM2"),
                          "COM2" + kOpening, "COM2" + kCannotOpen, "COM1" + kTimeOut,
                          "COM1<ATDT0123456789", "COM1" + kTimeOut, "COM1" + kClosing}));
    // Its wait ran on undisturbed: the time-out still came at the 11th tick.
    QCOMPARE(f.modemPort.writtenAt, QList<qint64>({0, 5500, 36000}));
    QCOMPARE(f.modemPort.writtenPort, QList<int>({1, 1, 1}));
    QCOMPARE(f.modemPort.openCount, 1);
    QCOMPARE(f.modemPort.settings, QStringLiteral("9600,N,8,1"));
}

void ModemDialerTest::portThatCannotBeOpenedGivesThreeLinesOnly_data() {
    QTest::addColumn<QByteArray>("comNum");
    QTest::addColumn<QByteArray>("comSpeed");
    QTest::addColumn<bool>("openBefore");
    QTest::newRow("no such port") << QByteArray("5") << QByteArray("9600") << false;
    QTest::newRow("no leading digits") << QByteArray("COM1") << QByteArray("9600") << false;
    QTest::newRow("speed refused") << QByteArray("1") << QByteArray("") << false;
    QTest::newRow("port in use") << QByteArray("1") << QByteArray("9600") << true;
}

void ModemDialerTest::portThatCannotBeOpenedGivesThreeLinesOnly() {
    QFETCH(QByteArray, comNum);
    QFETCH(QByteArray, comSpeed);
    QFETCH(bool, openBefore);

    MainFormFixture f;
    f.putModemSettings(comNum);
    f.registry.put(f.settingsKey(), "COM speed", comSpeed);
    if (openBefore) {
        f.modemPort.setSettings(QStringLiteral("9600,N,8,1"));
        f.modemPort.setPortOpen(true);
        QVERIFY(f.modemPort.PortOpen());
    }

    dialOut(f);

    const QString com = "COM" + QString::fromUtf8(comNum);
    QCOMPARE(f.monitorLines(),
             QStringList({kStart + QString::fromUtf8(comNum), com + kOpening, com + kCannotOpen}));
    QVERIFY(f.modemPort.written.isEmpty());
    QCOMPARE(f.modemTimer.ticks, 0);
    QCOMPARE(f.modemTimer.interval(), 0);
    QCOMPARE(f.modemPort.PortOpen(), openBefore);
}

void ModemDialerTest::comNumWithLeadingZeroShowsStoredTextInItsLinesAndNumberInOthers() {
    MainFormFixture f;
    f.modemPort.existing = {3};
    f.putModemSettings("03");

    dialOut(f);

    QCOMPARE(f.monitorLines(), QStringList({kStart + "03", "COM03" + kOpening, "COM03" + kOpened,
                                            "COM3<ATZ", "COM03" + kTimeOut, "COM3<ATDT0123456789",
                                            "COM03" + kTimeOut, "COM3" + kClosing}));
    QCOMPARE(f.modemPort.writtenPort, QList<int>({3, 3, 3}));
}

void ModemDialerTest::portNumberIsTheNumericPrefixOfComNum_data() {
    QTest::addColumn<QString>("comNum");
    QTest::addColumn<int>("port");
    QTest::newRow("plain") << "16" << 16;
    QTest::newRow("leading zero") << "03" << 3;
    QTest::newRow("leading blanks") << " \t7" << 7;
    QTest::newRow("text after the digits") << "4 (USB)" << 4;
    QTest::newRow("no digits") << "COM4" << 0;
    QTest::newRow("empty") << "" << 0;
    QTest::newRow("fraction, half to even") << "2.5" << 2;
    QTest::newRow("fraction rounds up") << "3.5" << 4;
    QTest::newRow("negative") << "-2" << -2;
    QTest::newRow("plus sign") << "+5" << 5;
    QTest::newRow("sign only") << "-" << 0;
    QTest::newRow("largest") << "32767" << 32767;
    QTest::newRow("too large for a port number") << "32768" << 0;
    QTest::newRow("far too large") << QString(400, u'9') << 0;
}

void ModemDialerTest::portNumberIsTheNumericPrefixOfComNum() {
    QFETCH(QString, comNum);
    QFETCH(int, port);
    QCOMPARE(int(comPortNumber(comNum)), port);

    // And it is what the port is given.
    MainFormFixture f;
    f.modemPort.existing = {};
    f.putModemSettings(comNum.toUtf8());
    dialOut(f);
    QCOMPARE(f.modemPort.CommPort(), port);
}

void ModemDialerTest::emptyTelephoneNumberWritesNothingAndLeavesPortClosed() {
    MainFormFixture f;
    f.putModemSettings("1", "");

    dialOut(f);

    QVERIFY(f.monitorWin.text().isEmpty());
    QCOMPARE(f.modemPort.openCount, 0);
    QVERIFY(f.modemPort.written.isEmpty());
    QCOMPARE(f.modemTimer.interval(), 0);
    QVERIFY(f.messageBoxes.boxes.isEmpty());
}

void ModemDialerTest::overlongTelephoneNumberIsRefusedBeforeThePortOpens_data() {
    QTest::addColumn<int>("length");
    QTest::addColumn<bool>("dialled");
    QTest::newRow("the longest a modem takes") << 38 << true;
    QTest::newRow("one more") << 39 << false;
    QTest::newRow("a megabyte") << (1 << 20) << false;
}

void ModemDialerTest::overlongTelephoneNumberIsRefusedBeforeThePortOpens() {
    QFETCH(int, length);
    QFETCH(bool, dialled);
    MainFormFixture f;
    const QByteArray number(length, '7');
    f.putModemSettings("1", number);
    answerWith(f, [](const QString&) { return QStringLiteral("OK\r\n"); });

    dialOut(f);

    if (dialled) {
        QCOMPARE(f.modemPort.written, QStringList({"ATZ\r", "ATDT" + number + "\r", "ATH\r"}));
        return;
    }
    QCOMPARE(
        f.monitorLines(),
        QStringList({kStart + "1",
                     QStringLiteral("電話番号が長すぎます(%1文字、38文字まで)。ダイヤルしません。")
                         .arg(length)}));
    QCOMPARE(f.modemPort.openCount, 0);
    QVERIFY(f.modemPort.written.isEmpty());
    QCOMPARE(f.modemTimer.ticks, 0);
    QCOMPARE(f.loop.now(), qint64(0));
}

void ModemDialerTest::deviceVanishingDuringAWaitEndsTheDialOutAtOnce_data() {
    QTest::addColumn<bool>("inDialWait");
    QTest::addColumn<QStringList>("written");
    QTest::addColumn<QStringList>("tail");  // the lines from the init command on
    QTest::newRow("init wait, nothing received")
        << false << QStringList({"ATZ\r"}) << QStringList({"COM1<ATZ", "", "COM1" + kLost});
    QTest::newRow("dial wait, after the carrier")
        << true << QStringList({"ATZ\r", "ATDT0123456789\r"})
        << QStringList({"COM1<ATZ", "OK", "", "COM1<ATDT0123456789", "CONNECT 9600", "",
                        "CONNECT 9600", "", "COM1" + kLost});
}

void ModemDialerTest::deviceVanishingDuringAWaitEndsTheDialOutAtOnce() {
    QFETCH(bool, inDialWait);
    QFETCH(QStringList, written);
    QFETCH(QStringList, tail);
    MainFormFixture f;
    f.putModemSettings();
    constexpr qint64 kVanishMs = 3000;
    qint64 vanishAt = -1;
    f.modemPort.onOutput = [&](const QString& text) {
        if (inDialWait && text == QStringLiteral("ATZ\r")) {
            f.modemPort.receiveAfter(50, QStringLiteral("OK\r\n"));
        }
        if (inDialWait && text.startsWith(QStringLiteral("ATDT"))) {
            f.modemPort.receiveAfter(50, QStringLiteral("CONNECT 9600\r\n"));
        }
        if (text.startsWith(inDialWait ? QStringLiteral("ATDT") : QStringLiteral("ATZ"))) {
            vanishAt = f.loop.now() + kVanishMs;
            f.modemPort.vanishAfter(kVanishMs);
        }
    };

    dialOut(f);

    QCOMPARE(f.modemPort.written, written);
    QCOMPARE(f.monitorLines().mid(3), tail);
    // It ends with the loss, not with the waits' time-outs.
    QVERIFY2(f.loop.now() - vanishAt < 10,
             qPrintable(QStringLiteral("ended %1 ms after the loss").arg(f.loop.now() - vanishAt)));
    QCOMPARE(f.modemTimer.interval(), 0);
    const int ticks = f.modemTimer.ticks;
    f.loop.advance(40000);
    QCOMPARE(f.modemTimer.ticks, ticks);
    QVERIFY(!f.modemPort.PortOpen());

    // Program end afterwards has nothing left to write to.
    f.EndBot.click();
    QCOMPARE(f.modemPort.written, written);
    QCOMPARE(f.monitorLines().last(), "COM1" + kClosing);
}

QTEST_GUILESS_MAIN(ModemDialerTest)
#include "test_modem_dialer.moc"
