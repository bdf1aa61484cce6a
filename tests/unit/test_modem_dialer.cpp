#include <QtTest>

#include "alarm/modem_dialer.h"
#include "shared/event_line.h"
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
    void chunksAreLoggedWithCrLfAndAResultLineAnswers_data();
    void chunksAreLoggedWithCrLfAndAResultLineAnswers();
    void dialWaitEndsAtEachResultAndHangsUp_data();
    void dialWaitEndsAtEachResultAndHangsUp();
    void otherEventLogsTheLastChunkAgain();
    void answerToAnEarlierCommandAnswersNoLaterOne();
    void lineBegunBeforeTheCommandIsNoAnswerToIt();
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
                          "COM1" + kAnswer + "OK", "COM1<ATDT0123456789", "OK", "",
                          "COM1" + kAnswer + "OK", "COM1" + kClosing}));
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
    // Just before the 11th tick of the init wait, and of the 61st of the dial
    // wait; a ring that ends nothing comes first.
    f.modemPort.onOutput = [&f](const QString& text) {
        if (text == QStringLiteral("ATZ\r"))
            f.modemPort.receiveAfter(5400, QStringLiteral("\r\nOK\r\n"));
        if (text.startsWith(QStringLiteral("ATDT"))) {
            f.modemPort.receiveAfter(10, QStringLiteral("\r\nRING\r\n"));
            f.modemPort.receiveAfter(30400, QStringLiteral("\r\nCONNECT 9600\r\n"));
        }
    };

    dialOut(f);

    QVERIFY2(!f.monitorLines().contains("COM1" + kTimeOut), "a time-out was reported");
    QCOMPARE(f.modemPort.writtenAt, QList<qint64>({0, 5500, 36000}));
    QCOMPARE(f.modemTimer.ticks, 72);
    QCOMPARE(f.monitorLines().last(), "COM1" + kClosing);
}

void ModemDialerTest::chunksAreLoggedWithCrLfAndAResultLineAnswers_data() {
    QTest::addColumn<QStringList>("chunks");  // all within the first half second
    QTest::addColumn<QString>("logged");      // the pane's text for them
    QTest::addColumn<QString>("result");      // what the init wait's answer was; empty: none

    QTest::newRow("OK CR LF") << QStringList{"OK\r\n"} << "OK\r\n\r\n"
                              << "OK";
    QTest::newRow("framed, V.250") << QStringList{"\r\nOK\r\n"} << "\r\nOK\r\n\r\n"
                                   << "OK";
    QTest::newRow("echo, then the framed result")
        << QStringList{"ATZ\r\r\nOK\r\n"} << "ATZ\r\n\r\nOK\r\n\r\n"
        << "OK";
    QTest::newRow("echo and result cut anywhere")
        << QStringList{"AT", "Z\r\r", "\nO", "K\r\n"} << "AT\r\nZ\r\n\r\n\r\nO\r\nK\r\n\r\n"
        << "OK";
    QTest::newRow("line ended by CR alone") << QStringList{"OK\r"} << "OK\r\n\r\n"
                                            << "OK";
    QTest::newRow("numeric, after ATV0") << QStringList{"ATZ\r0\r"} << "ATZ\r\n0\r\n\r\n"
                                         << "OK";
    QTest::newRow("ERROR") << QStringList{"\r\nERROR\r\n"} << "\r\nERROR\r\n\r\n"
                           << "ERROR";
    QTest::newRow("the first result counts")
        << QStringList{"\r\nERROR\r\n", "\r\nOK\r\n"} << "\r\nERROR\r\n\r\n\r\nOK\r\n\r\n"
        << "ERROR";
    QTest::newRow("not replaced by a later chunk")
        << QStringList{"\r\nOK\r\n", "\r\nRING\r\n"} << "\r\nOK\r\n\r\n\r\nRING\r\n\r\n"
        << "OK";
    QTest::newRow("NUL dropped by the port")
        << QStringList{QString::fromUtf16(u"O\0K\r\n", 5)} << "OK\r\n\r\n"
        << "OK";
    // A line is whole only at its end.
    QTest::newRow("OK not ended") << QStringList{"OK"} << "OK\r\n"
                                  << "";
    QTest::newRow("echo alone") << QStringList{"ATZ\r"} << "ATZ\r\n\r\n"
                                << "";
    QTest::newRow("RING is no answer") << QStringList{"\r\nRING\r\n"} << "\r\nRING\r\n\r\n"
                                       << "";
    QTest::newRow("lone LF ends a line") << QStringList{"O\nK"} << "OK\r\n"
                                         << "";
    QTest::newRow("LF CR becomes CR LF") << QStringList{"A\n\rB"} << "A\r\nB\r\n"
                                         << "";
    QTest::newRow("every CR one LF") << QStringList{"\r\r\n\r"} << "\r\n\r\n\r\n\r\n"
                                     << "";
    QTest::newRow("line feeds only, empty line") << QStringList{"\n\n"} << "\r\n"
                                                 << "";
    QTest::newRow("lower case") << QStringList{"ok\r\n"} << "ok\r\n\r\n"
                                << "";
    QTest::newRow("leading blank") << QStringList{" OK\r\n"} << " OK\r\n\r\n"
                                   << "";
    QTest::newRow("more than the code") << QStringList{"OKAY\r\n"} << "OKAY\r\n\r\n"
                                        << "";
}

void ModemDialerTest::chunksAreLoggedWithCrLfAndAResultLineAnswers() {
    QFETCH(QStringList, chunks);
    QFETCH(QString, logged);
    QFETCH(QString, result);

    MainFormFixture f;
    f.putModemSettings();
    f.modemPort.onOutput = [&](const QString& text) {
        if (text != QStringLiteral("ATZ\r")) return;
        for (int i = 0; i < chunks.size(); ++i) f.modemPort.receiveAfter(50 * (i + 1), chunks[i]);
    };

    dialOut(f);

    const QString pane = f.monitorWin.text();
    const QString before = QStringLiteral("COM1<ATZ\r\n");
    const QString after = !result.isEmpty() ? "COM1" + kAnswer + result + kCrLf +
                                                  QStringLiteral("COM1<ATDT0123456789\r\n")
                                            : "COM1" + kTimeOut + kCrLf;
    QVERIFY2(pane.contains(before + logged + after), qPrintable(pane));
    QCOMPARE(writtenAt(f, QStringLiteral("ATDT")), !result.isEmpty() ? 500 : 5500);
    const QString answered = QStringLiteral("modem-answered wait=init result=%1 port=COM1")
                                 .arg(event_line::field(result));
    QCOMPARE(f.eventLog.events().contains(answered), !result.isEmpty());
}

void ModemDialerTest::dialWaitEndsAtEachResultAndHangsUp_data() {
    QTest::addColumn<QString>("answer");  // to the dial command, after its echo
    QTest::addColumn<QString>("result");  // as the event log names it
    QTest::newRow("CONNECT") << "CONNECT"
                             << "CONNECT";
    QTest::newRow("CONNECT with the speed") << "CONNECT 33600/ARQ"
                                            << "CONNECT\\x2033600/ARQ";
    QTest::newRow("BUSY") << "BUSY"
                          << "BUSY";
    QTest::newRow("NO CARRIER") << "NO CARRIER"
                                << "NO\\x20CARRIER";
    QTest::newRow("NO DIALTONE") << "NO DIALTONE"
                                 << "NO\\x20DIALTONE";
    QTest::newRow("NO ANSWER") << "NO ANSWER"
                               << "NO\\x20ANSWER";
    QTest::newRow("ERROR") << "ERROR"
                           << "ERROR";
    QTest::newRow("OK, a voice dial") << "OK"
                                      << "OK";
    QTest::newRow("BUSY, numeric") << "7"
                                   << "BUSY";
}

void ModemDialerTest::dialWaitEndsAtEachResultAndHangsUp() {
    QFETCH(QString, answer);
    QFETCH(QString, result);
    MainFormFixture f;
    f.putModemSettings();
    // As a modem with echo on answers: the command and its CR, then the
    // result framed CR LF ... CR LF, a while after the dial.
    f.modemPort.onOutput = [&f, answer](const QString& text) {
        if (text == QStringLiteral("ATH\r")) return;
        const QString code =
            text.startsWith(QStringLiteral("ATDT")) ? answer : QStringLiteral("OK");
        f.modemPort.receiveAfter(10, text);
        f.modemPort.receiveAfter(text.startsWith(QStringLiteral("ATDT")) ? 12000 : 60,
                                 QStringLiteral("\r\n") + code + QStringLiteral("\r\n"));
    };

    dialOut(f);

    QCOMPARE(f.modemPort.written, QStringList({"ATZ\r", "ATDT0123456789\r", "ATH\r"}));
    // The dial at the init wait's first tick, the hang-up at the first tick
    // after the result came 12 s after the dial.
    QCOMPARE(f.modemPort.writtenAt, QList<qint64>({0, 500, 12500}));
    const QStringList lines = f.monitorLines();
    QVERIFY(!lines.contains("COM1" + kTimeOut));
    QCOMPARE(lines.mid(lines.size() - 2),
             QStringList({"COM1" + kAnswer + (answer == "7" ? QStringLiteral("BUSY") : answer),
                          "COM1" + kClosing}));
    QCOMPARE(f.eventLog.events().mid(f.eventLog.events().size() - 3),
             QStringList({"modem-answered wait=init result=OK port=COM1",
                          "modem-answered wait=dial result=" + result + " port=COM1",
                          "modem-hung-up port=COM1"}));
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

void ModemDialerTest::answerToAnEarlierCommandAnswersNoLaterOne() {
    MainFormFixture f;
    f.putModemSettings();
    // Answers the init command only, and does not echo.
    f.modemPort.onOutput = [&f](const QString& text) {
        if (text == QStringLiteral("ATZ\r"))
            f.modemPort.receiveAfter(100, QStringLiteral("\r\nOK\r\n"));
    };

    dialOut(f);
    // The dial wait runs out: the init command's OK was read before the dial.
    QCOMPARE(f.modemPort.writtenAt, QList<qint64>({0, 500, 31000}));
    QCOMPARE(f.monitorLines().count("COM1" + kTimeOut), 1);

    // The next dial-out, on a modem that stays silent, does not take it either.
    f.modemPort.onOutput = nullptr;
    f.modemPort.written.clear();
    f.modemPort.writtenAt.clear();
    const qint64 start = f.loop.now();
    dialOut(f);
    QCOMPARE(f.modemPort.written, QStringList({"ATZ\r", "ATDT0123456789\r", "ATH\r"}));
    QCOMPARE(f.modemPort.writtenAt, QList<qint64>({start, start + 5500, start + 36000}));
    QCOMPARE(f.monitorLines().count("COM1" + kTimeOut), 3);
}

void ModemDialerTest::lineBegunBeforeTheCommandIsNoAnswerToIt() {
    MainFormFixture f;
    f.putModemSettings();
    // A modem that floods its lines: the dial goes out in the middle of one,
    // whose tail alone would read as a result code.
    f.modemPort.onOutput = [&f](const QString& text) {
        if (text == QStringLiteral("ATZ\r"))
            f.modemPort.receiveAfter(100, QStringLiteral("\r\nOK\r\nRING 0123 NO CARRIER "));
        if (text.startsWith(QStringLiteral("ATDT")))
            f.modemPort.receiveAfter(10, QStringLiteral("BUSY\r\n"));
    };

    dialOut(f);

    QCOMPARE(f.modemPort.writtenAt, QList<qint64>({0, 500, 31000}));
    QCOMPARE(f.eventLog.events().mid(f.eventLog.events().size() - 2),
             QStringList({"modem-timed-out wait=dial port=COM1", "modem-hung-up port=COM1"}));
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
    QTest::newRow("dial wait, after the echo")
        << true << QStringList({"ATZ\r", "ATDT0123456789\r"})
        << QStringList({"COM1<ATZ", "OK", "", "COM1" + kAnswer + "OK", "COM1<ATDT0123456789",
                        "ATDT0123456789", "", "ATDT0123456789", "", "COM1" + kLost});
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
            f.modemPort.receiveAfter(50, QStringLiteral("ATDT0123456789\r"));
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
