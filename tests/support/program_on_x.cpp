#include "support/program_on_x.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <QTest>

#include "support/free_port.h"

namespace korvex::test {

namespace {

const QString kProgram = QStringLiteral(KORVEX_BINARY_DIR "/korvex-web-checker");
const QString kMainTitle = QStringLiteral("^Korvex Web Checker$");
const QString kPopUpTitle = QStringLiteral("^Korvex Web Checker エラー$");
constexpr int kClientHeight = 399;
// Layout places in twips.
const QRect kHostName(1140, 1620, 3375, 270);
const QRect kHostPort(1140, 2220, 615, 270);
const QRect kBeepCheck(1980, 2580, 195, 195);
const QRect kConnBot(3420, 5520, 1095, 375);
constexpr int kWaitMs = 20000;

bool fail(QString* why, const QString& text) {
    if (why) *why = text;
    return false;
}

}  // namespace

bool ProgramOnX::start(const QProcessEnvironment& env, QString* why) {
    if (!QFileInfo::exists(kProgram)) return fail(why, QStringLiteral("the program is not built"));
    m_program.setProcessEnvironment(env);
    m_program.setProcessChannelMode(QProcess::ForwardedChannels);
    m_program.start(kProgram, {});
    if (!m_program.waitForStarted(10000))
        return fail(why, QStringLiteral("the program did not start"));
    const bool shown = QTest::qWaitFor(
        [&] {
            for (const QString& window : m_x.windows(kMainTitle))
                if (m_x.windowPid(window) == m_program.processId()) m_window = window;
            return !m_window.isEmpty() || m_program.state() != QProcess::Running;
        },
        kWaitMs);
    if (!shown || m_window.isEmpty()) return fail(why, QStringLiteral("no main window appeared"));
    QString shell;
    m_x.xdotool({"getwindowgeometry", "--shell", m_window}, &shell);
    auto value = [&](const char* key) {
        const QRegularExpression re(QStringLiteral("^%1=(\\d+)$").arg(QLatin1String(key)),
                                    QRegularExpression::MultilineOption);
        return re.match(shell).captured(1).toInt();
    };
    // No window manager: the window is its client area and menu bar alone.
    m_client = QPoint(value("X"), value("Y") + value("HEIGHT") - kClientHeight);
    if (!m_x.xdotool({"windowfocus", "--sync", m_window}))
        return fail(why, QStringLiteral("the main window takes no focus"));
    return true;
}

void ProgramOnX::end() {
    if (m_program.state() == QProcess::NotRunning) return;
    m_program.kill();
    m_program.waitForFinished(5000);
}

bool ProgramOnX::hasWindow(const QString& titleRegex) {
    for (const QString& window : m_x.windows(titleRegex))
        if (m_x.windowPid(window) == m_program.processId()) return true;
    return false;
}

bool ProgramOnX::click(const QRect& twips) {
    const QPoint at = m_client + QPoint((twips.x() + twips.width() / 2) / 15,
                                        (twips.y() + twips.height() / 2) / 15);
    return m_x.xdotool({"mousemove", "--sync", QString::number(at.x()), QString::number(at.y())}) &&
           m_x.xdotool({"click", "1"});
}

bool ProgramOnX::type(const QRect& twips, const QString& text) {
    return click(twips) && m_x.xdotool({"key", "ctrl+a"}) &&
           m_x.xdotool({"type", "--delay", "20", text});
}

bool ProgramOnX::raiseRefusedAlarm(bool beep, QString* why) {
    const quint16 port = m_refused.port();
    if (port == 0) return fail(why, QStringLiteral("no loopback port to refuse"));
    // Beep and PopUp start ticked.
    if (!type(kHostName, QStringLiteral("127.0.0.1")) || !type(kHostPort, QString::number(port)) ||
        (!beep && !click(kBeepCheck)) || !click(kConnBot))
        return fail(why, QStringLiteral("xdotool failed"));
    // The pop-up comes after the beeps: once it is there, they are over.
    if (!QTest::qWaitFor([&] { return hasWindow(kPopUpTitle); }, kWaitMs))
        return fail(why, QStringLiteral("no alarm pop-up appeared"));
    return true;
}

bool ProgramOnX::closePopUp(QString* why) {
    QString popUp;
    for (const QString& window : m_x.windows(kPopUpTitle))
        if (m_x.windowPid(window) == m_program.processId()) popUp = window;
    if (popUp.isEmpty()) return fail(why, QStringLiteral("no pop-up to close"));
    if (!m_x.xdotool({"windowfocus", "--sync", popUp}) || !m_x.xdotool({"key", "Return"}))
        return fail(why, QStringLiteral("xdotool failed"));
    if (!QTest::qWaitFor([&] { return !hasWindow(kPopUpTitle); }, kWaitMs))
        return fail(why, QStringLiteral("the pop-up stayed"));
    return true;
}

}  // namespace korvex::test
