#include <QtTest>

#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <memory>

#include "platform/qt/sqlite_registry.h"
#include "settings/mod_reg.h"
#include "settings/settings_schema.h"
#include "support/xvfb_display.h"

using namespace korvex;
using namespace korvex::test;

// One copy per watched server: two copies of the real program on one X
// server, each with a window of its own, sharing one settings store. What
// one stores the other's settings dialog shows, and what the other then
// stores loses nothing of the first. Ending one leaves the other running.
class TwoCopiesTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void eachCopyHasAWindowOfItsOwn();
    void whatOneStoresTheOtherKeeps();
    void endingOneCopyLeavesTheOther();

private:
    struct Copy {
        QProcess process;
        QString window;
        QPoint client;  // the client area's top left on the screen
    };
    void locate(Copy& copy);
    // Clicks the middle of a control given in twips, from the given origin.
    void click(QPoint origin, int left, int top, int width, int height);
    // Opens the copy's settings dialog, types the text into one of its boxes
    // (twips of the box) and presses OK.
    void storeThroughDialog(Copy& copy, QRect box, const QString& text);
    QString stored(const QString& valueName);

    XvfbDisplay m_x;
    // Each test has a store and two copies of its own.
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<Copy> m_a, m_b;
};

namespace {

const QString kProgram = QStringLiteral(KORVEX_BINARY_DIR "/korvex-web-checker");
const QString kMainTitle = QStringLiteral("^Korvex Web Checker$");
const QString kDialogTitle = QStringLiteral("^Korvex Web Checker 詳細設定$");
constexpr int kClientHeight = 399;

QMap<QString, int> Geometry(XvfbDisplay& x, const QString& window) {
    QString shell;
    x.xdotool({"getwindowgeometry", "--shell", window}, &shell);
    QMap<QString, int> values;
    static const QRegularExpression line(QStringLiteral("^(\\w+)=(\\d+)$"),
                                         QRegularExpression::MultilineOption);
    for (auto it = line.globalMatch(shell); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        values.insert(m.captured(1), m.captured(2).toInt());
    }
    return values;
}

}  // namespace

void TwoCopiesTest::initTestCase() {
    QVERIFY2(QFileInfo::exists(kProgram), "the program is not built");
    QString why;
    QVERIFY2(m_x.start(&why), qPrintable(why));
}

void TwoCopiesTest::init() {
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    QProcessEnvironment env = m_x.environment();
    env.insert(QStringLiteral("KORVEX_REGISTRY"), m_dir->filePath(QStringLiteral("registry.db")));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_dir->path());
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_dir->path());
    m_a = std::make_unique<Copy>();
    m_b = std::make_unique<Copy>();
    for (Copy* copy : {m_a.get(), m_b.get()}) {
        copy->process.setProcessEnvironment(env);
        copy->process.setProcessChannelMode(QProcess::ForwardedChannels);
        copy->process.start(kProgram, {});
        QVERIFY2(copy->process.waitForStarted(10000), "a copy did not start");
    }
    QTRY_VERIFY2_WITH_TIMEOUT(m_x.windows(kMainTitle).size() == 2,
                              "two main windows did not appear", 20000);
    locate(*m_a);
    locate(*m_b);
    // With no window manager both open at the same place; side by side they
    // can be clicked one at a time.
    QVERIFY(m_x.xdotool({"windowmove", "--sync", m_b->window, "400", "0"}));
    locate(*m_b);
}

void TwoCopiesTest::cleanup() {
    for (Copy* copy : {m_a.get(), m_b.get()}) {
        if (!copy || copy->process.state() == QProcess::NotRunning) continue;
        copy->process.kill();
        copy->process.waitForFinished(5000);
    }
    m_a.reset();
    m_b.reset();
    m_dir.reset();
}

void TwoCopiesTest::locate(Copy& copy) {
    for (const QString& window : m_x.windows(kMainTitle))
        if (m_x.windowPid(window) == copy.process.processId()) copy.window = window;
    QVERIFY(!copy.window.isEmpty());
    const QMap<QString, int> g = Geometry(m_x, copy.window);
    copy.client = QPoint(g["X"], g["Y"] + g["HEIGHT"] - kClientHeight);
}

void TwoCopiesTest::click(QPoint origin, int left, int top, int width, int height) {
    const QPoint at = origin + QPoint((left + width / 2) / 15, (top + height / 2) / 15);
    QVERIFY(m_x.xdotool({"mousemove", "--sync", QString::number(at.x()), QString::number(at.y())}));
    QVERIFY(m_x.xdotool({"click", "1"}));
}

void TwoCopiesTest::eachCopyHasAWindowOfItsOwn() {
    QSet<qint64> owners;
    for (const QString& window : m_x.windows(kMainTitle)) owners << m_x.windowPid(window);
    QCOMPARE(owners, (QSet<qint64>{m_a->process.processId(), m_b->process.processId()}));
    QVERIFY(m_a->window != m_b->window);
    QCOMPARE(m_b->client.x(), 400);
}

void TwoCopiesTest::storeThroughDialog(Copy& copy, QRect box, const QString& text) {
    QVERIFY(m_x.xdotool({"windowfocus", "--sync", copy.window}));
    click(copy.client, 300, 5520, 1095, 375);  // 詳細設定
    QString dialog;
    QTRY_VERIFY2_WITH_TIMEOUT(!(dialog = m_x.windows(kDialogTitle).value(0)).isEmpty(),
                              "the settings dialog did not open", 15000);
    QCOMPARE(m_x.windowPid(dialog), copy.process.processId());
    const QMap<QString, int> g = Geometry(m_x, dialog);
    const QPoint origin(g["X"], g["Y"]);
    click(origin, box.x(), box.y(), box.width(), box.height());
    QVERIFY(m_x.xdotool({"key", "ctrl+a"}));
    QVERIFY(m_x.xdotool({"type", "--delay", "20", text}));
    click(origin, 4860, 4440, 1215, 375);  // Ｏ　Ｋ
    QTRY_VERIFY2_WITH_TIMEOUT(m_x.windows(kDialogTitle).isEmpty(),
                              "the settings dialog did not close on OK", 15000);
}

QString TwoCopiesTest::stored(const QString& valueName) {
    SqliteRegistry store(m_dir->filePath(QStringLiteral("registry.db")));
    Mod_reg reg(store);
    QString text;
    const qint32 status = reg.getStringValue(settings::kSettingsKey, valueName, text);
    return status == 0 ? text : QStringLiteral("<status %1>").arg(status);
}

void TwoCopiesTest::whatOneStoresTheOtherKeeps() {
    const QRect serverBox(1800, 960, 4275, 270);
    const QRect mailToBox(1800, 1680, 4275, 270);
    storeThroughDialog(*m_a, serverBox, QStringLiteral("mail-a.example"));
    QCOMPARE(stored(settings::kSmtpServer), QStringLiteral("mail-a.example"));
    // The second copy's dialog loads what the first stored; OK stores all ten
    // values again, the first copy's server among them.
    storeThroughDialog(*m_b, mailToBox, QStringLiteral("ops@b.example"));
    QCOMPARE(stored(settings::kMailTo), QStringLiteral("ops@b.example"));
    QCOMPARE(stored(settings::kSmtpServer), QStringLiteral("mail-a.example"));
}

void TwoCopiesTest::endingOneCopyLeavesTheOther() {
    QVERIFY(m_x.xdotool({"windowfocus", "--sync", m_b->window}));
    click(m_b->client, 2160, 5520, 1095, 375);  // 終　了
    QVERIFY2(m_b->process.waitForFinished(10000), "the second copy did not end");
    QCOMPARE(m_b->process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(m_b->process.exitCode(), 0);
    QCOMPARE(m_a->process.state(), QProcess::Running);
    QCOMPARE(m_x.windows(kMainTitle), QStringList{m_a->window});

    QVERIFY(m_x.xdotool({"windowfocus", "--sync", m_a->window}));
    click(m_a->client, 2160, 5520, 1095, 375);  // 終　了
    QVERIFY2(m_a->process.waitForFinished(10000), "the first copy did not end");
    QCOMPARE(m_a->process.exitCode(), 0);
}

QTEST_GUILESS_MAIN(TwoCopiesTest)
#include "test_two_copies.moc"
