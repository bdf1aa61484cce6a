#include <csignal>

#include <QtTest>

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>

#include "app/end_signals.h"
#include "app/program.h"
#include "support/free_port.h"

using namespace korvex;
using korvex::test::HeldPort;

namespace {

// The process's end as the program asks for it, recorded instead of done,
// with what the window showed at that moment.
class RecordedEnd : public ProcessEnd {
public:
    void endProcess() override {
        ++ends;
        if (atEnd) atEnd();
    }
    int ends = 0;
    std::function<void()> atEnd;
};

// The beeps counted, with something done at one of them.
class CountedSound : public Sound {
public:
    Played beep() override {
        ++beeps;
        if (beeps == atBeep && at) at();
        return Played::SoundServer;
    }
    int beeps = 0;
    int atBeep = 0;
    std::function<void()> at;
};

QWidget* shownTopLevel(const QString& name) {
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w->objectName() == name && w->isVisible()) return w;
    }
    return nullptr;
}

QAction* menuAction(QWidget& window, const char* name) {
    return window.findChild<QAction*>(QLatin1String(name));
}

}  // namespace

// The whole program on its real windows, offscreen: how it ends, and the
// About box from its menu.
class ProgramWindowTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void closeBoxEndsAtOnceWhereTheEndRunsItsSteps_data();
    void closeBoxEndsAtOnceWhereTheEndRunsItsSteps();
    void aboutBoxFromTheMenuShowsTheVersionAndOkGivesTheWindowBack();
    void endDuringTheBeepsComesBeforeTheNextBeep_data();
    void endDuringTheBeepsComesBeforeTheNextBeep();
};

void ProgramWindowTest::closeBoxEndsAtOnceWhereTheEndRunsItsSteps_data() {
    QTest::addColumn<QString>("via");
    QTest::addColumn<bool>("steps");
    QTest::addColumn<QString>("logged");  // the event log's last event
    QTest::newRow("the close box")
        << QStringLiteral("close box") << false << QStringLiteral("program-end how=close-box");
    QTest::newRow("終了(&X)") << QStringLiteral("end_menu") << true
                              << QStringLiteral("program-end");
    QTest::newRow("終　了") << QStringLiteral("EndBot") << true << QStringLiteral("program-end");
}

void ProgramWindowTest::closeBoxEndsAtOnceWhereTheEndRunsItsSteps() {
    QFETCH(QString, via);
    QFETCH(bool, steps);
    QFETCH(QString, logged);
    QTemporaryDir dir;
    RecordedEnd end;
    Program::Options options;
    options.registryPath = dir.filePath(QStringLiteral("registry.db"));
    options.eventLogPath = dir.filePath(QStringLiteral("state/korvex.log"));
    options.processEnd = &end;
    Program program(options);
    program.start();
    MainWindow& window = program.window();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    QString paneAtEnd;
    bool shownAtEnd = false;
    end.atEnd = [&] {
        paneAtEnd = window.textBox(u"monitorWin").text();
        shownAtEnd = window.isVisible();
    };
    if (via == QLatin1String("close box")) {
        window.close();
    } else if (via == QLatin1String("end_menu")) {
        menuAction(window, "end_menu")->trigger();
    } else {
        QTest::mouseClick(window.findChild<QPushButton*>(QStringLiteral("EndBot")), Qt::LeftButton);
    }

    QCOMPARE(end.ends, 1);
    if (steps) {
        // Hung up, the window unloaded, then the end.
        QVERIFY2(paneAtEnd.startsWith(QStringLiteral("COM")) &&
                     paneAtEnd.endsWith(QStringLiteral("をクローズします。\r\n")),
                 qPrintable(paneAtEnd));
        QVERIFY(!shownAtEnd);
    } else {
        // None of the end's steps: no hang-up line, the window still up.
        QCOMPARE(paneAtEnd, QString());
        QVERIFY(shownAtEnd);
    }
    // The start and the end, each named with this copy's process.
    QFile log(options.eventLogPath);
    QVERIFY(log.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(log.readAll()).split(u'\n', Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 2);
    const QString process = QStringLiteral(" pid=%1 ").arg(QCoreApplication::applicationPid());
    QVERIFY2(lines[0].contains(process) &&
                 lines[0].endsWith(QStringLiteral(" program-start version=0.32")),
             qPrintable(lines[0]));
    QVERIFY2(lines[1].contains(process) && lines[1].endsWith(u' ' + logged), qPrintable(lines[1]));
}

void ProgramWindowTest::aboutBoxFromTheMenuShowsTheVersionAndOkGivesTheWindowBack() {
    QTemporaryDir dir;
    Program::Options options;
    options.registryPath = dir.filePath(QStringLiteral("registry.db"));
    Program program(options);
    program.start();
    MainWindow& window = program.window();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    // Each opening loads the box afresh and shows the version of start-up.
    for (int opening = 1; opening <= 2; ++opening) {
        menuAction(window, "help_ver_menu")->trigger();
        QPointer<QWidget> box = shownTopLevel(QStringLiteral("Ver_Form"));
        QVERIFY2(box, qPrintable(QStringLiteral("no About box at opening %1").arg(opening)));
        QVERIFY(!window.isEnabled());
        QVERIFY(box->isEnabled());
        QCOMPARE(box->findChild<QLabel*>(QStringLiteral("Label8"))->text(),
                 QStringLiteral("Ver 0.32"));

        QTest::mouseClick(box->findChild<QPushButton*>(QStringLiteral("OK_Bot")), Qt::LeftButton);
        QVERIFY(window.isEnabled());
        QVERIFY(!box->isVisible());
        QTRY_VERIFY_WITH_TIMEOUT(box.isNull(), 5000);
    }
}

void ProgramWindowTest::endDuringTheBeepsComesBeforeTheNextBeep_data() {
    QTest::addColumn<int>("signal");  // 0: the close box
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGINT") << int(SIGINT);
    QTest::newRow("SIGHUP") << int(SIGHUP);
    QTest::newRow("the close box") << 0;
}

void ProgramWindowTest::endDuringTheBeepsComesBeforeTheNextBeep() {
    // The burst yields before each beep; an end asked for during it is taken
    // at the next yield, and no beep and no pop-up come after the end.
    QFETCH(int, signal);
    HeldPort refused;
    QVERIFY(refused.port() != 0);
    QTemporaryDir dir;
    RecordedEnd end;
    CountedSound sound;
    Program::Options options;
    options.registryPath = dir.filePath(QStringLiteral("registry.db"));
    options.processEnd = &end;
    options.sound = &sound;
    Program program(options);
    program.start();
    MainWindow& window = program.window();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // Unloading deletes the window.
    const QPointer<MainWindow> shown = &window;
    EndSignals signals([&program] { program.form().endProgram(); });
    QVERIFY(signals.installed());

    constexpr int kAtBeep = 100;
    int beepsAtEnd = -1;
    end.atEnd = [&] { beepsAtEnd = sound.beeps; };
    sound.atBeep = kAtBeep;
    sound.at = [&] {
        if (signal != 0) {
            ::raise(signal);
        } else {
            window.close();
        }
    };
    // The recorded end does not end the process, as the close box's would:
    // no pop-up to wait on after the burst.
    if (signal == 0) window.checkBox(u"Pop_Check").setValue(0);
    window.textBox(u"hostName").setText(QStringLiteral("127.0.0.1"));
    window.textBox(u"hostPort").setText(QString::number(refused.port()));
    QTest::mouseClick(window.findChild<QPushButton*>(QStringLiteral("ConnBot")), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(end.ends, 1, 20000);

    QCOMPARE(beepsAtEnd, kAtBeep);
    if (signal != 0) {
        // Program end's own steps ran: the burst ended with it, no pop-up.
        QCOMPARE(sound.beeps, kAtBeep);
        for (QWidget* w : QApplication::topLevelWidgets())
            QVERIFY2(!qobject_cast<QMessageBox*>(w) || !w->isVisible(), "a pop-up opened");
        QVERIFY(!shown || !shown->isVisible());
    }
}

QTEST_MAIN(ProgramWindowTest)
#include "test_program_window.moc"
