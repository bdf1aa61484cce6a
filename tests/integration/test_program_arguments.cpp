#include <QtTest>

#include <QProcess>
#include <QTemporaryDir>
#include "shared/version.h"

// The program's answers on the terminal: --help and --version need no
// display and touch nothing; anything else it does not know is refused.
class ProgramArgumentsTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void answersOnTheTerminal_data();
    void answersOnTheTerminal();
};

namespace {

const QString kProgram = QStringLiteral(KORVEX_BINARY_DIR "/korvex-web-checker");

}  // namespace

void ProgramArgumentsTest::answersOnTheTerminal_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("platform");  // QT_QPA_PLATFORM; empty: no display at all
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("out");  // regular expressions over the whole output
    QTest::addColumn<QString>("err");

    const QString version = QStringLiteral("^korvex-web-checker ") +
                            QRegularExpression::escape(korvex::kAppVersion) + "\\n$";
    const QString help = QStringLiteral(
        "^Usage: korvex-web-checker \\[--profile NAME\\](.|\\n)*--help \\| "
        "--version\\n(.|\\n)*--send-test-mail(.|\\n)*--version(.|\\n)*"
        "KORVEX_REGISTRY(.|\\n)*KORVEX_COMn");
    QTest::newRow("version without a display")
        << QStringList{"--version"} << "" << 0 << version << "^$";
    QTest::newRow("help without a display") << QStringList{"--help"} << "" << 0 << help << "^$";
    QTest::newRow("short help") << QStringList{"-h"} << "" << 0 << help << "^$";
    QTest::newRow("version after Qt's own option")
        << QStringList{"-platform", "offscreen", "--version"} << "" << 0 << version << "^$";
    QTest::newRow("no argument and no display") << QStringList{} << "" << 2 << "^$"
                                                << "needs a graphical display(.|\\n)*xvfb-run";
    QTest::newRow("unknown option")
        << QStringList{"--verbose"} << "offscreen" << 2 << "^$"
        << "^korvex-web-checker: unknown argument '--verbose'\\nTry 'korvex-web-checker --help'";
    QTest::newRow("profile name that could be a path")
        << QStringList{"--profile", "../other"} << "offscreen" << 2 << "^$"
        << "^korvex-web-checker: '\\.\\./other' is no profile name";
    QTest::newRow("option without its value") << QStringList{"--host"} << "offscreen" << 2 << "^$"
                                              << "^korvex-web-checker: --host needs a value";
    QTest::newRow("switch with a value") << QStringList{"--start=yes"} << "offscreen" << 2 << "^$"
                                         << "^korvex-web-checker: --start takes no value";
    QTest::newRow("test mail without a display, nothing stored")
        << QStringList{"--send-test-mail"} << "" << 1
        << "^failed at settings: \\(2\\) 10022Mail settings incomplete\\n$"
        << "^$";
    QTest::newRow("test mail with something else")
        << QStringList{"--send-test-mail", "--start"} << "" << 2 << "^$"
        << "^korvex-web-checker: --send-test-mail takes no other argument \\('--start'\\)";
    QTest::newRow("help before the test mail")
        << QStringList{"--send-test-mail", "--help"} << "" << 0 << help << "^$";
    QTest::newRow("stray word after Qt's own options")
        << QStringList{"-style", "fusion", "www.example"} << "offscreen" << 2 << "^$"
        << "unknown argument 'www\\.example'";
}

void ProgramArgumentsTest::answersOnTheTerminal() {
    QFETCH(QStringList, arguments);
    QFETCH(QString, platform);
    QFETCH(int, exitCode);
    QFETCH(QString, out);
    QFETCH(QString, err);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) env.remove(name);
    if (!platform.isEmpty()) env.insert(QStringLiteral("QT_QPA_PLATFORM"), platform);
    const QString store = dir.filePath(QStringLiteral("registry.db"));
    env.insert(QStringLiteral("KORVEX_REGISTRY"), store);
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir.path());

    QProcess program;
    program.setProcessEnvironment(env);
    program.start(kProgram, arguments);
    QVERIFY2(program.waitForFinished(30000), "the program did not end by itself");
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    const QString stdOut = QString::fromUtf8(program.readAllStandardOutput());
    // Qt's own start-up remarks (XDG_RUNTIME_DIR and the like) are not ours.
    const QString stdErr = QString::fromUtf8(program.readAllStandardError());
    QCOMPARE(program.exitCode(), exitCode);
    QVERIFY2(QRegularExpression(out).match(stdOut).hasMatch(), qPrintable("stdout: " + stdOut));
    QVERIFY2(QRegularExpression(err).match(stdErr).hasMatch(), qPrintable("stderr: " + stdErr));
    QVERIFY2(!QFileInfo::exists(store), "the settings store was touched");
}

QTEST_GUILESS_MAIN(ProgramArgumentsTest)
#include "test_program_arguments.moc"
