#include <QtTest>

#include "platform/qt/qt_tcp_client.h"
#include "platform/qt/qt_timer.h"
#include "support/main_form_fixture.h"
#include "support/nginx_server.h"

using namespace korvex;
using namespace korvex::test;

namespace {
constexpr int kWaitMs = 10000;
}

// The manual command line on a real connection: the operator types the
// request by hand and the server's answer lands in the pane.
class CommandLineNginxTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void typedRequestBringsThePageIntoThePane();
};

void CommandLineNginxTest::typedRequestBringsThePageIntoThePane() {
    NginxServer nginx;
    QVERIFY(nginx.writeFile(QStringLiteral("index.html"),
                            QByteArrayLiteral("<html>手で送った要求への応答</html>\n")));
    QString why;
    QVERIFY2(nginx.start(&why), qPrintable(why));

    QtTcpClient winsock;
    QtTimer timer1;
    MainFormFixture f({.real = {.statePoll = &timer1, .checkSocket = &winsock}});
    f.AutoSend.setValue(0);
    f.hostName.setText(QStringLiteral("127.0.0.1"));
    f.hostPort.setText(QString::number(nginx.port()));
    f.ConnBot.click();
    QTRY_VERIFY_WITH_TIMEOUT(f.sendLine.enabled(), kWaitMs);
    QVERIFY(nginx.accessLog().isEmpty());

    f.sendLine.setText(QStringLiteral("GET /index.html HTTP/1.0"));
    QCOMPARE(f.sendLine.press(13), 0);
    QCOMPARE(f.sendLine.text(), QString());
    QCOMPARE(f.sendLine.press(13), 0);  // the empty line that ends the request

    QTRY_VERIFY_WITH_TIMEOUT(f.ConnBot.caption() == QStringLiteral("接　続"), kWaitMs);
    const QString pane = f.monitorWin.text();
    QVERIFY2(pane.contains(QStringLiteral("HTTP/1.1 200 OK")), qPrintable(pane));
    QVERIFY2(pane.contains(QStringLiteral("<html>手で送った要求への応答</html>")),
             qPrintable(pane));
    QVERIFY(f.monitorLines().last().startsWith(QStringLiteral("サーバへの接続を切断します(")));
    QTRY_COMPARE_WITH_TIMEOUT(nginx.accessLog().size(), 1, kWaitMs);
    QCOMPARE(nginx.accessLog().first().requestLine, QStringLiteral("GET /index.html HTTP/1.0"));
    QCOMPARE(nginx.accessLog().first().userAgent, QStringLiteral("-"));
}

QTEST_GUILESS_MAIN(CommandLineNginxTest)
#include "test_command_line_nginx.moc"
