/*
 * Switches autostart entries on and off through XdgAutostart and reads the resulting files back.
 * The tests that write use a temporary folder, and one file stands for one profile, so they check
 * that profiles don't affect each other. The last test sets XDG_CONFIG_HOME for the whole process
 * and removes it again before it ends.
 */
#include <QtTest>

#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include "platform/qt/xdg_autostart.h"

using namespace korvex;

// The autostart entries as the desktop reads them: files in the autostart
// folder that its own checker takes, with the program quoted so that the
// desktop's launchers read it back as one argument.
class XdgAutostartTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void entryStartsTheProfilesWatch_data();
    void entryStartsTheProfilesWatch();
    void switchedOffTheEntryIsGone();
    void defaultFolderFollowsXdgConfigHome();
};

// The Exec lines are compared exactly, so a program that needs no quotes must be written without
// them.
void XdgAutostartTest::entryStartsTheProfilesWatch_data() {
    QTest::addColumn<QString>("program");
    QTest::addColumn<QString>("exec");
    QTest::newRow("by its name") << "korvex-web-checker"
                                 << "Exec=korvex-web-checker --profile web1 --start";
    QTest::newRow("a full path")
        << "/opt/korvex/bin/korvex-web-checker"
        << "Exec=/opt/korvex/bin/korvex-web-checker --profile web1 --start";
    QTest::newRow("a path with a blank")
        << "/home/ops/my tools/korvex-web-checker"
        << "Exec=\"/home/ops/my tools/korvex-web-checker\" --profile web1 --start";
    // Two layers of escaping meet here. Inside the quotes $ and " each get a backslash, and the
    // file format then doubles that backslash, so the file holds \\$x\\"y.
    QTest::newRow("a path with a dollar and a quote")
        << "/home/ops/$x\"y/korvex-web-checker"
        << "Exec=\"/home/ops/\\\\$x\\\\\"y/korvex-web-checker\" --profile web1 --start";
}

void XdgAutostartTest::entryStartsTheProfilesWatch() {
    QFETCH(QString, program);
    QFETCH(QString, exec);
    QTemporaryDir dir;
    // Neither of the two folders exists yet, so setEnabled() has to create them both.
    const QString folder = dir.filePath(QStringLiteral("config/autostart"));
    XdgAutostart autostart(folder, program);
    QVERIFY(!autostart.enabled(QStringLiteral("web1")));
    QVERIFY(autostart.setEnabled(QStringLiteral("web1"), true));
    QVERIFY(autostart.enabled(QStringLiteral("web1")));
    // Enabling one profile must not make another look enabled.
    QVERIFY(!autostart.enabled(QStringLiteral("web2")));

    const QString path = folder + QStringLiteral("/korvex-web-checker-web1.desktop");
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(file.readAll()).split(u'\n');
    QCOMPARE(lines.first(), QStringLiteral("[Desktop Entry]"));
    // Compares a whole line, not a part of it; on failure the file is shown with its lines joined
    // by bars.
    QVERIFY2(lines.contains(exec), qPrintable(lines.join(u'|')));
    QVERIFY(lines.contains(QStringLiteral("Type=Application")));

    const QString validator =
        QStandardPaths::findExecutable(QStringLiteral("desktop-file-validate"));
    // Placed after the test's own checks, so those still count on a machine without the tool.
    if (validator.isEmpty()) QSKIP("desktop-file-validate is not installed");
    QProcess check;
    check.start(validator, {path});
    QVERIFY(check.waitForFinished(30000));
    QVERIFY2(check.exitCode() == 0, check.readAllStandardOutput().constData());
}

void XdgAutostartTest::switchedOffTheEntryIsGone() {
    QTemporaryDir dir;
    XdgAutostart autostart(dir.path(), QStringLiteral("korvex-web-checker"));
    // Off when there is none is no failure.
    QVERIFY(autostart.setEnabled(QStringLiteral("web1"), false));
    // Two profiles are switched on, so that removing one shows whether the other survives.
    QVERIFY(autostart.setEnabled(QStringLiteral("web1"), true));
    QVERIFY(autostart.setEnabled(QStringLiteral("web2"), true));
    QVERIFY(autostart.setEnabled(QStringLiteral("web1"), false));
    QVERIFY(!autostart.enabled(QStringLiteral("web1")));
    QVERIFY(autostart.enabled(QStringLiteral("web2")));
    // Lists the whole folder, so a leftover file under another name would be noticed as well.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files),
             QStringList{QStringLiteral("korvex-web-checker-web2.desktop")});
}

void XdgAutostartTest::defaultFolderFollowsXdgConfigHome() {
    qputenv("XDG_CONFIG_HOME", "/tmp/korvex-config");
    QCOMPARE(XdgAutostart::defaultFolder(), QStringLiteral("/tmp/korvex-config/autostart"));
    // Only an absolute one counts.
    qputenv("XDG_CONFIG_HOME", "relative/config");
    QCOMPARE(XdgAutostart::defaultFolder(),
             QDir::homePath() + QStringLiteral("/.config/autostart"));
    // With the variable unset the result is the same as with a relative path: .config in the home
    // folder.
    qunsetenv("XDG_CONFIG_HOME");
    QCOMPARE(XdgAutostart::defaultFolder(),
             QDir::homePath() + QStringLiteral("/.config/autostart"));
}

QTEST_GUILESS_MAIN(XdgAutostartTest)
#include "test_xdg_autostart.moc"
