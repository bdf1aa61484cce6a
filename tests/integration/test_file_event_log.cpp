#include <QtTest>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <memory>

#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/qt/file_event_log.h"
#include "platform/qt/qt_services.h"
#include "platform/qt/qt_tcp_client.h"
#include "platform/qt/qt_timer.h"
#include "shared/version.h"
#include "support/environment_variable.h"
#include "support/free_port.h"
#include "support/main_form_fixture.h"
#include "support/nginx_server.h"
#include "support/observed_tcp_client.h"
#include "support/smtp_store.h"
#include "support/ticked_timer.h"

using namespace korvex;
using namespace korvex::test;

namespace {

constexpr int kWaitMs = 15000;
const QString kWriter = QStringLiteral(KORVEX_BINARY_DIR "/tests/event_log_writer");

QByteArray readFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    return file.readAll();
}

// The lines of a log file, each without its end; a last line without one
// shows as it is, so that a torn line fails the comparison.
QStringList linesOf(const QString& path) {
    QStringList lines = QString::fromUtf8(readFile(path)).split(u'\n');
    if (lines.last().isEmpty()) lines.removeLast();
    return lines;
}

// The log and its old files, oldest first.
QStringList logFiles(const QString& log) {
    QStringList files;
    for (int n = 1; QFile::exists(log + u'.' + QString::number(n)); ++n)
        files.prepend(log + u'.' + QString::number(n));
    if (QFile::exists(log)) files << log;
    return files;
}

// A line the writer helper writes, 80 bytes with its end.
QString writerLine(const QString& tag, int n) {
    return QStringLiteral("%1 %2 %3 end")
        .arg(tag)
        .arg(n, 6, 10, QLatin1Char('0'))
        .arg(QString(66, u'x'));
}

// The main window's logic on fake controls with the real check socket and
// poller, the real mail socket with its step timer ticked once the program
// has handled each of its events, the real clock and yield, and the log.
struct RealWindow {
    explicit RealWindow(EventLog& log)
        : f({.real = {.statePoll = &timer1,
                      .mailTimer = &timer3,
                      .checkSocket = &winsock1,
                      .mailSocket = &winsock2,
                      .clock = &clock,
                      .yield = &yield,
                      .eventLog = &log}}) {
        winsock2.afterEvent = [this] { timer3.tickSoon(); };
    }

    QtTimer timer1;
    TickedTimer timer3;
    QtTcpClient winsock1;
    ObservedTcpClient winsock2;
    SystemClock clock;
    QtYield yield;
    MainFormFixture f;
};

struct Expected {
    QString server;
    QString event;  // a regular expression for the rest of the line
};

}  // namespace

class FileEventLogTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();

    void defaultPathIsUnderXdgStateHome_data();
    void defaultPathIsUnderXdgStateHome();
    void fileHoldsEachEventOfGoodAndRefusedChecksAndMailAlarms();
    void linesAreAppendedToWhatTheFileHeldInPrivateFolders();
    void rotationKeepsTheNewestOldFiles_data();
    void rotationKeepsTheNewestOldFiles();
    void copyWhoseFileWasRotatedWritesToTheNewOne();
    void twoProcessesAtOnceNeverTearOrInterleaveALine_data();
    void twoProcessesAtOnceNeverTearOrInterleaveALine();
    void logThatCannotBeWrittenIsSaidOnceOnStandardError_data();
    void logThatCannotBeWrittenIsSaidOnceOnStandardError();
    void checkAndAlarmGoOnWithoutALog();
    void lineCutShortByAFullDiskIsTakenBack();
    void lockHeldByAStoppedCopyIsWaitedForOnceInAWhile();

private:
    std::unique_ptr<QTemporaryDir> m_dir;
};

void FileEventLogTest::init() {
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

void FileEventLogTest::cleanup() {
    m_dir.reset();
}

void FileEventLogTest::defaultPathIsUnderXdgStateHome_data() {
    QTest::addColumn<QByteArray>("xdg");
    QTest::addColumn<QString>("expected");
    QTest::newRow("XDG_STATE_HOME") << QByteArray("/x/state") << "/x/state/korvex/korvex.log";
    QTest::newRow("unset") << QByteArray() << "/home/op/.local/state/korvex/korvex.log";
    QTest::newRow("relative ignored")
        << QByteArray("state") << "/home/op/.local/state/korvex/korvex.log";
}

void FileEventLogTest::defaultPathIsUnderXdgStateHome() {
    QFETCH(QByteArray, xdg);
    QFETCH(QString, expected);
    const EnvironmentVariable state("XDG_STATE_HOME", xdg);
    const EnvironmentVariable home("HOME", QByteArray("/home/op"));
    QCOMPARE(FileEventLog::defaultPath(), expected);
}

void FileEventLogTest::fileHoldsEachEventOfGoodAndRefusedChecksAndMailAlarms() {
    const EnvironmentVariable state("XDG_STATE_HOME",
                                    QFile::encodeName(m_dir->filePath(QStringLiteral("state"))));
    const EnvironmentVariable home("HOME",
                                   QFile::encodeName(m_dir->filePath(QStringLiteral("home"))));
    FileEventLog log(FileEventLog::defaultPath());
    QCOMPARE(log.path(), m_dir->filePath(QStringLiteral("state/korvex/korvex.log")));

    NginxServer nginx;
    const QByteArray page(4000, 'p');
    QVERIFY(nginx.writeFile(QStringLiteral("index.html"), page));
    QString why;
    QVERIFY2(nginx.start(&why), qPrintable(why));
    SmtpStore smtp;
    QVERIFY2(smtp.start(&why), qPrintable(why));
    const HeldPort refused, refusedMail;
    QVERIFY(refused.port() != 0 && refusedMail.port() != 0);

    const QDateTime begin = QDateTime::currentDateTime().addMSecs(-1);
    RealWindow w(log);
    MainFormFixture& f = w.f;
    f.hostName.setText(QStringLiteral("127.0.0.1"));

    // A good check.
    f.hostPort.setText(QString::number(nginx.port()));
    f.ConnBot.click();
    QTRY_COMPARE_WITH_TIMEOUT(f.ConnBot.caption(), QStringLiteral("接　続"), kWaitMs);

    // A refused one, whose alarm's mail the server takes.
    f.putMailSettings("127.0.0.1", QByteArray::number(smtp.port), "ops@example", "root@example");
    f.Mail_Check.setValue(1);
    f.hostPort.setText(QString::number(refused.port()));
    f.ConnBot.click();
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(smtp.file(QStringLiteral("1.json"))), kWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(w.timer3.interval(), 0, kWaitMs);

    // A good check of another server ends that outage unheard.
    f.hostPort.setText(QString::number(nginx.port()));
    f.ConnBot.click();
    QTRY_COMPARE_WITH_TIMEOUT(f.ConnBot.caption(), QStringLiteral("接　続"), kWaitMs);

    // Another refused one, a new outage, whose mail server refuses too.
    f.putMailSettings("127.0.0.1", QByteArray::number(refusedMail.port()));
    f.hostPort.setText(QString::number(refused.port()));
    f.ConnBot.click();
    QTRY_VERIFY_WITH_TIMEOUT(f.ErrMsgWin.caption().startsWith(QStringLiteral("(2) ")), kWaitMs);
    const QDateTime end = QDateTime::currentDateTime().addMSecs(1);

    const QString good = QStringLiteral("127.0.0.1:%1").arg(nginx.port());
    const QString bad = QStringLiteral("127.0.0.1:%1").arg(refused.port());
    const QString measures = QStringLiteral("bytes=(\\d+) seconds=\\d+\\.\\d{3}");
    const QString checkFailed = QStringLiteral(
        "check-failed bytes=0 seconds=\\d+\\.\\d{3} \"\\(1\\) 10061Connection refused\"");
    const QString alarm =
        QStringLiteral("alarm \"Server Error : \\(1\\) 10061Connection refused\"");
    const QList<Expected> expected = {
        {"www:80", "program-start version=" + QRegularExpression::escape(kAppVersion)},
        {good, "check-start"},
        {good, "check-end how=closed " + measures + " status=200"},
        {bad, "check-start"},
        {bad, checkFailed},
        {bad, "outage-start"},
        {bad, alarm},
        {bad, "beeps count=501 via=sound-server"},
        {bad, "popup-shown"},
        {bad, "popup-closed"},
        {bad, "mail-accepted"},
        {good, "check-start"},
        {good, "check-end how=closed " + measures + " status=200"},
        {good, "outage-end how=watch-changed was=" + QRegularExpression::escape(bad) +
                   " duration=\\d+\\.\\d{3} failures=1"},
        {bad, "check-start"},
        {bad, checkFailed},
        {bad, "outage-start"},
        {bad, alarm},
        {bad, "beeps count=501 via=sound-server"},
        {bad, "popup-shown"},
        {bad, "popup-closed"},
        {bad, "mail-failed step=connect \"\\(2\\) 10061Connection refused\""},
    };

    const QStringList lines = linesOf(log.path());
    QVERIFY2(readFile(log.path()).endsWith('\n'), "the last line has no end");
    QCOMPARE(lines.size(), expected.size());
    const QRegularExpression shape(
        QStringLiteral("^(\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}[+-]\\d\\d:\\d\\d) "
                       "pid=(\\d+) (\\S+) (.*)$"));
    QDateTime previous = begin;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QRegularExpressionMatch m = shape.match(lines[i]);
        QVERIFY2(m.hasMatch(), qPrintable(lines[i]));
        const QDateTime at = QDateTime::fromString(m.captured(1), Qt::ISODateWithMs);
        QVERIFY2(at >= previous && at <= end, qPrintable(lines[i]));
        previous = at;
        QCOMPARE(m.captured(2).toLongLong(), MainFormFixture::kProcessId);
        QCOMPARE(m.captured(3), expected[i].server);
        const QRegularExpression event(u'^' + expected[i].event + u'$');
        QVERIFY2(event.match(m.captured(4)).hasMatch(), qPrintable(lines[i]));
    }
    // The good check's size is nginx's whole answer: the page and its header.
    const qint64 bytes = QRegularExpression(measures).match(lines[2]).captured(1).toLongLong();
    QVERIFY2(bytes > page.size() && bytes < page.size() + 1024, qPrintable(lines[2]));
    // The pane was emptied at every check; the file still has the first.
    QVERIFY(!f.monitorWin.text().contains(QString::fromLatin1(page.left(100))));
}

void FileEventLogTest::linesAreAppendedToWhatTheFileHeldInPrivateFolders() {
    const QString path = m_dir->filePath(QStringLiteral("state/korvex/korvex.log"));
    {
        FileEventLog first(path);
        first.record(QStringLiteral("one"));
    }
    FileEventLog log(path);
    log.record(QStringLiteral("two 日本語"));
    log.record(QStringLiteral("three"));
    QCOMPARE(readFile(path), QByteArray("one\ntwo 日本語\nthree\n"));

    struct stat folder {
    }, file{};
    QCOMPARE(
        ::stat(QFile::encodeName(m_dir->filePath(QStringLiteral("state"))).constData(), &folder),
        0);
    QCOMPARE(folder.st_mode & 0777, mode_t(0700));
    QCOMPARE(::stat(QFile::encodeName(path).constData(), &file), 0);
    QCOMPARE(file.st_mode & 0777, mode_t(0600));
    // Nothing else beside it but the lock.
    QCOMPARE(QDir(QFileInfo(path).path()).entryList(QDir::Files),
             QStringList({"korvex.log", "korvex.log.lock"}));
}

void FileEventLogTest::rotationKeepsTheNewestOldFiles_data() {
    QTest::addColumn<qint64>("maxBytes");
    QTest::addColumn<int>("kept");
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("files");  // old ones included
    // Each line is 80 bytes: the 13th takes a file past 1000 bytes.
    QTest::newRow("under the limit") << qint64(1000) << 3 << 12 << 1;
    QTest::newRow("just past it: no file until the next line") << qint64(1000) << 3 << 13 << 1;
    QTest::newRow("once past it") << qint64(1000) << 3 << 14 << 2;
    QTest::newRow("three old files kept") << qint64(1000) << 3 << 60 << 4;
    QTest::newRow("far past: still three") << qint64(1000) << 3 << 500 << 4;
    QTest::newRow("one old file") << qint64(1000) << 1 << 100 << 2;
}

void FileEventLogTest::rotationKeepsTheNewestOldFiles() {
    QFETCH(qint64, maxBytes);
    QFETCH(int, kept);
    QFETCH(int, count);
    QFETCH(int, files);
    const QString path = m_dir->filePath(QStringLiteral("korvex.log"));
    FileEventLog log(path, maxBytes, kept);
    for (int i = 0; i < count; ++i) log.record(writerLine(QStringLiteral("a"), i));

    const QStringList all = logFiles(path);
    QCOMPARE(all.size(), files);
    QVERIFY(!QFile::exists(path + u'.' + QString::number(kept + 1)));
    // The old files hold the lines before the current one's, each a file
    // that had just gone past the limit; together the newest lines, whole.
    QStringList lines;
    for (const QString& file : all) {
        if (file != path) {
            const qint64 size = QFileInfo(file).size();
            QVERIFY2(size > maxBytes && size <= maxBytes + 80, qPrintable(file));
        }
        lines += linesOf(file);
    }
    QVERIFY(QFileInfo(path).size() <= maxBytes);
    QVERIFY(!lines.isEmpty());
    const int first = count - int(lines.size());
    for (qsizetype i = 0; i < lines.size(); ++i)
        QCOMPARE(lines[i], writerLine(QStringLiteral("a"), first + int(i)));
}

void FileEventLogTest::copyWhoseFileWasRotatedWritesToTheNewOne() {
    const QString path = m_dir->filePath(QStringLiteral("korvex.log"));
    FileEventLog a(path, 1000, 10), b(path, 1000, 10);
    for (int i = 0; i < 100; ++i) {
        a.record(writerLine(QStringLiteral("a"), i));
        b.record(writerLine(QStringLiteral("b"), i));
    }
    QStringList lines;
    const QStringList all = logFiles(path);
    QCOMPARE(all.size(), 11);
    for (const QString& file : all) {
        if (file != path) QVERIFY2(QFileInfo(file).size() > 1000, qPrintable(file));
        lines += linesOf(file);
    }
    // The newest lines of the 200, alternating as they were written: none
    // went to a file that the other copy had rotated away.
    QCOMPARE(lines.size(), 10 * 13 + 5);
    const int first = 200 - int(lines.size());
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const int k = first + int(i);
        QCOMPARE(lines[i],
                 writerLine(k % 2 == 0 ? QStringLiteral("a") : QStringLiteral("b"), k / 2));
    }
}

void FileEventLogTest::twoProcessesAtOnceNeverTearOrInterleaveALine_data() {
    QTest::addColumn<qint64>("maxBytes");
    QTest::addColumn<int>("kept");
    QTest::newRow("one file") << qint64(64) * 1024 * 1024 << 3;
    // 20 000 lines of 80 bytes in files of 64 KiB: all kept, so every line
    // can be counted.
    QTest::newRow("rotating as they write") << qint64(64) * 1024 << 40;
}

void FileEventLogTest::twoProcessesAtOnceNeverTearOrInterleaveALine() {
    QFETCH(qint64, maxBytes);
    QFETCH(int, kept);
    constexpr int kLines = 10000;
    const QString path = m_dir->filePath(QStringLiteral("state/korvex/korvex.log"));
    QProcess writers[2];
    const QString tags[2] = {QStringLiteral("A"), QStringLiteral("B")};
    for (int i = 0; i < 2; ++i) {
        writers[i].start(kWriter, {"--wait", path, QString::number(kLines), tags[i],
                                   QString::number(maxBytes), QString::number(kept)});
        QVERIFY2(writers[i].waitForStarted(kWaitMs), qPrintable(writers[i].errorString()));
    }
    // Both have opened the log; they start together.
    for (QProcess& writer : writers) {
        QTRY_VERIFY_WITH_TIMEOUT(writer.canReadLine(), kWaitMs);
        QCOMPARE(writer.readLine(), QByteArray("ready\n"));
    }
    // QProcess holds what is written until it is asked to send it: without
    // the flush the second would hear "go" only once the first had finished.
    for (QProcess& writer : writers) writer.write("go\n");
    for (QProcess& writer : writers) QVERIFY(writer.waitForBytesWritten(kWaitMs));
    for (QProcess& writer : writers) {
        QVERIFY(writer.waitForFinished(60000));
        QCOMPARE(writer.exitCode(), 0);
        QCOMPARE(writer.readAllStandardError(), QByteArray());
    }

    const QStringList all = logFiles(path);
    QVERIFY(all.size() <= kept + 1);
    int next[2] = {0, 0};
    int switches = 0;
    QString last;
    for (const QString& file : all) {
        // No copy rotated a file that another had just rotated.
        if (file != path) QVERIFY2(QFileInfo(file).size() > maxBytes, qPrintable(file));
        for (const QString& line : linesOf(file)) {
            const int who = line.startsWith(u'A') ? 0 : 1;
            // Whole, and each writer's lines in the order written.
            QCOMPARE(line, writerLine(tags[who], next[who]));
            ++next[who];
            if (line.left(1) != last) ++switches;
            last = line.left(1);
        }
    }
    QCOMPARE(next[0], kLines);
    QCOMPARE(next[1], kLines);
    qInfo("the writers took turns %d times", switches - 1);
}

void FileEventLogTest::logThatCannotBeWrittenIsSaidOnceOnStandardError_data() {
    QTest::addColumn<QString>("trouble");
    QTest::addColumn<QString>("reason");
    QTest::newRow("folder is a file") << "file"
                                      << "Not a directory";
    QTest::newRow("disk full") << "full"
                               << "No space left on device";
    QTest::newRow("log is a folder") << "folder"
                                     << "Is a directory";
}

void FileEventLogTest::logThatCannotBeWrittenIsSaidOnceOnStandardError() {
    QFETCH(QString, trouble);
    QFETCH(QString, reason);
    QString path = m_dir->filePath(QStringLiteral("state/korvex/korvex.log"));
    QVERIFY(QDir().mkpath(m_dir->filePath(QStringLiteral("state/korvex"))));
    if (trouble == QLatin1String("file")) {
        QFile blocker(m_dir->filePath(QStringLiteral("blocker")));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        path = blocker.fileName() + QStringLiteral("/korvex/korvex.log");
    } else if (trouble == QLatin1String("full")) {
        QVERIFY(QFile::link(QStringLiteral("/dev/full"), path));
    } else {
        QVERIFY(QDir().mkpath(path));
    }

    QProcess writer;
    writer.start(kWriter, {path, QStringLiteral("5"), QStringLiteral("A")});
    QVERIFY(writer.waitForFinished(kWaitMs));
    QCOMPARE(writer.exitStatus(), QProcess::NormalExit);
    QCOMPARE(writer.exitCode(), 0);
    const QString said = QString::fromLocal8Bit(writer.readAllStandardError());
    QCOMPARE(said.count(u'\n'), 1);
    QVERIFY2(said.startsWith(QStringLiteral("Korvex Web Checker: ")), qPrintable(said));
    QVERIFY2(said.contains(path) && said.contains(reason), qPrintable(said));
}

void FileEventLogTest::checkAndAlarmGoOnWithoutALog() {
    QFile blocker(m_dir->filePath(QStringLiteral("blocker")));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    FileEventLog log(blocker.fileName() + QStringLiteral("/korvex.log"));
    MainFormFixture f({.real = {.eventLog = &log}});
    f.checkSocket.onConnect = [](FakeTcpClient& c) {
        c.failAfter(50, 10061, QStringLiteral("Connection refused"));
    };
    f.ConnBot.click();
    f.loop.advance(100);
    QCOMPARE(f.sound.beeps.size(), 501);
    QCOMPARE(f.messageBoxes.boxes.size(), 1);
    QCOMPARE(f.messageBoxes.boxes[0].text,
             QStringLiteral("Server Error : (1) 10061Connection refused"));
    QCOMPARE(f.ConnBot.caption(), QStringLiteral("接　続"));
}

// A disk of 64 KiB of its own (a tmpfs in a mount namespace that vanishes
// with the shell), all but two pages taken: the writer's lines run out of
// room in the middle of one. Then room is made, and another writer goes on.
void FileEventLogTest::lineCutShortByAFullDiskIsTakenBack() {
    if (::geteuid() != 0 || QStandardPaths::findExecutable(QStringLiteral("unshare")).isEmpty())
        QSKIP("a small disk of its own needs root and unshare");
    const QString folder = m_dir->filePath(QStringLiteral("small"));
    const QString copy = m_dir->filePath(QStringLiteral("korvex.log"));
    QVERIFY(QDir().mkpath(folder));
    QProcess shell;
    shell.start(QStringLiteral("unshare"),
                {"--mount", "--propagation", "private", "--", "/bin/sh", "-c",
                 "mount -t tmpfs -o size=64k korvex-full \"$1\" || exit 9; "
                 "dd if=/dev/zero of=\"$1/filler\" bs=4096 count=14 2>/dev/null; "
                 "\"$2\" \"$1/korvex.log\" 200 first || exit 1; "
                 "rm \"$1/filler\"; "
                 "\"$2\" \"$1/korvex.log\" 10 after || exit 1; "
                 "cp \"$1/korvex.log\" \"$3\"",
                 "sh", folder, kWriter, copy});
    QVERIFY2(shell.waitForFinished(kWaitMs), "the writers did not finish");
    if (shell.exitCode() == 9) QSKIP("no tmpfs mount possible here (needs CAP_SYS_ADMIN)");
    QCOMPARE(shell.exitCode(), 0);
    const QString said = QString::fromLocal8Bit(shell.readAllStandardError());
    QVERIFY2(said.contains(QStringLiteral("No space left on device")), qPrintable(said));

    const QStringList lines = linesOf(copy);
    qsizetype first = 0;
    while (first < lines.size() && lines[first] == writerLine(QStringLiteral("first"), int(first)))
        ++first;
    qInfo("%lld of 200 lines fitted", static_cast<long long>(first));
    QVERIFY2(first > 0 && first < 200, qPrintable(QString::number(first)));
    QStringList after;
    for (int n = 0; n < 10; ++n) after << writerLine(QStringLiteral("after"), n);
    // Every line whole: the one the disk cut is gone, not glued to the next.
    QCOMPARE(lines.mid(first), after);
    QVERIFY(readFile(copy).endsWith('\n'));
}

// Another copy stopped (a debugger, SIGSTOP) while it holds the lock: the
// first line waits its while, the lines after it go out at once for a while,
// and once the lock is free again it is taken as before.
void FileEventLogTest::lockHeldByAStoppedCopyIsWaitedForOnceInAWhile() {
    const QString path = m_dir->filePath(QStringLiteral("state/korvex.log"));
    qint64 now = 1000;
    int slept = 0;
    FileEventLog log(path, FileEventLog::kMaxBytes, FileEventLog::kKeptFiles,
                     {.sleep =
                          [&](int ms) {
                              slept += ms;
                              now += ms;
                          },
                      .monotonicMs = [&] { return now; }});
    log.record(QStringLiteral("line 0"));  // makes the folder and the lock file
    QCOMPARE(slept, 0);

    const QByteArray lockFile = QFile::encodeName(path) + ".lock";
    const int held = ::open(lockFile.constData(), O_RDWR | O_CLOEXEC);
    QVERIFY(held >= 0);
    QCOMPARE(::flock(held, LOCK_EX | LOCK_NB), 0);
    const auto record = [&](int from, int to) {
        for (int n = from; n < to; ++n) {
            log.record(QStringLiteral("line %1").arg(n));
            now += 100;
        }
    };
    record(1, 21);
    QCOMPARE(slept, FileEventLog::kLockWaitMs);  // once, not for each of twenty
    // The while over, one more wait, then none again.
    now += FileEventLog::kUnlockedMs;
    record(21, 31);
    QCOMPARE(slept, 2 * FileEventLog::kLockWaitMs);

    // Let go: the next line takes the lock, and a holder after that is
    // waited for again.
    QCOMPARE(::flock(held, LOCK_UN), 0);
    record(31, 32);
    QCOMPARE(slept, 2 * FileEventLog::kLockWaitMs);
    QCOMPARE(::flock(held, LOCK_EX | LOCK_NB), 0);
    record(32, 33);
    QCOMPARE(slept, 3 * FileEventLog::kLockWaitMs);
    ::close(held);

    QStringList expected;
    for (int n = 0; n < 33; ++n) expected << QStringLiteral("line %1").arg(n);
    QCOMPARE(linesOf(path), expected);
}

QTEST_GUILESS_MAIN(FileEventLogTest)
#include "test_file_event_log.moc"
