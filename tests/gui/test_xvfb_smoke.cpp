#include <QtTest>

#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

// The real program on a real X server (Xvfb) with real input (xdotool, by
// the XTEST extension: pointer moves, clicks, then typing; events sent to a
// window directly are ignored by Qt). Offscreen tests cannot show that the
// program starts on X, takes clicks and keys, and ends by its button.
class XvfbSmokeTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void refusedPortShowsTheErrorLineInRed();
    void realPortGetsTheRequestAndTheAnswerIsShown();
    void endButtonEndsTheProgram();

private:
    QString run(const QString& program, const QStringList& args, bool* ok = nullptr);
    void xdo(const QStringList& args);
    // Clicks the middle of a control given by its layout position in twips.
    void clickControl(int left, int top, int width, int height);
    void typeInto(int left, int top, int width, int height, const QString& text);
    QImage screenshot(const QString& saveAs = QString());
    // Pixels of the client rectangle (twips) that pass the test.
    int countPixels(const QImage& shot, QRect twips, bool (*test)(QColor));
    int changedPixels(const QImage& a, const QImage& b, QRect twips);
    QRect onScreen(QRect twips) const;

    QTemporaryDir m_dir;
    QProcess m_xvfb;
    QProcess m_program;
    QString m_display;
    QString m_windowId;
    QPoint m_client;  // the client area's top left on the screen
};

namespace {

bool IsRed(QColor c) {
    return c.red() > 180 && c.green() < 90 && c.blue() < 90;
}

const QString kProgram = QStringLiteral(KORVEX_BINARY_DIR "/korvex-web-checker");

}  // namespace

QString XvfbSmokeTest::run(const QString& program, const QStringList& args, bool* ok) {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), m_display);
    p.setProcessEnvironment(env);
    p.start(program, args);
    const bool done = p.waitForFinished(15000);
    if (ok) *ok = done && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    if (!done) p.kill();
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

void XvfbSmokeTest::xdo(const QStringList& args) {
    bool ok = false;
    run(QStringLiteral("xdotool"), args, &ok);
    QVERIFY2(ok, qPrintable("xdotool " + args.join(' ') + " failed"));
}

void XvfbSmokeTest::initTestCase() {
    for (const char* tool : {"Xvfb", "xdotool", "import"})
        QVERIFY2(!QStandardPaths::findExecutable(tool).isEmpty(),
                 qPrintable(QStringLiteral("%1 is missing: run scripts/setup.sh").arg(tool)));
    QVERIFY2(QFileInfo::exists(kProgram), "the program is not built");
    QVERIFY(m_dir.isValid());

    // Xvfb picks a free display itself and writes its number to stdout.
    m_xvfb.start(QStringLiteral("Xvfb"),
                 {"-displayfd", "1", "-screen", "0", "800x600x24", "-nolisten", "tcp", "-noreset"});
    QVERIFY2(m_xvfb.waitForStarted(10000), "Xvfb did not start");
    QTRY_VERIFY_WITH_TIMEOUT(m_xvfb.canReadLine() || m_xvfb.state() != QProcess::Running, 15000);
    m_display = QLatin1Char(':') + QString::fromLatin1(m_xvfb.readLine()).trimmed();
    QVERIFY2(m_display.size() > 1, "Xvfb gave no display number");

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), m_display);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.insert(QStringLiteral("KORVEX_REGISTRY"), m_dir.filePath(QStringLiteral("registry.db")));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_dir.path());
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_dir.path());
    m_program.setProcessEnvironment(env);
    m_program.setProcessChannelMode(QProcess::ForwardedChannels);
    m_program.start(kProgram, {});
    QVERIFY2(m_program.waitForStarted(10000), "the program did not start");

    QTRY_VERIFY2_WITH_TIMEOUT(
        !(m_windowId = run("xdotool", {"search", "--onlyvisible", "--name", "^Korvex Web Checker$"})
                           .section('\n', 0, 0))
             .isEmpty(),
        "the main window did not appear", 20000);
    const QString shell = run("xdotool", {"getwindowgeometry", "--shell", m_windowId});
    auto value = [&](const char* key) {
        const QRegularExpression re(QStringLiteral("^%1=(\\d+)$").arg(key),
                                    QRegularExpression::MultilineOption);
        return re.match(shell).captured(1).toInt();
    };
    // No window manager: the window is its client area and menu bar alone.
    const int menuBar = value("HEIGHT") - 399;
    QCOMPARE(value("WIDTH"), 321);
    QVERIFY2(menuBar > 10 && menuBar < 60, qPrintable("odd window height: " + shell));
    m_client = QPoint(value("X"), value("Y") + menuBar);
    xdo({"windowfocus", "--sync", m_windowId});
}

void XvfbSmokeTest::cleanupTestCase() {
    if (m_program.state() != QProcess::NotRunning) {
        m_program.kill();
        m_program.waitForFinished(5000);
    }
    if (m_xvfb.state() != QProcess::NotRunning) {
        m_xvfb.terminate();
        if (!m_xvfb.waitForFinished(5000)) m_xvfb.kill();
    }
}

void XvfbSmokeTest::clickControl(int left, int top, int width, int height) {
    const QPoint at = m_client + QPoint((left + width / 2) / 15, (top + height / 2) / 15);
    xdo({"mousemove", "--sync", QString::number(at.x()), QString::number(at.y())});
    xdo({"click", "1"});
}

void XvfbSmokeTest::typeInto(int left, int top, int width, int height, const QString& text) {
    clickControl(left, top, width, height);
    xdo({"key", "ctrl+a"});
    xdo({"type", "--delay", "20", text});
}

QImage XvfbSmokeTest::screenshot(const QString& saveAs) {
    const QString file = m_dir.filePath(QStringLiteral("shot.png"));
    bool ok = false;
    run(QStringLiteral("import"), {"-window", "root", file}, &ok);
    QImage image(file);
    if (!saveAs.isEmpty()) image.save(QStringLiteral(KORVEX_BINARY_DIR "/") + saveAs);
    return image;
}

QRect XvfbSmokeTest::onScreen(QRect twips) const {
    return QRect(m_client + QPoint(twips.x() / 15, twips.y() / 15),
                 QSize(twips.width() / 15, twips.height() / 15));
}

int XvfbSmokeTest::changedPixels(const QImage& a, const QImage& b, QRect twips) {
    const QRect r = onScreen(twips);
    int count = 0;
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            if (a.pixel(x, y) != b.pixel(x, y)) ++count;
    return count;
}

int XvfbSmokeTest::countPixels(const QImage& shot, QRect twips, bool (*test)(QColor)) {
    const QRect r = onScreen(twips);
    int count = 0;
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            if (test(shot.pixelColor(x, y))) ++count;
    return count;
}

void XvfbSmokeTest::refusedPortShowsTheErrorLineInRed() {
    const QRect errorLine(1140, 3300, 3375, 255);
    QCOMPARE(countPixels(screenshot(), errorLine, IsRed), 0);

    // A port that was free a moment ago refuses the connection.
    QTcpServer probe;
    QVERIFY(probe.listen(QHostAddress::LocalHost));
    const quint16 port = probe.serverPort();
    probe.close();

    typeInto(1140, 1620, 3375, 270, QStringLiteral("127.0.0.1"));
    typeInto(1140, 2220, 615, 270, QString::number(port));
    // Unticking Beep and PopUp keeps the alarm from opening a modal box.
    clickControl(1980, 2580, 195, 195);
    clickControl(2880, 2580, 195, 195);
    clickControl(3420, 5520, 1095, 375);  // 接　続
    QTRY_VERIFY2_WITH_TIMEOUT(
        countPixels(screenshot(QStringLiteral("smoke_refused.png")), errorLine, IsRed) > 20,
        "no red error line after connecting to a refused port", 15000);
}

void XvfbSmokeTest::realPortGetsTheRequestAndTheAnswerIsShown() {
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost));
    QByteArray request;
    connect(&server, &QTcpServer::newConnection, this, [&] {
        QTcpSocket* peer = server.nextPendingConnection();
        connect(peer, &QTcpSocket::readyRead, peer, [&request, peer] {
            request += peer->readAll();
            if (!request.endsWith("\r\n\r\n")) return;
            QByteArray body;
            for (int i = 0; i < 8; ++i) body += "smoke-test line of the answer, well filled\r\n";
            peer->write("HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\n" + body);
            peer->disconnectFromHost();
        });
    });

    const QRect monitor(300, 3780, 4215, 975);
    const QRect status(1140, 3060, 3375, 255);
    const QImage before = screenshot();
    typeInto(1140, 2220, 615, 270, QString::number(server.serverPort()));
    clickControl(3420, 5520, 1095, 375);  // 接　続
    QTRY_VERIFY2_WITH_TIMEOUT(request.endsWith("\r\n\r\n"), "no request reached the server", 15000);
    QCOMPARE(request, QByteArray("GET /index.html HTTP/1.0\r\n"
                                 "User-Agent: Korvex Checker/0.32\r\n\r\n"));
    // The answer and the disconnection line replace the pane's old text, the
    // status line is back at closed (blue, no longer the red of state 7), and
    // the connect button looks exactly as before: 接　続 again, with the mouse
    // over it and the focus on it as after the previous check.
    // The last screenshot stays in the build folder, for a look when it fails.
    const QRect connBot(3420, 5520, 1095, 375);
    auto answered = [&] {
        const QImage now = screenshot(QStringLiteral("smoke_answer.png"));
        return changedPixels(before, now, monitor) > 200 && countPixels(now, status, IsRed) == 0 &&
               changedPixels(before, now, connBot) == 0;
    };
    QTRY_VERIFY2_WITH_TIMEOUT(answered(), "the monitor pane did not show the answer", 15000);
}

void XvfbSmokeTest::endButtonEndsTheProgram() {
    QCOMPARE(m_program.state(), QProcess::Running);
    clickControl(2160, 5520, 1095, 375);  // 終　了
    QVERIFY2(m_program.waitForFinished(10000), "the program did not end");
    QCOMPARE(m_program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(m_program.exitCode(), 0);
}

QTEST_MAIN(XvfbSmokeTest)
#include "test_xvfb_smoke.moc"
