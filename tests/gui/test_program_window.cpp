#include <QtTest>

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>

#include "app/program.h"

using namespace korvex;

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
};

void ProgramWindowTest::closeBoxEndsAtOnceWhereTheEndRunsItsSteps_data() {
    QTest::addColumn<QString>("via");
    QTest::addColumn<bool>("steps");
    QTest::newRow("the close box") << QStringLiteral("close box") << false;
    QTest::newRow("終了(&X)") << QStringLiteral("end_menu") << true;
    QTest::newRow("終　了") << QStringLiteral("EndBot") << true;
}

void ProgramWindowTest::closeBoxEndsAtOnceWhereTheEndRunsItsSteps() {
    QFETCH(QString, via);
    QFETCH(bool, steps);
    QTemporaryDir dir;
    RecordedEnd end;
    Program::Options options;
    options.registryPath = dir.filePath(QStringLiteral("registry.db"));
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

QTEST_MAIN(ProgramWindowTest)
#include "test_program_window.moc"
