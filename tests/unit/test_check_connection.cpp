#include <QtTest>

#include "check/pasted_address.h"
#include "shared/numbers.h"
#include "support/main_form_fixture.h"

using namespace korvex;
using namespace korvex::test;

namespace {
const QString kRequest =
    QStringLiteral("GET /index.html HTTP/1.0\r\nUser-Agent: Korvex Checker/0.32\r\n\r\n");
const QString kConnect = QStringLiteral("接　続");
const QString kDisconnect = QStringLiteral("切　断");
const QString kBoxText = QStringLiteral("ホスト名とポート番号の入力は必須です");
const QString kPortBoxText =
    QStringLiteral("ポート番号は 1 から 65535 までの数字で入力してください");
const Rgb kStatusBlue = makeRgb(0, 0, 255);
const Rgb kStatusRed = makeRgb(255, 0, 0);
}  // namespace

class CheckConnectionTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void pollerShowsStateTextAndColour_data();
    void pollerShowsStateTextAndColour();
    void connectedCheckSendsOneRequestAndLogsTheAnswer();
    void webPageHeldForItsEncodingShowsWhenTheServerStalls();
    void autoSendTickedDuringConnectionSendsAtNextTick();
    void pathGoesOutAsTypedWithControlCharactersEncoded_data();
    void pathGoesOutAsTypedWithControlCharactersEncoded();
    void newStartAllowsOneMoreRequest();
    void peerCloseBeforeConnectedCarriesNoRequest();
    void errorSetsErrorLineAndClosesBeforeAlarm();
    void resetAfterAWholeAnswerEndsTheCheckWithoutAlarm_data();
    void resetAfterAWholeAnswerEndsTheCheckWithoutAlarm();
    void serverClosingWithoutAnAnswerFailsTheCheck_data();
    void serverClosingWithoutAnAnswerFailsTheCheck();
    void answerNotWholeWithinAMinuteFailsTheCheck_data();
    void answerNotWholeWithinAMinuteFailsTheCheck();
    void silentServerHoldsTheOperatorsOwnSession();
    void answerWholeByItsFramingEndsTheCheckOnAConnectionKeptOpen();
    void hostNameGoesToTheSocketAndNotFoundAlarms_data();
    void hostNameGoesToTheSocketAndNotFoundAlarms();
    void blanksAroundTheHostAreNoPartOfItsName_data();
    void blanksAroundTheHostAreNoPartOfItsName();
    void pastedAddressFillsTheHostPortAndUrlBoxes_data();
    void pastedAddressFillsTheHostPortAndUrlBoxes();
    void pastedAddressKeepsItsScheme_data();
    void pastedAddressKeepsItsScheme();
    void invalidHostOrPortShowsBoxAndStartsNothing_data();
    void invalidHostOrPortShowsBoxAndStartsNothing();
    void portWithLeadingZeroConnectsToItsNumber();
    void typedPortConnectsToItsNumber_data();
    void typedPortConnectsToItsNumber();
    void buttonAgainstMenuItems();
    void disconnectByButtonLogsNoDisconnectionLine();
    void startWhileOpenClosesTheOldConnection();
};

void CheckConnectionTest::pollerShowsStateTextAndColour_data() {
    QTest::addColumn<int>("state");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<Rgb>("color");
    QTest::addColumn<bool>("stops");
    QTest::newRow("0 closed") << 0 << "0: クローズされました" << kStatusBlue << false;
    QTest::newRow("1 open") << 1 << "1: その他エラー" << kStatusBlue << true;
    QTest::newRow("2 listening") << 2 << "2: その他エラー" << kStatusBlue << true;
    QTest::newRow("3 pending") << 3 << "3: 接続ペンディング中" << kStatusBlue << false;
    QTest::newRow("4 resolving") << 4 << "4: ホスト名解決中" << kStatusBlue << false;
    QTest::newRow("5 resolved") << 5 << "5: ホスト名解決終了" << kStatusBlue << false;
    QTest::newRow("6 connecting") << 6 << "6: 接続処理中" << kStatusBlue << false;
    QTest::newRow("7 connected") << 7 << "7: 接続されました" << kStatusRed << false;
    QTest::newRow("8 peer closing")
        << 8 << "8: 相手がクローズしようとしています" << kStatusRed << true;
    QTest::newRow("9 error") << 9 << "9: その他エラー" << kStatusBlue << true;
    QTest::newRow("12 unknown") << 12 << "12: その他エラー" << kStatusBlue << true;
}

void CheckConnectionTest::pollerShowsStateTextAndColour() {
    QFETCH(int, state);
    QFETCH(QString, caption);
    QFETCH(Rgb, color);
    QFETCH(bool, stops);

    MainFormFixture f;
    f.AutoSend.setValue(0);
    f.checkSocket.onConnect = [state](FakeTcpClient& c) { c.setStateAfter(0, state); };
    f.ConnBot.click();
    QCOMPARE(f.ConnBot.caption(), kDisconnect);
    f.loop.advance(500);

    QCOMPARE(f.socketMon.caption(), caption);
    QCOMPARE(f.socketMon.foreColor(), color);
    QCOMPARE(f.sendLine.enabled(), state == 7);
    const bool stopped = f.ConnBot.caption() == kConnect;
    QCOMPARE(stopped, stops);
    if (stops) QCOMPARE(f.checkSocket.State(), SocketState::Closed);
    const bool logged =
        f.monitorLines().last().startsWith(QStringLiteral("サーバへの接続を切断します("));
    QCOMPARE(logged, state == 8);
    QVERIFY(f.checkSocket.sent.isEmpty());
}

void CheckConnectionTest::connectedCheckSendsOneRequestAndLogsTheAnswer() {
    MainFormFixture f;
    f.checkSocket.onConnect = [](FakeTcpClient& c) {
        c.acceptAfter(100);
        c.deliverAfter(700, QStringLiteral("HTTP/1.0 200 OK\r\n"));
        c.deliverAfter(800, QStringLiteral("\r\nhel"));
        c.deliverAfter(900, QStringLiteral("lo"));
        c.peerCloseAfter(1000);
    };
    f.ConnBot.click();
    f.loop.advance(500);
    QCOMPARE(f.checkSocket.sentText(), kRequest);
    QVERIFY(f.sendLine.enabled());
    f.loop.advance(1000);  // ticks at 1000 (still 7) and 1500 (8)
    QCOMPARE(f.checkSocket.sentText(), kRequest);
    const QStringList lines = f.monitorLines();
    QCOMPARE(lines.size(), 8);
    QCOMPARE(lines[0], QStringLiteral("サーバに接続します(2026/12/22 12:00:00)"));
    QCOMPARE(lines[1], QStringLiteral("HOST:www PORT:80"));
    QCOMPARE(lines[2], QStringLiteral("HTTP/1.0 200 OK"));
    QCOMPARE(lines[3], QString());  // the answer's own CR LF, then the log's
    QCOMPARE(lines[4], QString());
    QCOMPARE(lines[5], QStringLiteral("hel"));
    QCOMPARE(lines[6], QStringLiteral("lo"));
    QCOMPARE(lines[7], QStringLiteral("サーバへの接続を切断します(2026/12/22 12:00:01)"));
    QCOMPARE(f.ConnBot.caption(), kConnect);
    QVERIFY(!f.sendLine.enabled());
    QCOMPARE(f.checkSocket.State(), SocketState::Closed);
    QCOMPARE(f.monitorWin.caret, f.monitorWin.text().size());
}

void CheckConnectionTest::autoSendTickedDuringConnectionSendsAtNextTick() {
    MainFormFixture f;
    f.AutoSend.setValue(0);
    f.ConnBot.click();
    f.loop.advance(1500);
    QVERIFY(f.checkSocket.sent.isEmpty());
    QVERIFY(f.sendLine.enabled());
    f.AutoSend.setValue(1);
    f.loop.advance(500);
    QCOMPARE(f.checkSocket.sentText(), kRequest);
    f.loop.advance(5000);
    QCOMPARE(f.checkSocket.sentText(), kRequest);
}

void CheckConnectionTest::pathGoesOutAsTypedWithControlCharactersEncoded_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("target");
    QTest::newRow("header pasted after the path")
        << QStringLiteral("/x\r\nX-Injected: yes") << QStringLiteral("/x%0D%0AX-Injected: yes");
    QTest::newRow("second request pasted after the path")
        << QStringLiteral("/a HTTP/1.0\r\n\r\nGET /b")
        << QStringLiteral("/a HTTP/1.0%0D%0A%0D%0AGET /b");
    QTest::newRow("bare line feed") << QStringLiteral("/a\nb") << QStringLiteral("/a%0Ab");
    QTest::newRow("tab, NUL and DEL")
        << QStringLiteral("/a\tb%1c\x7f").arg(QChar(0)) << QStringLiteral("/a%09b%00c%7F");
    QTest::newRow("C1 control as its UTF-8 bytes")
        << QStringLiteral("/a\u0085b") << QStringLiteral("/a%C2%85b");
    QTest::newRow("the rest as typed") << QStringLiteral("/検索 page?q=a+b&x=%41#top")
                                       << QStringLiteral("/検索 page?q=a+b&x=%41#top");
    QTest::newRow("no slash, as typed")
        << QStringLiteral("index.html") << QStringLiteral("index.html");
}

void CheckConnectionTest::pathGoesOutAsTypedWithControlCharactersEncoded() {
    QFETCH(QString, path);
    QFETCH(QString, target);
    MainFormFixture f;
    f.checkURL.setText(path);
    f.ConnBot.click();
    f.loop.advance(500);
    QCOMPARE(f.checkSocket.sentText(),
             QStringLiteral("GET ") + target +
                 QStringLiteral(" HTTP/1.0\r\n"
                                "User-Agent: Korvex Checker/0.32\r\n\r\n"));
}

void CheckConnectionTest::newStartAllowsOneMoreRequest() {
    MainFormFixture f;
    f.ConnBot.click();
    f.loop.advance(1000);
    f.ConnBot.click();  // disconnect
    f.ConnBot.click();  // connect again
    f.loop.advance(1000);
    QCOMPARE(f.checkSocket.sentText(), kRequest + kRequest);
    QCOMPARE(f.checkSocket.connectCount, 2);
}

void CheckConnectionTest::peerCloseBeforeConnectedCarriesNoRequest() {
    MainFormFixture f;
    f.checkSocket.onConnect = [](FakeTcpClient& c) {
        c.acceptAfter(100);
        c.peerCloseAfter(200);
    };
    f.ConnBot.click();
    f.loop.advance(500);
    QVERIFY(f.checkSocket.sent.isEmpty());
    QCOMPARE(f.ConnBot.caption(), kConnect);
}

void CheckConnectionTest::errorSetsErrorLineAndClosesBeforeAlarm() {
    MainFormFixture f;
    f.checkSocket.onConnect = [](FakeTcpClient& c) {
        c.failAfter(50, 10061, QStringLiteral("Connection is forcefully rejected"));
    };
    int stateAtAlarm = -1;
    f.messageBoxes.whileOpen = [&](const ShownBox&) { stateAtAlarm = int(f.checkSocket.State()); };
    f.ConnBot.click();
    f.loop.advance(100);
    QCOMPARE(f.ErrMsgWin.caption(), QStringLiteral("(1) 10061Connection is forcefully rejected"));
    // The socket is closed before the alarm is raised.
    QCOMPARE(f.messageBoxes.boxes.size(), 1);
    QCOMPARE(stateAtAlarm, 0);
    QCOMPARE(f.checkSocket.State(), SocketState::Closed);
    QCOMPARE(f.checkSocket.closeCount, 1);
    QCOMPARE(f.ConnBot.caption(), kConnect);
    // The next connect click clears the error line; a menu start would not.
    f.checkSocket.onConnect = nullptr;
    f.connect_menu.click();
    QVERIFY(!f.ErrMsgWin.caption().isEmpty());
    f.close_menu.click();
    f.ConnBot.click();
    QVERIFY(f.ErrMsgWin.caption().isEmpty());
    // The alarm was raised once: the later ends of checks raise it no more.
    QCOMPARE(f.messageBoxes.boxes.size(), 1);
}

void CheckConnectionTest::serverClosingWithoutAnAnswerFailsTheCheck_data() {
    QTest::addColumn<int>("autoSend");
    QTest::addColumn<qint64>("closeAt");     // accepted at 100
    QTest::addColumn<QString>("answer");     // delivered at 600, before the close
    QTest::addColumn<QString>("errorLine");  // empty: a good check
    const QString noAnswer =
        QStringLiteral("(1) 10101Server closed the connection without an answer");
    QTest::newRow("reads the request, closes") << 1 << qint64(700) << QString() << noAnswer;
    QTest::newRow("closes before the request could go")
        << 1 << qint64(200) << QString() << noAnswer;
    QTest::newRow("the start of a status line, then the close")
        << 1 << qint64(700) << "HTTP/1.0 200" << QString();
    QTest::newRow("operator's session: nothing was asked")
        << 0 << qint64(700) << QString() << QString();
}

void CheckConnectionTest::serverClosingWithoutAnAnswerFailsTheCheck() {
    QFETCH(int, autoSend);
    QFETCH(qint64, closeAt);
    QFETCH(QString, answer);
    QFETCH(QString, errorLine);
    MainFormFixture f;
    f.AutoSend.setValue(autoSend);
    f.checkSocket.onConnect = [&](FakeTcpClient& c) {
        c.acceptAfter(100);
        if (!answer.isEmpty()) c.deliverAfter(600, answer);
        c.peerCloseAfter(closeAt);
    };
    f.ConnBot.click();
    f.loop.advance(1500);
    QCOMPARE(f.ConnBot.caption(), kConnect);
    QCOMPARE(f.checkSocket.State(), SocketState::Closed);
    QCOMPARE(f.ErrMsgWin.caption(), errorLine);
    const QString end = f.eventLog.events().value(2);
    if (errorLine.isEmpty()) {
        QVERIFY(f.messageBoxes.boxes.isEmpty());
        QVERIFY2(end.startsWith(QStringLiteral("check-end how=closed ")), qPrintable(end));
    } else {
        QCOMPARE(f.messageBoxes.boxes.size(), 1);
        QCOMPARE(f.messageBoxes.boxes[0].text, QStringLiteral("Server Error : ") + errorLine);
        QCOMPARE(f.sound.beeps.size(), 501);
        QVERIFY2(end.startsWith(QStringLiteral("check-failed bytes=0 ")), qPrintable(end));
    }
}

void CheckConnectionTest::invalidHostOrPortShowsBoxAndStartsNothing_data() {
    QTest::addColumn<QString>("port");
    QTest::addColumn<QString>("boxText");
    QTest::addColumn<QString>("host");
    QTest::newRow("empty host") << "80" << kBoxText << "";
    QTest::newRow("empty port") << "" << kBoxText << "www";
    // A box that is not empty but holds no usable port says so.
    QTest::newRow("zero") << "0" << kPortBoxText << "www";
    QTest::newRow("above 65535") << "65536" << kPortBoxText << "www";
    QTest::newRow("negative") << "-1" << kPortBoxText << "www";
    QTest::newRow("not a number") << "http" << kPortBoxText << "www";
    QTest::newRow("fraction") << "80.5" << kPortBoxText << "www";
    QTest::newRow("blank inside") << "8 0" << kPortBoxText << "www";
    QTest::newRow("blanks only") << "   " << kPortBoxText << "www";
    QTest::newRow("full-width letter") << "８０ａ" << kPortBoxText << "www";
}

void CheckConnectionTest::invalidHostOrPortShowsBoxAndStartsNothing() {
    QFETCH(QString, port);
    QFETCH(QString, boxText);
    QFETCH(QString, host);
    MainFormFixture f;
    f.monitorWin.setText(QStringLiteral("old log\r\n"));
    f.hostName.setText(host);
    f.hostPort.setText(port);
    f.ConnBot.click();
    QCOMPARE(f.messageBoxes.boxes.size(), 1);
    QCOMPARE(f.messageBoxes.boxes[0].text, boxText);
    QCOMPARE(f.messageBoxes.boxes[0].title, QStringLiteral("Korvex Web Checker Error"));
    QCOMPARE(f.messageBoxes.boxes[0].icon, MessageIcon::None);
    QCOMPARE(f.checkSocket.connectCount, 0);
    QCOMPARE(f.ConnBot.caption(), kConnect);
    QCOMPARE(f.monitorWin.text(), QStringLiteral("old log\r\n"));
}

void CheckConnectionTest::portWithLeadingZeroConnectsToItsNumber() {
    MainFormFixture f;
    f.hostPort.setText(QStringLiteral("080"));
    f.ConnBot.click();
    QCOMPARE(f.checkSocket.connectPorts, QList<int>({80}));
    QCOMPARE(f.monitorLines()[1], QStringLiteral("HOST:www PORT:080"));
    // Ports above the 16-bit signed range are ordinary TCP ports.
    f.ConnBot.click();
    f.hostPort.setText(QStringLiteral("40000"));
    f.ConnBot.click();
    QCOMPARE(f.checkSocket.connectPorts.last(), 40000);
}

void CheckConnectionTest::typedPortConnectsToItsNumber_data() {
    QTest::addColumn<QString>("port");
    QTest::addColumn<int>("number");
    QTest::newRow("blanks around") << " 80 " << 80;
    QTest::newRow("full-width digits") << "８０８０" << 8080;
    QTest::newRow("full-width 80") << "８０" << 80;
    QTest::newRow("full-width blanks around") << "　８０　" << 80;
    QTest::newRow("mixed widths") << "0８0" << 80;
    QTest::newRow("highest") << "６５５３５" << 65535;
}

void CheckConnectionTest::typedPortConnectsToItsNumber() {
    QFETCH(QString, port);
    QFETCH(int, number);
    MainFormFixture f;
    f.hostPort.setText(port);
    f.ConnBot.click();
    QVERIFY(f.messageBoxes.boxes.isEmpty());
    QCOMPARE(f.checkSocket.connectPorts, QList<int>({number}));
    QCOMPARE(f.monitorLines()[1], QStringLiteral("HOST:www PORT:") + port);
}

void CheckConnectionTest::buttonAgainstMenuItems() {
    MainFormFixture f;
    QVERIFY(f.connect_menu.enabled());
    QVERIFY(!f.close_menu.enabled());
    f.ConnBot.click();
    QVERIFY(f.connect_menu.enabled());
    QVERIFY(!f.close_menu.enabled());
    f.ConnBot.click();
    f.connect_menu.click();
    QVERIFY(!f.connect_menu.enabled());
    QVERIFY(f.close_menu.enabled());
    QCOMPARE(f.ConnBot.caption(), kDisconnect);
    f.close_menu.click();
    QVERIFY(f.connect_menu.enabled());
    QVERIFY(!f.close_menu.enabled());
    QCOMPARE(f.ConnBot.caption(), kConnect);
    // An empty host from the menu leaves the menus as the menu set them.
    f.hostName.setText(QString());
    f.connect_menu.click();
    QVERIFY(!f.connect_menu.enabled());
    QVERIFY(f.close_menu.enabled());
    QCOMPARE(f.ConnBot.caption(), kConnect);
}

void CheckConnectionTest::disconnectByButtonLogsNoDisconnectionLine() {
    MainFormFixture f;
    f.ConnBot.click();
    f.loop.advance(1000);
    f.ConnBot.click();
    QCOMPARE(f.ConnBot.caption(), kConnect);
    QCOMPARE(f.checkSocket.State(), SocketState::Closed);
    QCOMPARE(f.monitorLines().size(), 2);
    QVERIFY(f.messageBoxes.boxes.isEmpty());
    QVERIFY(f.sound.beeps.isEmpty());
}

void CheckConnectionTest::startWhileOpenClosesTheOldConnection() {
    MainFormFixture f;
    f.ConnBot.click();
    f.loop.advance(1000);
    QCOMPARE(f.checkSocket.State(), SocketState::Connected);
    f.connect_menu.click();
    QCOMPARE(f.checkSocket.closeCount, 1);
    QCOMPARE(f.checkSocket.connectCount, 2);
    f.loop.advance(1000);
    QCOMPARE(f.checkSocket.sentText(), kRequest + kRequest);
}

void CheckConnectionTest::resetAfterAWholeAnswerEndsTheCheckWithoutAlarm_data() {
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<QString>("errorLine");  // empty: the server's close
    const QByteArray whole = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
    QTest::newRow("whole") << whole << QString();
    QTest::newRow("cut short") << whole.chopped(1) << "(1) 10054Connection reset by peer";
}

void CheckConnectionTest::resetAfterAWholeAnswerEndsTheCheckWithoutAlarm() {
    QFETCH(QByteArray, answer);
    QFETCH(QString, errorLine);
    MainFormFixture f;
    f.checkSocket.onConnect = [answer](FakeTcpClient& c) {
        c.acceptAfter(100);
        c.deliverBytesAfter(600, answer);
        c.failAfter(700, 10054, QStringLiteral("Connection reset by peer"));
    };
    f.ConnBot.click();
    f.loop.advance(1000);
    QCOMPARE(f.ErrMsgWin.caption(), errorLine);
    QCOMPARE(f.messageBoxes.boxes.size(), errorLine.isEmpty() ? 0 : 1);
    QCOMPARE(f.ConnBot.caption(), kConnect);
    QCOMPARE(f.checkSocket.State(), SocketState::Closed);
    const QString ended = f.eventLog.events().filter(QStringLiteral("check-")).last();
    QVERIFY2(ended.startsWith(errorLine.isEmpty() ? QStringLiteral("check-end how=closed")
                                                  : QStringLiteral("check-failed")),
             qPrintable(ended));
    QVERIFY(f.monitorLines().last().startsWith(QStringLiteral("サーバへの接続を切断します(")) ==
            errorLine.isEmpty());
}

namespace {
// How the server answers a request that reaches it at 500 ms (the first
// poll after the connection at 100 ms).
enum class Answer { None, PartThenStall, DripForEver, WholeJustInTime };
}  // namespace
Q_DECLARE_METATYPE(Answer)

void CheckConnectionTest::answerNotWholeWithinAMinuteFailsTheCheck_data() {
    QTest::addColumn<Answer>("answer");
    QTest::addColumn<QString>("errorLine");  // empty: a good check
    const QString noAnswer = QStringLiteral("(1) 10060No complete answer within 60 s");
    QTest::newRow("takes the request, says nothing") << Answer::None << noAnswer;
    QTest::newRow("the headers, then nothing") << Answer::PartThenStall << noAnswer;
    QTest::newRow("a byte a second without end") << Answer::DripForEver << noAnswer;
    QTest::newRow("whole and closed just in time") << Answer::WholeJustInTime << QString();
}

void CheckConnectionTest::answerNotWholeWithinAMinuteFailsTheCheck() {
    QFETCH(Answer, answer);
    QFETCH(QString, errorLine);
    MainFormFixture f;
    f.checkSocket.onConnect = [answer](FakeTcpClient& c) {
        c.acceptAfter(100);
        switch (answer) {
            case Answer::None:
                break;
            case Answer::PartThenStall:
                c.deliverAfter(600, QStringLiteral("HTTP/1.0 200 OK\r\n\r\n"));
                break;
            case Answer::DripForEver:
                for (qint64 ms = 600; ms < 200000; ms += 1000)
                    c.deliverAfter(ms, QStringLiteral("x"));
                break;
            case Answer::WholeJustInTime:
                c.deliverAfter(600, QStringLiteral("HTTP/1.0 200 OK\r\n\r\n"));
                c.peerCloseAfter(60400);
                break;
        }
    };
    f.ConnBot.click();
    f.loop.advance(500);
    QVERIFY(!f.checkSocket.sent.isEmpty());
    f.loop.advance(59999);  // the poll at 60 s finds the answer 59.5 s old
    QVERIFY(f.messageBoxes.boxes.isEmpty());
    f.loop.advance(1);  // and the one at 60.5 s a minute old
    QCOMPARE(f.ErrMsgWin.caption(), errorLine);
    QCOMPARE(f.ConnBot.caption(), kConnect);
    QCOMPARE(f.checkSocket.State(), SocketState::Closed);
    if (errorLine.isEmpty()) {
        QVERIFY(f.messageBoxes.boxes.isEmpty());
    } else {
        QCOMPARE(f.messageBoxes.boxes.size(), 1);
        QCOMPARE(f.messageBoxes.boxes[0].text, QStringLiteral("Server Error : ") + errorLine);
        QVERIFY(f.eventLog.events().value(2).startsWith(QStringLiteral("check-failed ")));
    }
    // Nothing of that connection comes after it.
    f.loop.advance(200000);
    QCOMPARE(f.messageBoxes.boxes.size(), errorLine.isEmpty() ? 0 : 1);
    QCOMPARE(f.checkSocket.connectCount, 1);
}

void CheckConnectionTest::silentServerHoldsTheOperatorsOwnSession() {
    // With AutoSend unticked the connection is the operator's: a server
    // that never answers nor closes holds it for as long as they keep it,
    // whatever they send on it; no alarm, the line in red stays.
    MainFormFixture f;
    f.AutoSend.setValue(0);
    f.checkSocket.onConnect = [](FakeTcpClient& c) { c.acceptAfter(100); };
    f.ConnBot.click();
    f.loop.advance(1000);
    f.sendLine.setText(QStringLiteral("GET / HTTP/1.0"));
    f.sendLine.press(13);
    f.loop.advance(24 * 3600 * 1000LL);
    QCOMPARE(f.checkSocket.sent.size(), 1);
    QCOMPARE(f.socketMon.caption(), QStringLiteral("7: 接続されました"));
    QCOMPARE(f.ConnBot.caption(), kDisconnect);
    QVERIFY(f.sendLine.enabled());
    QVERIFY(f.messageBoxes.boxes.isEmpty());
    QVERIFY(f.ErrMsgWin.caption().isEmpty());
    f.ConnBot.click();
    QCOMPARE(f.ConnBot.caption(), kConnect);
    QCOMPARE(f.checkSocket.State(), SocketState::Closed);
    QVERIFY(f.messageBoxes.boxes.isEmpty());
}

void CheckConnectionTest::hostNameGoesToTheSocketAndNotFoundAlarms_data() {
    QTest::addColumn<QString>("host");
    QTest::newRow("Japanese") << QStringLiteral("監視対象サーバ.example");
    QTest::newRow("70,000 characters") << QString(70000, u'a');
    QTest::newRow("a megabyte") << QString(1024 * 1024, u'h');
    QTest::newRow("blanks only") << QStringLiteral("   ");
    QTest::newRow("full-width blanks only") << QStringLiteral("　　");
    QTest::newRow("line breaks inside") << QStringLiteral("www\r\nHOST:evil");
    QTest::newRow("a colon and no port") << QStringLiteral("www:http");
}

void CheckConnectionTest::hostNameGoesToTheSocketAndNotFoundAlarms() {
    // Whatever the box holds is the socket's to look up, but for blanks
    // around it; the log shows it as typed, and a name that is not found is
    // an alarm like any failure.
    QFETCH(QString, host);
    MainFormFixture f;
    f.hostName.setText(host);
    f.checkSocket.onConnect = [](FakeTcpClient& c) {
        c.failAfter(50, 11001, QStringLiteral("Host not found"));
    };
    f.ConnBot.click();
    QCOMPARE(f.checkSocket.RemoteHost(), host.trimmed());
    QCOMPARE(f.hostName.text(), host);
    QVERIFY(f.monitorWin.text().contains(QStringLiteral(")\r\nHOST:") + host +
                                         QStringLiteral(" PORT:80\r\n")));
    f.loop.advance(100);
    QCOMPARE(f.ErrMsgWin.caption(), QStringLiteral("(1) 11001Host not found"));
    QCOMPARE(f.messageBoxes.boxes.size(), 1);
    QCOMPARE(f.messageBoxes.boxes[0].text,
             QStringLiteral("Server Error : (1) 11001Host not found"));
    QCOMPARE(f.ConnBot.caption(), kConnect);
    QVERIFY(f.checkSocket.sentText().isEmpty());
}

void CheckConnectionTest::blanksAroundTheHostAreNoPartOfItsName_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("host");
    QTest::newRow("pasted with a trailing blank") << "localhost "
                                                  << "localhost";
    QTest::newRow("a blank before") << " www.example"
                                    << "www.example";
    QTest::newRow("tabs") << "\twww\t"
                          << "www";
    QTest::newRow("full-width blanks") << "　監視.example　"
                                       << "監視.example";
    QTest::newRow("an address") << " 127.0.0.1 "
                                << "127.0.0.1";
}

void CheckConnectionTest::blanksAroundTheHostAreNoPartOfItsName() {
    QFETCH(QString, typed);
    QFETCH(QString, host);
    MainFormFixture f;
    // The fake resolver knows only the name without blanks.
    f.checkSocket.onConnect = [&host](FakeTcpClient& c) {
        if (c.RemoteHost() == host)
            c.resolveAndAcceptAfter(20);
        else
            c.failAfter(20, 11001, QStringLiteral("Host not found"));
    };
    f.hostName.setText(typed);
    f.ConnBot.click();
    f.loop.advance(500);
    QCOMPARE(f.checkSocket.connectHosts, QStringList({host}));
    QCOMPARE(f.ErrMsgWin.caption(), QString());
    QVERIFY(f.messageBoxes.boxes.isEmpty());
    QVERIFY(f.checkSocket.sent.join(QString()).startsWith(QStringLiteral("GET /index.html ")));
    // The box and the log keep what was typed.
    QCOMPARE(f.hostName.text(), typed);
    QCOMPARE(f.monitorLines()[1], QStringLiteral("HOST:") + typed + QStringLiteral(" PORT:80"));
}

void CheckConnectionTest::pastedAddressFillsTheHostPortAndUrlBoxes_data() {
    // The boxes start at host "www", port 80, URL /index.html; a box that
    // the paste names nothing for keeps its text.
    QTest::addColumn<QString>("pasted");
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("port");
    QTest::addColumn<QString>("path");
    QTest::newRow("URL with port and path") << "http://host.example:8080/path"
                                            << "host.example"
                                            << "8080"
                                            << "/path";
    QTest::newRow("https URL takes port 443") << "https://host.example/path"
                                              << "host.example"
                                              << "443"
                                              << "/path";
    QTest::newRow("scheme in capitals, no path") << "HTTP://Host.example"
                                                 << "Host.example"
                                                 << "80"
                                                 << "/";
    QTest::newRow("query kept, fragment dropped") << "http://h/a/b.html?x=1&y=%41#top"
                                                  << "h"
                                                  << "80"
                                                  << "/a/b.html?x=1&y=%41";
    QTest::newRow("query without path") << "http://h?q"
                                        << "h"
                                        << "80"
                                        << "/?q";
    QTest::newRow("login left out") << "http://user:secret@h:81/"
                                    << "h"
                                    << "81"
                                    << "/";
    QTest::newRow("IPv6 URL") << "http://[::1]:8080/x"
                              << "::1"
                              << "8080"
                              << "/x";
    QTest::newRow("blanks around") << "  http://h:8080/p "
                                   << "h"
                                   << "8080"
                                   << "/p";
    QTest::newRow("host:port") << "localhost:8080"
                               << "localhost"
                               << "8080"
                               << "/index.html";
    QTest::newRow("host:port, full-width digits") << "localhost:８０８０"
                                                  << "localhost"
                                                  << "８０８０"
                                                  << "/index.html";
    QTest::newRow("[IPv6]:port") << "[::1]:8080"
                                 << "::1"
                                 << "8080"
                                 << "/index.html";
    QTest::newRow("host and path") << "h.example/status"
                                   << "h.example"
                                   << "80"
                                   << "/status";
    QTest::newRow("host:port and path") << "127.0.0.1:81/s?x"
                                        << "127.0.0.1"
                                        << "81"
                                        << "/s?x";
    // Not a paste: the host box is left as it is.
    QTest::newRow("name") << "www.example"
                          << "www.example"
                          << "80"
                          << "/index.html";
    QTest::newRow("IPv6 address") << "::1"
                                  << "::1"
                                  << "80"
                                  << "/index.html";
    QTest::newRow("IPv6 in brackets") << "[::1]"
                                      << "[::1]"
                                      << "80"
                                      << "/index.html";
}

void CheckConnectionTest::pastedAddressFillsTheHostPortAndUrlBoxes() {
    QFETCH(QString, pasted);
    QFETCH(QString, host);
    QFETCH(QString, port);
    QFETCH(QString, path);
    MainFormFixture f;
    f.checkSocket.onConnect = [](FakeTcpClient& c) { c.resolveAndAcceptAfter(20); };
    f.hostName.setText(pasted);
    f.ConnBot.click();
    f.loop.advance(500);
    QVERIFY(f.messageBoxes.boxes.isEmpty());
    QCOMPARE(f.hostName.text(), host);
    QCOMPARE(f.hostPort.text(), port);
    QCOMPARE(f.checkURL.text(), path);
    QCOMPARE(f.checkSocket.connectHosts, QStringList({host}));
    QCOMPARE(f.checkSocket.connectPorts, QList<int>({portFromText(port)}));
    QVERIFY(f.checkSocket.sent.join(QString()).startsWith(QStringLiteral("GET ") + path +
                                                          QStringLiteral(" HTTP/1.0\r\n")));
    // The log shows the boxes as the check took them: no login in it.
    QCOMPARE(f.monitorLines()[1], QStringLiteral("HOST:") + host + QStringLiteral(" PORT:") + port);
    QVERIFY(!f.monitorWin.text().contains(QStringLiteral("secret")));
}

void CheckConnectionTest::pastedAddressKeepsItsScheme_data() {
    QTest::addColumn<QString>("pasted");
    QTest::addColumn<bool>("split");
    QTest::addColumn<bool>("tls");
    QTest::newRow("https") << "https://h/" << true << true;
    QTest::newRow("HTTPS with port") << "HTTPS://h:8443" << true << true;
    QTest::newRow("http") << "http://h/" << true << false;
    QTest::newRow("host:port") << "h:443" << true << false;
    QTest::newRow("another scheme stays a name") << "ftp://h/" << false << false;
    QTest::newRow("name") << "h" << false << false;
}

void CheckConnectionTest::pastedAddressKeepsItsScheme() {
    QFETCH(QString, pasted);
    QFETCH(bool, split);
    QFETCH(bool, tls);
    const std::optional<PastedAddress> address = pastedAddress(pasted);
    QCOMPARE(address.has_value(), split);
    if (address) QCOMPARE(address->tls, tls);
}

void CheckConnectionTest::webPageHeldForItsEncodingShowsWhenTheServerStalls() {
    MainFormFixture f;
    QStringEncoder encoder("Shift_JIS");
    const QByteArray body = encoder.encode(QStringLiteral("<p>応答が途中で止まる"));
    f.checkSocket.onConnect = [&](FakeTcpClient& c) {
        c.acceptAfter(20);
        c.deliverBytesAfter(600, "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n");
        // Too few bytes to tell the encoding, and no more coming for now.
        c.deliverBytesAfter(700, body);
    };
    f.ConnBot.click();
    f.loop.advance(1600);
    QVERIFY(f.monitorWin.text().contains(QStringLiteral("Content-Type: text/html")));
    QVERIFY(!f.monitorWin.text().contains(QStringLiteral("応答")));
    // A second after it came, it is shown as what it most likely is.
    f.loop.advance(200);
    QCOMPARE(f.monitorLines().last(), QStringLiteral("<p>応答が途中で止まる"));
    QCOMPARE(f.checkSocket.State(), SocketState::Connected);
}

void CheckConnectionTest::answerWholeByItsFramingEndsTheCheckOnAConnectionKeptOpen() {
    // A server that answers whole and then keeps the connection: the check
    // has its answer; it ends as a good one at the next look, not as a hung
    // server a minute on.
    MainFormFixture f;
    f.checkSocket.onConnect = [](FakeTcpClient& c) {
        c.acceptAfter(20);
        c.deliverAfter(600, QStringLiteral("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"));
    };
    f.ConnBot.click();
    f.loop.advance(1000);
    QCOMPARE(f.ConnBot.caption(), kConnect);
    QCOMPARE(f.checkSocket.State(), SocketState::Closed);
    QVERIFY(f.ErrMsgWin.caption().isEmpty());
    QVERIFY(f.messageBoxes.boxes.isEmpty());
    QVERIFY(f.monitorLines().last().startsWith(QStringLiteral("サーバへの接続を切断します(")));
    f.loop.advance(120000);
    QVERIFY(f.messageBoxes.boxes.isEmpty());
}

QTEST_GUILESS_MAIN(CheckConnectionTest)
#include "test_check_connection.moc"
