#include <QtTest>

#include <QDirIterator>
#include <QProcess>
#include <QTemporaryDir>

#include "shared/version.h"
#include "support/desktop_entry.h"
#include "support/free_port.h"
#include "support/xvfb_display.h"

using namespace korvex::test;

// The Debian package CPack builds from the install rules: its control
// fields, its content, lintian's verdict, and the program it holds started
// through its own menu entry on a real X server -- twice, as two copies.
class DebianPackageTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void controlFieldSaysWhatTheProgramIs_data();
    void controlFieldSaysWhatTheProgramIs();
    void runtimeNeedIsDeclared_data();
    void runtimeNeedIsDeclared();
    void packageHoldsWhatTheInstallRulesInstall();
    void enginesCommandFileIsTheAdministratorsToChange();
    void lintianReportsNoError();
    void packagedCheckRunsFromTheEnginesPluginFolder();
    void programStartsThroughItsMenuEntry();
    void secondStartThroughTheMenuEntryIsASecondCopy();

private:
    // Starts one copy through the unpacked menu entry's Exec line.
    void startFromMenuEntry(QProcess& copy);

    QTemporaryDir m_dir;
    QString m_deb;
    QString m_root;  // the package unpacked
    QMap<QString, QString> m_control;
    XvfbDisplay m_x;
    QProcess m_first, m_second;
};

namespace {

const QString kAppId = QStringLiteral("com.halvorn.korvex.webchecker");
const QString kTitle = QStringLiteral("^Korvex Web Checker$");

int Run(const QString& program, const QStringList& arguments, QString* output,
        const QString& workingDirectory = QString()) {
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    if (!workingDirectory.isEmpty()) p.setWorkingDirectory(workingDirectory);
    p.start(program, arguments);
    if (!p.waitForFinished(240000)) {
        p.kill();
        p.waitForFinished();
        *output = program + QStringLiteral(" did not finish");
        return -1;
    }
    *output = QString::fromUtf8(p.readAll());
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

// "a, b (>= 1), c | d" -> {a, b, c, d}
QStringList PackageNames(const QString& relations) {
    QStringList names;
    for (const QString& alternatives : relations.split(QLatin1Char(','), Qt::SkipEmptyParts))
        for (const QString& one : alternatives.split(QLatin1Char('|')))
            names << one.trimmed().section(QLatin1Char(' '), 0, 0).section(QLatin1Char(':'), 0, 0);
    return names;
}

// Every file and link under a folder, by its path below it, sorted.
QStringList FilesUnder(const QString& root) {
    QStringList files;
    QDirIterator it(root, QDir::Files | QDir::System | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) files << QDir(root).relativeFilePath(it.next());
    files.sort();
    return files;
}

void Stop(QProcess& p) {
    if (p.state() == QProcess::NotRunning) return;
    p.kill();
    p.waitForFinished(5000);
}

}  // namespace

void DebianPackageTest::initTestCase() {
    for (const char* tool : {"dpkg-deb", "dpkg-shlibdeps", "lintian"})
        QVERIFY2(!QStandardPaths::findExecutable(QLatin1String(tool)).isEmpty(),
                 qPrintable(QStringLiteral("%1 is missing: run scripts/setup.sh").arg(tool)));
    QVERIFY(m_dir.isValid());

    // cpack as one runs it in the build folder, its output kept here.
    const QString out = m_dir.filePath(QStringLiteral("out"));
    QString output;
    QCOMPARE(Run(QStringLiteral(KORVEX_CPACK_COMMAND),
                 {"-G", "DEB", "-B", out, "--config", KORVEX_BINARY_DIR "/CPackConfig.cmake"},
                 &output, QStringLiteral(KORVEX_BINARY_DIR)),
             0);
    const QStringList debs = QDir(out).entryList({"korvex-web-checker_*.deb"}, QDir::Files);
    QVERIFY2(debs.size() == 1, qPrintable(output));
    m_deb = QDir(out).filePath(debs.first());

    QCOMPARE(Run(QStringLiteral("dpkg-deb"), {"--field", m_deb}, &output), 0);
    QString last;
    for (const QString& line : output.split(QLatin1Char('\n'))) {
        if (line.startsWith(QLatin1Char(' '))) {
            m_control[last] += QLatin1Char('\n') + line;
        } else if (line.contains(QLatin1Char(':'))) {
            last = line.section(QLatin1Char(':'), 0, 0);
            m_control[last] = line.section(QLatin1Char(':'), 1).trimmed();
        }
    }

    m_root = m_dir.filePath(QStringLiteral("root"));
    QCOMPARE(Run(QStringLiteral("dpkg-deb"), {"-x", m_deb, m_root}, &output), 0);
}

void DebianPackageTest::cleanupTestCase() {
    Stop(m_second);
    Stop(m_first);
}

void DebianPackageTest::controlFieldSaysWhatTheProgramIs_data() {
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("value");  // a regular expression over the whole value

    QString architecture;
    Run(QStringLiteral("dpkg"), {"--print-architecture"}, &architecture);
    QTest::newRow("Package") << "Package"
                             << "korvex-web-checker";
    QTest::newRow("Version") << "Version" << QRegularExpression::escape(korvex::kAppVersion);
    QTest::newRow("Architecture") << "Architecture"
                                  << QRegularExpression::escape(architecture.trimmed());
    QTest::newRow("Section") << "Section"
                             << "net";
    QTest::newRow("Priority") << "Priority"
                              << "optional";
    QTest::newRow("Maintainer") << "Maintainer"
                                << ".+ <[^@ ]+@[^@ ]+>";
    QTest::newRow("Homepage") << "Homepage"
                              << "https://.+/";
    QTest::newRow("Description: a summary, then the long text")
        << "Description"
        << "watch a web server and raise an alarm when it cannot be reached\\n .+";
    QTest::newRow("Recommends: Qt's Japanese texts") << "Recommends"
                                                     << "qt6-translations-l10n";
}

void DebianPackageTest::controlFieldSaysWhatTheProgramIs() {
    QFETCH(QString, field);
    QFETCH(QString, value);
    QVERIFY2(m_control.contains(field), qPrintable(field + " is missing"));
    const QRegularExpression re(QRegularExpression::anchoredPattern(value),
                                QRegularExpression::DotMatchesEverythingOption);
    QVERIFY2(re.match(m_control.value(field)).hasMatch(),
             qPrintable(field + ": " + m_control.value(field)));
}

void DebianPackageTest::runtimeNeedIsDeclared_data() {
    QTest::addColumn<QString>("package");
    for (const char* name :
         {"libqt6core6", "libqt6gui6", "libqt6widgets6", "libqt6network6", "libqt6serialport6",
          "libsqlite3-0", "libc6", "libstdc++6", "fonts-ipafont-gothic", "libcanberra0",
          "libcanberra-pulse", "sound-theme-freedesktop", "libuchardet0", "libssl3"})
        QTest::newRow(name) << name;
}

void DebianPackageTest::runtimeNeedIsDeclared() {
    QFETCH(QString, package);
    QVERIFY2(PackageNames(m_control.value("Depends")).contains(package),
             qPrintable("Depends: " + m_control.value("Depends")));
}

void DebianPackageTest::packageHoldsWhatTheInstallRulesInstall() {
    // A root of its own, the prefix its usr: its etc beside, as /etc is.
    const QString root = m_dir.filePath(QStringLiteral("install"));
    QString output;
    QCOMPARE(
        Run(QStringLiteral(KORVEX_CMAKE_COMMAND),
            {"--install", KORVEX_BINARY_DIR, "--prefix", root + QStringLiteral("/usr")}, &output),
        0);
    const QStringList installed = FilesUnder(root);
    QCOMPARE(FilesUnder(m_root), installed);
    QVERIFY(installed.contains("usr/bin/korvex-web-checker"));
    QVERIFY(installed.contains("usr/bin/korvex-check"));
    QVERIFY(installed.contains("usr/lib/nagios/plugins/korvex-check"));
    QVERIFY(installed.contains("etc/nagios-plugins/config/korvex.cfg"));
    QVERIFY(installed.contains("usr/share/icinga2/include/plugins-contrib.d/korvex.conf"));
}

void DebianPackageTest::enginesCommandFileIsTheAdministratorsToChange() {
    QString output;
    QCOMPARE(Run(QStringLiteral("dpkg-deb"), {"--info", m_deb, "conffiles"}, &output), 0);
    QCOMPARE(output, QStringLiteral("/etc/nagios-plugins/config/korvex.cfg\n"));
    const QString text = [&] {
        QFile file(m_root + QStringLiteral("/etc/nagios-plugins/config/korvex.cfg"));
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }();
    // Every command runs the check where the package links it.
    QVERIFY(text.count(QStringLiteral("command_line\t/usr/lib/nagios/plugins/korvex-check ")) >= 5);
}

void DebianPackageTest::lintianReportsNoError() {
    QString output;
    const int code = Run(QStringLiteral("lintian"),
                         {"--fail-on", "error", "--display-info", "--pedantic", m_deb}, &output);
    // Root is warned that lintian prefers not to run as root; not about the package.
    output.remove(QStringLiteral("running with root privileges is not recommended!\n"));
    qInfo().noquote() << "lintian:" << (output.trimmed().isEmpty() ? "(no output)" : output);
    QCOMPARE(code, 0);
    const QRegularExpression error(QStringLiteral("^E: "), QRegularExpression::MultilineOption);
    QVERIFY2(!error.match(output).hasMatch(), qPrintable(output));
}

void DebianPackageTest::packagedCheckRunsFromTheEnginesPluginFolder() {
    QVERIFY(QFileInfo(m_root + QStringLiteral("/usr/bin/korvex-check")).isExecutable());
    const QString link = m_root + QStringLiteral("/usr/lib/nagios/plugins/korvex-check");
    QVERIFY2(QFileInfo(link).isSymLink(), qPrintable(link + " is not a link"));
    QCOMPARE(QFileInfo(link).canonicalFilePath(),
             QFileInfo(m_root + QStringLiteral("/usr/bin/korvex-check")).canonicalFilePath());

    // Stripped as packed, with no display and nothing of the desktop around it.
    const HeldPort refused;
    QVERIFY(refused.port() != 0);
    QProcess check;
    QProcessEnvironment env;
    env.insert(QStringLiteral("PATH"), QStringLiteral("/usr/bin:/bin"));
    check.setProcessEnvironment(env);
    check.start(link, {"-H", "127.0.0.1", "-p", QString::number(refused.port())});
    QVERIFY(check.waitForFinished(30000));
    QCOMPARE(QString::fromUtf8(check.readAllStandardOutput()).section(QStringLiteral(" | "), 0, 0),
             QStringLiteral("KORVEX CRITICAL - (1) 10061Connection refused"));
    QCOMPARE(check.exitCode(), 2);
}

void DebianPackageTest::startFromMenuEntry(QProcess& copy) {
    const QMap<QString, QString> entry =
        readDesktopEntry(m_root + QStringLiteral("/usr/share/applications/%1.desktop").arg(kAppId));
    const QStringList command = execCommand(entry.value("Exec"));
    QVERIFY2(!command.isEmpty(), "the menu entry has no Exec line");
    // The launcher finds the program on PATH, here the unpacked package's.
    const QString bin = m_root + QStringLiteral("/usr/bin");
    const QString program = QStandardPaths::findExecutable(command.first(), {bin});
    QVERIFY2(program.startsWith(bin), qPrintable(command.first() + " is not in the package"));

    QProcessEnvironment env = m_x.environment();
    env.insert(QStringLiteral("PATH"), bin + QLatin1Char(':') + env.value(QStringLiteral("PATH")));
    env.insert(QStringLiteral("KORVEX_REGISTRY"), m_dir.filePath(QStringLiteral("registry.db")));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_dir.path());
    copy.setProcessEnvironment(env);
    copy.setProcessChannelMode(QProcess::ForwardedChannels);
    copy.start(program, command.mid(1));
    QVERIFY2(copy.waitForStarted(10000), "the program did not start");
}

void DebianPackageTest::programStartsThroughItsMenuEntry() {
    QString why;
    QVERIFY2(m_x.start(&why), qPrintable(why));
    startFromMenuEntry(m_first);
    QTRY_VERIFY2_WITH_TIMEOUT(m_x.windows(kTitle).size() == 1, "no main window appeared", 20000);
    const QString window = m_x.windows(kTitle).first();
    QCOMPARE(m_x.windowPid(window), m_first.processId());
    // A dock finds the menu entry of a window by its class.
    const QMap<QString, QString> entry =
        readDesktopEntry(m_root + QStringLiteral("/usr/share/applications/%1.desktop").arg(kAppId));
    QCOMPARE(m_x.windowClass(window).value(0), entry.value("StartupWMClass"));
    // For a look when it fails, and for the record.
    QVERIFY(m_x.screenshot(QStringLiteral(KORVEX_BINARY_DIR "/package_started.png")));
}

void DebianPackageTest::secondStartThroughTheMenuEntryIsASecondCopy() {
    QCOMPARE(m_first.state(), QProcess::Running);
    startFromMenuEntry(m_second);
    QTRY_VERIFY2_WITH_TIMEOUT(m_x.windows(kTitle).size() == 2, "no second main window appeared",
                              20000);
    QSet<qint64> owners;
    for (const QString& window : m_x.windows(kTitle)) owners << m_x.windowPid(window);
    QCOMPARE(owners, (QSet<qint64>{m_first.processId(), m_second.processId()}));
    // Side by side for the record (with no window manager both open at 0,0).
    for (const QString& window : m_x.windows(kTitle)) {
        if (m_x.windowPid(window) == m_second.processId())
            QVERIFY(m_x.xdotool({"windowmove", "--sync", window, "400", "0"}));
    }
    QVERIFY(m_x.screenshot(QStringLiteral(KORVEX_BINARY_DIR "/package_two_copies.png")));
    QCOMPARE(m_first.state(), QProcess::Running);
    QCOMPARE(m_second.state(), QProcess::Running);
}

QTEST_GUILESS_MAIN(DebianPackageTest)
#include "test_debian_package.moc"
