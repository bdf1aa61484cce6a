#include "support/xvfb_display.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QTest>

namespace korvex::test {

namespace {

constexpr int kToolMs = 15000;
constexpr int kClientHeightPx = 399;

}  // namespace

XvfbDisplay::~XvfbDisplay() {
    if (m_xvfb.state() == QProcess::NotRunning) return;
    m_xvfb.terminate();
    if (!m_xvfb.waitForFinished(5000)) m_xvfb.kill();
    m_xvfb.waitForFinished(5000);
}

bool XvfbDisplay::start(QString* why) {
    // Xvfb picks a free display itself and writes its number to stdout.
    m_xvfb.start(QStringLiteral("Xvfb"),
                 {"-displayfd", "1", "-screen", "0", "800x600x24", "-nolisten", "tcp", "-noreset"});
    if (!m_xvfb.waitForStarted(10000)) {
        *why = QStringLiteral("Xvfb did not start");
        return false;
    }
    QElapsedTimer waited;
    waited.start();
    while (!m_xvfb.canReadLine() && m_xvfb.state() == QProcess::Running && waited.elapsed() < 15000)
        m_xvfb.waitForReadyRead(100);
    m_display = QLatin1Char(':') + QString::fromLatin1(m_xvfb.readLine()).trimmed();
    if (m_display.size() < 2) {
        *why = QStringLiteral("Xvfb gave no display number");
        return false;
    }
    return true;
}

QProcessEnvironment XvfbDisplay::environment() const {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), m_display);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    return env;
}

QString XvfbDisplay::run(const QString& program, const QStringList& args, bool* ok) const {
    QProcess p;
    p.setProcessEnvironment(environment());
    p.start(program, args);
    const bool done = p.waitForFinished(kToolMs);
    if (ok) *ok = done && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    if (!done) {
        p.kill();
        p.waitForFinished(kToolMs);
    }
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

bool ProgramWindow::find(int timeoutMs, QString* why) {
    QElapsedTimer waited;
    waited.start();
    while (m_id.isEmpty() && waited.elapsed() < timeoutMs) {
        m_id = m_display
                   .run(QStringLiteral("xdotool"),
                        {"search", "--onlyvisible", "--name", "^Korvex Web Checker$"})
                   .section(QLatin1Char('\n'), 0, 0);
        if (m_id.isEmpty()) QTest::qWait(50);
    }
    if (m_id.isEmpty()) {
        *why = QStringLiteral("the main window did not appear");
        return false;
    }
    const QString shell =
        m_display.run(QStringLiteral("xdotool"), {"getwindowgeometry", "--shell", m_id});
    auto value = [&](const char* key) {
        const QRegularExpression re(QStringLiteral("^%1=(\\d+)$").arg(QLatin1String(key)),
                                    QRegularExpression::MultilineOption);
        return re.match(shell).captured(1).toInt();
    };
    // No window manager: the window is its menu bar and client area alone.
    const int menuBar = value("HEIGHT") - kClientHeightPx;
    if (menuBar <= 10 || menuBar >= 60) {
        *why = QStringLiteral("odd window geometry: ") + shell;
        return false;
    }
    m_client = QPoint(value("X"), value("Y") + menuBar);
    return xdo({"windowfocus", "--sync", m_id});
}

bool ProgramWindow::xdo(const QStringList& args) const {
    bool ok = false;
    m_display.run(QStringLiteral("xdotool"), args, &ok);
    return ok;
}

bool ProgramWindow::click(int left, int top, int width, int height) const {
    const QPoint at = m_client + QPoint((left + width / 2) / 15, (top + height / 2) / 15);
    return xdo({"mousemove", "--sync", QString::number(at.x()), QString::number(at.y())}) &&
           xdo({"click", "1"});
}

bool ProgramWindow::typeInto(int left, int top, int width, int height, const QString& text) const {
    return click(left, top, width, height) && xdo({"key", "ctrl+a"}) &&
           xdo({"type", "--delay", "20", text});
}

}  // namespace korvex::test
