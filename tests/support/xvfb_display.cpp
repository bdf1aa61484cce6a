#include "support/xvfb_display.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTest>

namespace korvex::test {

XvfbDisplay::~XvfbDisplay() {
    if (m_xvfb.state() == QProcess::NotRunning) return;
    m_xvfb.terminate();
    if (!m_xvfb.waitForFinished(5000)) {
        m_xvfb.kill();
        m_xvfb.waitForFinished(5000);
    }
}

bool XvfbDisplay::start(QString* why) {
    for (const char* tool : {"Xvfb", "xdotool", "xprop", "import"}) {
        if (QStandardPaths::findExecutable(QLatin1String(tool)).isEmpty()) {
            if (why) *why = QStringLiteral("%1 is missing: run scripts/setup.sh").arg(tool);
            return false;
        }
    }
    // -displayfd: Xvfb takes a free display itself and writes its number.
    m_xvfb.start(QStringLiteral("Xvfb"),
                 {"-displayfd", "1", "-screen", "0", "800x600x24", "-nolisten", "tcp", "-noreset"});
    if (!m_xvfb.waitForStarted(10000)) {
        if (why) *why = QStringLiteral("Xvfb did not start");
        return false;
    }
    const QDeadlineTimer deadline(15000);
    while (!m_xvfb.canReadLine() && m_xvfb.state() == QProcess::Running && !deadline.hasExpired())
        m_xvfb.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime())));
    const QString number = QString::fromLatin1(m_xvfb.readLine()).trimmed();
    if (number.isEmpty()) {
        if (why) *why = QStringLiteral("Xvfb gave no display number");
        return false;
    }
    m_display = QLatin1Char(':') + number;
    return true;
}

QProcessEnvironment XvfbDisplay::environment() const {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), m_display);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    return env;
}

bool XvfbDisplay::runTool(const QString& program, const QStringList& arguments,
                          QString* output) const {
    QProcess p;
    p.setProcessEnvironment(environment());
    p.start(program, arguments);
    const bool done = p.waitForFinished(15000);
    if (!done) p.kill();
    if (output) *output = QString::fromUtf8(p.readAllStandardOutput()).trimmed();
    return done && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

QStringList XvfbDisplay::windows(const QString& titleRegex) {
    QString out;
    // xdotool search ends with 1 when nothing matches: that is an empty list.
    runTool(QStringLiteral("xdotool"), {"search", "--onlyvisible", "--name", titleRegex}, &out);
    return out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

qint64 XvfbDisplay::windowPid(const QString& window) {
    QString out;
    if (!runTool(QStringLiteral("xdotool"), {"getwindowpid", window}, &out)) return 0;
    return out.toLongLong();
}

QStringList XvfbDisplay::windowClass(const QString& window) {
    QString out;
    // WM_CLASS(STRING) = "korvex-web-checker", "Korvex Web Checker"
    if (!runTool(QStringLiteral("xprop"), {"-id", window, "WM_CLASS"}, &out)) return {};
    QStringList names;
    static const QRegularExpression quoted(QStringLiteral("\"([^\"]*)\""));
    for (auto it = quoted.globalMatch(out); it.hasNext();) names << it.next().captured(1);
    return names;
}

QString XvfbDisplay::run(const QString& program, const QStringList& arguments, bool* ok) const {
    QString output;
    const bool done = runTool(program, arguments, &output);
    if (ok) *ok = done;
    return output;
}

bool XvfbDisplay::xdotool(const QStringList& arguments, QString* output) {
    return runTool(QStringLiteral("xdotool"), arguments, output);
}

bool XvfbDisplay::screenshot(const QString& file) {
    return runTool(QStringLiteral("import"), {"-window", "root", file}, nullptr);
}

namespace {

constexpr int kClientHeightPx = 399;

}  // namespace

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
