#include <QtTest>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QFontInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>

#include "shared/version.h"
#include "support/fake_controls.h"
#include "ui/exact_text_edit.h"
#include "ui/line_widget.h"
#include "ui/main_window.h"
#include "ui/ver_form_window.h"

using namespace korvex;

namespace {

// The text a control shows: a label's or button's caption, a box's text, a
// check box's value as "0" or "1".
QString shownText(const QWidget* w) {
    if (auto* label = qobject_cast<const QLabel*>(w)) return label->text();
    if (auto* edit = qobject_cast<const QLineEdit*>(w)) return edit->text();
    if (auto* plain = qobject_cast<const QPlainTextEdit*>(w)) return plain->toPlainText();
    if (auto* button = qobject_cast<const QPushButton*>(w)) return button->text();
    if (auto* box = qobject_cast<const QCheckBox*>(w)) return box->isChecked() ? "1" : "0";
    return QString();
}

QRect px(int left, int top, int width, int height) {
    return QRect(left / 15, top / 15, width / 15, height / 15);
}

}  // namespace

class MainWindowLayoutTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void controlStandsAtItsPlaceWithItsCaption_data();
    void controlStandsAtItsPlaceWithItsCaption();
    void lineRunsBetweenItsEndsInItsColour_data();
    void lineRunsBetweenItsEndsInItsColour();
    void alarmSwitchIsDrawnWhole_data();
    void alarmSwitchIsDrawnWhole();
    void tlsCaptionShowsWholeBetweenThePortAndTheSeries();
    void mainWindowHasClientAreaTitleIconAndNoMaximizeBox();
    void borderShrinksAndGrowsTheWindowWithoutLayingOut_data();
    void borderShrinksAndGrowsTheWindowWithoutLayingOut();
    void controlsStartWithTheirLayoutProperties();
    void menusCarryTheirCaptionsAndStartStates();
    void fontsAreAskedForByNameAndFoundThroughTheStandIn();
    void aboutBoxShowsVersionAndHasNoControlBox();
    void aboutBoxOkEnablesMainWindowAndUnloads();
    void controlIsFoundByItsNameAsWhatItIs_data();
    void controlIsFoundByItsNameAsWhatItIs();
    void aboutBoxControlsAreFoundByTheirNames();
    void unknownNameOrOtherKindEndsTheProgramNamingIt_data();
    void unknownNameOrOtherKindEndsTheProgramNamingIt();

private:
    std::unique_ptr<MainWindow> m_main;
    std::unique_ptr<test::FakeWindow> m_mainFake;
    QPointer<VerFormWindow> m_ver;
};

// Each test has windows of its own, just built: none sees what another did.
void MainWindowLayoutTest::init() {
    m_main = std::make_unique<MainWindow>();
    m_main->show();
    m_mainFake = std::make_unique<test::FakeWindow>();
    m_ver = VerFormWindow::load(*m_mainFake, kAppVersion);
    m_ver->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_main.get()));
}

void MainWindowLayoutTest::cleanup() {
    delete m_ver;
    m_main.reset();
    m_mainFake.reset();
}

void MainWindowLayoutTest::controlStandsAtItsPlaceWithItsCaption_data() {
    QTest::addColumn<QString>("window");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QRect>("rect");  // pixels from the twips of the layout
    // A caption that its box stands over: it may stand a little left of its
    // place, so that the whole text shows before the box.
    QTest::addColumn<QString>("before");

    auto row = [](const char* window, const char* name, const QString& caption, QRect rect,
                  const char* before = "") {
        QTest::addRow("%s.%s", window, name) << window << name << caption << rect << before;
    };
    row("main", "Image1", "", px(120, 60, 1440, 1395));
    row("main", "Label14", "Web サーバ監視プログラム", px(2040, 240, 2235, 255));
    row("main", "Label4_1", "Web Checker", px(1860, 480, 2655, 375));
    row("main", "Label3", "© Halvorn 無断複製禁止", px(2280, 1200, 1815, 255));
    row("main", "hostNameLabel", "Server", px(285, 1650, 675, 255));
    row("main", "hostName", "www", px(1140, 1620, 3375, 270));
    row("main", "Label5", "URL", px(300, 1965, 615, 255));
    row("main", "checkURL", "/index.html", px(1140, 1920, 3375, 270));
    row("main", "hostPortLabel", "Port No", px(300, 2250, 675, 255));
    row("main", "hostPort", "80", px(1140, 2220, 615, 270));
    row("main", "tlsLabel", "", px(1755, 2265, 255, 195));
    row("main", "Label1", "定期監視", px(2010, 2250, 735, 255));
    row("main", "AutoCheck", "0", px(2820, 2220, 255, 255));
    row("main", "Label6", "時間", px(3180, 2265, 495, 255));
    row("main", "checkTime", "60", px(3660, 2220, 375, 270));
    row("main", "Label7", "分毎", px(4125, 2265, 495, 255));
    row("main", "Label11", "自動送信", px(300, 2580, 855, 255), "AutoSend");
    row("main", "AutoSend", "1", px(1140, 2580, 195, 195));
    row("main", "Label15", "Beep", px(1560, 2580, 555, 195), "Beep_Check");
    row("main", "Beep_Check", "1", px(1980, 2580, 195, 195));
    row("main", "Label13", "PopUp", px(2340, 2580, 555, 195), "Pop_Check");
    row("main", "Pop_Check", "1", px(2880, 2580, 195, 195));
    row("main", "Label12", "Mail", px(3240, 2580, 435, 195), "Mail_Check");
    row("main", "Mail_Check", "0", px(3600, 2580, 195, 195));
    row("main", "Label8", "Com", px(3900, 2580, 435, 195), "Com_Check");
    row("main", "Com_Check", "0", px(4320, 2580, 195, 195));
    row("main", "Label2", "状　況", px(300, 3060, 735, 255));
    row("main", "socketMon", "ソケットの状況を表示します。", px(1140, 3060, 3375, 255));
    row("main", "Label9_0", "エラー", px(300, 3300, 735, 255));
    row("main", "ErrMsgWin", "", px(1140, 3300, 3375, 255));
    row("main", "Label9_1", "送受信モニタ", px(300, 3540, 1215, 255));
    row("main", "monitorWin", "", px(300, 3780, 4215, 975));
    row("main", "Label10", "手動コマンド（接続中のみ有効）", px(300, 4800, 2475, 255));
    row("main", "sendLine", "", px(300, 5040, 4215, 270));
    row("main", "optionBot", "詳細設定", px(300, 5520, 1095, 375));
    row("main", "EndBot", "終　了", px(2160, 5520, 1095, 375));
    row("main", "ConnBot", "接　続", px(3420, 5520, 1095, 375));

    row("ver", "Image1", "", px(120, 60, 1440, 1395));
    row("ver", "Label14", "Web サーバ監視プログラム", px(1920, 180, 2235, 255));
    row("ver", "Label4_1", "Web Checker", px(1800, 420, 2775, 375));
    row("ver", "Label8", "Ver " + kAppVersion, px(2400, 840, 1095, 285));
    row("ver", "Label3", "© Halvorn 無断複製禁止", px(2100, 1320, 1815, 255));
    row("ver", "OK_Bot", "Ｏ　Ｋ", px(1800, 1680, 1095, 375));
}

void MainWindowLayoutTest::controlStandsAtItsPlaceWithItsCaption() {
    QFETCH(QString, window);
    QFETCH(QString, name);
    QFETCH(QString, caption);
    QFETCH(QRect, rect);
    QFETCH(QString, before);

    // Positions count from the client area: inside the menu bar on the main
    // window, the whole box on the About box.
    QWidget* client = window == "main" ? m_main->centralWidget() : m_ver.data();
    QVERIFY(client);
    auto* w = client->findChild<QWidget*>(name);
    QVERIFY2(w, qPrintable("no control named " + name));
    QCOMPARE(w->parentWidget(), client);
    if (before.isEmpty()) {
        QCOMPARE(w->geometry(), rect);
    } else {
        auto* box = client->findChild<QWidget*>(before);
        QVERIFY(box);
        QCOMPARE(w->y(), rect.y());
        QCOMPARE(w->height(), rect.height());
        QVERIFY2(w->x() <= rect.x() && w->x() >= rect.x() - 8,
                 qPrintable(QStringLiteral("at x %1").arg(w->x())));
        const int textWidth = w->fontMetrics().horizontalAdvance(caption);
        QVERIFY2(w->width() >= rect.width() && w->width() >= textWidth,
                 qPrintable(QStringLiteral("the label cuts its %1 px caption at %2 px")
                                .arg(textWidth)
                                .arg(w->width())));
        const int textRight = w->x() + textWidth;
        QVERIFY2(textRight < box->x(),
                 qPrintable(QStringLiteral("the caption runs to x %1, under its box at %2")
                                .arg(textRight)
                                .arg(box->x())));
    }
    QCOMPARE(shownText(w), caption);
    QVERIFY2(w->isVisible(), "the control is hidden");
}

void MainWindowLayoutTest::lineRunsBetweenItsEndsInItsColour_data() {
    QTest::addColumn<QString>("window");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QLine>("ends");  // pixels
    QTest::addColumn<int>("width");
    QTest::addColumn<QColor>("color");
    const QColor dark(128, 128, 128);
    const QColor light(192, 192, 192);
    QTest::newRow("main.Line1_1") << "main"
                                  << "Line1_1" << QLine(12, 104, 308, 104) << 2 << dark;
    QTest::newRow("main.Line2_0") << "main"
                                  << "Line2_0" << QLine(96, 168, 308, 168) << 1 << light;
    QTest::newRow("main.Line2_1") << "main"
                                  << "Line2_1" << QLine(308, 168, 308, 188) << 1 << light;
    QTest::newRow("main.Line2_2") << "main"
                                  << "Line2_2" << QLine(96, 188, 308, 188) << 1 << light;
    QTest::newRow("main.Line2_3") << "main"
                                  << "Line2_3" << QLine(96, 168, 96, 188) << 1 << light;
    QTest::newRow("main.Line1_0") << "main"
                                  << "Line1_0" << QLine(12, 196, 308, 196) << 2 << dark;
    QTest::newRow("main.Line1_2") << "main"
                                  << "Line1_2" << QLine(12, 360, 308, 360) << 2 << dark;
    QTest::newRow("ver.Line1_2") << "ver"
                                 << "Line1_2" << QLine(4, 104, 300, 104) << 2 << dark;
}

void MainWindowLayoutTest::lineRunsBetweenItsEndsInItsColour() {
    QFETCH(QString, window);
    QFETCH(QString, name);
    QFETCH(QLine, ends);
    QFETCH(int, width);
    QFETCH(QColor, color);

    QWidget* client = window == "main" ? m_main->centralWidget() : m_ver.data();
    auto* line = client->findChild<LineWidget*>(name);
    QVERIFY2(line, qPrintable("no line named " + name));
    QCOMPARE(line->color(), color);
    const QRect g = line->geometry();
    QVERIFY2(g.contains(ends.p1()) && g.contains(ends.p2()), "the line misses one of its ends");
    const bool horizontal = ends.y1() == ends.y2();
    QCOMPARE(horizontal ? g.height() : g.width(), width);
    QCOMPARE(horizontal ? g.width() : g.height(), (horizontal ? ends.dx() : ends.dy()) + 1);
    // Drawn, not just placed: the middle pixel of the line shows its colour.
    const QImage image = client->grab().toImage();
    QCOMPARE(image.pixelColor(g.center()), color);
}

void MainWindowLayoutTest::alarmSwitchIsDrawnWhole_data() {
    QTest::addColumn<QString>("name");
    for (const char* name : {"AutoSend", "Beep_Check", "Pop_Check", "Mail_Check", "Com_Check"})
        QTest::newRow(name) << name;
}

void MainWindowLayoutTest::alarmSwitchIsDrawnWhole() {
    QFETCH(QString, name);
    auto* box = m_main->centralWidget()->findChild<QCheckBox*>(name);
    QVERIFY(box);
    QCOMPARE(box->size(), QSize(13, 13));
    // Its frame runs round all four sides in one colour, darker than the
    // white inside: a cut box shows the inside at its right and bottom.
    const QImage image = box->grab().toImage();
    const QColor left = image.pixelColor(0, 6);
    QVERIFY2(left.lightness() < 230, qPrintable(left.name()));
    QCOMPARE(image.pixelColor(6, 0), left);
    QCOMPARE(image.pixelColor(12, 6), left);
    QCOMPARE(image.pixelColor(6, 12), left);
}

void MainWindowLayoutTest::tlsCaptionShowsWholeBetweenThePortAndTheSeries() {
    QWidget* c = m_main->centralWidget();
    m_main->label(u"tlsLabel").setCaption(QStringLiteral("TLS"));
    auto* label = c->findChild<QLabel*>("tlsLabel");
    QVERIFY(label);
    const int textWidth = label->fontMetrics().horizontalAdvance(QStringLiteral("TLS"));
    QVERIFY2(
        textWidth <= label->width(),
        qPrintable(QStringLiteral("%1 px in a label of %2").arg(textWidth).arg(label->width())));
    QVERIFY(label->x() > c->findChild<QWidget*>("hostPort")->geometry().right());
    QVERIFY(label->geometry().right() < c->findChild<QWidget*>("Label1")->x());
    // Drawn: some pixel of the caption is darker than the background.
    const QImage image = label->grab().toImage();
    bool drawn = false;
    for (int y = 0; y < image.height() && !drawn; ++y)
        for (int x = 0; x < image.width() && !drawn; ++x)
            drawn = image.pixelColor(x, y).lightness() < 100;
    QVERIFY(drawn);
}

void MainWindowLayoutTest::mainWindowHasClientAreaTitleIconAndNoMaximizeBox() {
    QCOMPARE(m_main->objectName(), QStringLiteral("main_form"));
    QCOMPARE(m_main->windowTitle(), QStringLiteral("Korvex Web Checker"));
    QCOMPARE(m_main->centralWidget()->size(), QSize(321, 399));
    QCOMPARE(m_main->centralWidget()->y(), m_main->menuBar()->height());
    QVERIFY(!m_main->windowIcon().isNull());
    const Qt::WindowFlags flags = m_main->windowFlags();
    QVERIFY(!(flags & Qt::WindowMaximizeButtonHint));
    QVERIFY(flags & Qt::WindowMinimizeButtonHint);
    QVERIFY(flags & Qt::WindowCloseButtonHint);
    const QColor grey(224, 224, 224);
    QCOMPARE(m_main->centralWidget()->palette().color(QPalette::Window), grey);
    // The background is painted in it, below the logo's corner and the lines.
    const QImage image = m_main->centralWidget()->grab().toImage();
    QCOMPARE(image.pixelColor(3, 380), grey);
    auto* logo = m_main->centralWidget()->findChild<QLabel*>("Image1");
    QCOMPARE(logo->pixmap().deviceIndependentSize().toSize(), QSize(96, 93));
}

void MainWindowLayoutTest::borderShrinksAndGrowsTheWindowWithoutLayingOut_data() {
    QTest::addColumn<QSize>("size");
    QTest::newRow("smaller than the client area") << QSize(200, 150);
    QTest::newRow("narrower only") << QSize(120, 460);
    QTest::newRow("larger") << QSize(500, 600);
}

void MainWindowLayoutTest::borderShrinksAndGrowsTheWindowWithoutLayingOut() {
    QFETCH(QSize, size);
    MainWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QCOMPARE(window.centralWidget()->size(), QSize(321, 399));
    QWidget* c = window.centralWidget();
    const QRect connBot = c->findChild<QWidget*>("ConnBot")->geometry();
    const QRect monitor = c->findChild<QWidget*>("monitorWin")->geometry();

    window.resize(size);
    QCOMPARE(window.size(), size);
    QCOMPARE(c->findChild<QWidget*>("ConnBot")->geometry(), connBot);
    QCOMPARE(c->findChild<QWidget*>("monitorWin")->geometry(), monitor);
}

void MainWindowLayoutTest::controlsStartWithTheirLayoutProperties() {
    QWidget* c = m_main->centralWidget();
    QCOMPARE(c->findChild<QLineEdit*>("hostPort")->maxLength(), 5);
    QCOMPARE(c->findChild<QLineEdit*>("checkTime")->maxLength(), 3);
    QVERIFY(c->findChild<QLineEdit*>("hostName")->maxLength() >= 32767);
    QVERIFY(!c->findChild<QLineEdit*>("checkTime")->isEnabled());
    QVERIFY(!c->findChild<QPlainTextEdit*>("sendLine")->isEnabled());
    auto* monitor = c->findChild<QPlainTextEdit*>("monitorWin");
    QVERIFY(monitor->isEnabled());
    QVERIFY(!monitor->isReadOnly());
    QCOMPARE(monitor->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    QCOMPARE(monitor->maximumBlockCount(), 0);
    // The pane keeps the newest 16 Mi characters of an answer; the command
    // line keeps all it is given.
    auto* pane = qobject_cast<ExactTextEdit*>(monitor);
    QVERIFY2(pane, "the pane does not keep its text exactly");
    QCOMPARE(pane->capacity(), qsizetype(16 * 1024 * 1024));
    QVERIFY(!MainWindow::droppedTextNotice().isEmpty());
    auto* command = c->findChild<ExactTextEdit*>("sendLine");
    QVERIFY2(command, "the command line does not keep its text exactly");
    QCOMPARE(command->capacity(), qsizetype(0));
    for (const char* name : {"optionBot", "EndBot", "ConnBot"}) {
        auto* button = c->findChild<QPushButton*>(name);
        QVERIFY2(!button->isDefault() && !button->autoDefault(), name);
    }
    QCOMPARE(c->findChild<QLabel*>("socketMon")->palette().color(QPalette::WindowText),
             QColor(0, 0, 255));
    QCOMPARE(c->findChild<QLabel*>("ErrMsgWin")->palette().color(QPalette::WindowText),
             QColor(255, 0, 0));
    for (QLabel* label : c->findChildren<QLabel*>())
        QVERIFY2(!label->autoFillBackground(), qPrintable(label->objectName()));
}

void MainWindowLayoutTest::menusCarryTheirCaptionsAndStartStates() {
    struct Item {
        const char* menu;
        const char* menuCaption;
        const char* name;
        const char* caption;
        bool enabled;
    };
    const Item items[] = {
        {"file_menu", "ファイル(&F)", "connect_menu", "接続(&L)", true},
        {"file_menu", "ファイル(&F)", "close_menu", "切断(&D)", false},
        {"file_menu", "ファイル(&F)", "end_menu", "終了(&X)", true},
        {"option_menu", "オプション(&O)", "set_opt_menu", "詳細設定(&E)", true},
        {"help_menu", "ヘルプ(&H)", "help_ver_menu", "バージョン情報(&A)", true},
    };
    for (const Item& item : items) {
        auto* menu = m_main->menuBar()->findChild<QMenu*>(item.menu);
        QVERIFY2(menu, item.menu);
        QCOMPARE(menu->title(), QString::fromUtf8(item.menuCaption));
        QAction* action = nullptr;
        for (QAction* a : menu->actions())
            if (a->objectName() == QLatin1String(item.name)) action = a;
        QVERIFY2(action, item.name);
        QCOMPARE(action->text(), QString::fromUtf8(item.caption));
        QCOMPARE(action->isEnabled(), item.enabled);
    }
    const QList<QAction*> file = m_main->menuBar()->findChild<QMenu*>("file_menu")->actions();
    QCOMPARE(file.size(), 4);
    QVERIFY(file.at(2)->isSeparator());
    QCOMPARE(file.at(2)->objectName(), QStringLiteral("区分線1"));
    QStringList order;
    for (QAction* a : m_main->menuBar()->actions()) order << a->menu()->objectName();
    QCOMPARE(order, QStringList({"file_menu", "option_menu", "help_menu"}));
}

void MainWindowLayoutTest::fontsAreAskedForByNameAndFoundThroughTheStandIn() {
    const QString pGothic = QStringLiteral("ＭＳ Ｐゴシック");
    struct Expect {
        QWidget* client;
        const char* name;
        double points;
        bool bold;
    };
    const Expect expects[] = {
        {m_main->centralWidget(), "Label14", 9.0, false},
        {m_main->centralWidget(), "Label4_1", 20.25, true},
        {m_main->centralWidget(), "hostName", 9.0, false},
        {m_ver.data(), "Label4_1", 20.25, true},
        {m_ver.data(), "Label8", 11.25, true},
    };
    for (const Expect& e : expects) {
        auto* w = e.client->findChild<QWidget*>(e.name);
        QCOMPARE(w->font().family(), pGothic);
        QCOMPARE(w->font().pointSizeF(), e.points);
        QCOMPARE(w->font().bold(), e.bold);
        QCOMPARE(QFontInfo(w->font()).family(), QStringLiteral("IPAPGothic"));
    }
}

void MainWindowLayoutTest::aboutBoxShowsVersionAndHasNoControlBox() {
    QCOMPARE(m_ver->objectName(), QStringLiteral("Ver_Form"));
    QCOMPARE(m_ver->windowTitle(), QStringLiteral("Korvex Web Checker"));
    QCOMPARE(m_ver->size(), QSize(312, 145));
    QCOMPARE(m_ver->minimumSize(), m_ver->maximumSize());
    QVERIFY(m_ver->isWindow());
    QVERIFY(!m_ver->parentWidget());
    const Qt::WindowFlags flags = m_ver->windowFlags();
    QVERIFY(flags & Qt::CustomizeWindowHint);
    QVERIFY(!(flags & (Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                       Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint)));
    QCOMPARE(m_ver->palette().color(QPalette::Window), QColor(224, 224, 224));
}

void MainWindowLayoutTest::aboutBoxOkEnablesMainWindowAndUnloads() {
    test::FakeWindow mainWindow;
    mainWindow.setEnabled(false);
    QPointer<VerFormWindow> box = VerFormWindow::load(mainWindow, kAppVersion);
    box->form().show();
    QVERIFY(box->isVisible());
    QTest::mouseClick(box->findChild<QPushButton*>("OK_Bot"), Qt::LeftButton);
    QVERIFY(mainWindow.enabled());
    QVERIFY(!box->isVisible());
    QTRY_VERIFY_WITH_TIMEOUT(box.isNull(), 5000);
}

void MainWindowLayoutTest::controlIsFoundByItsNameAsWhatItIs_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("kind");
    for (const char* name : {"hostName", "checkURL", "hostPort", "checkTime", "monitorWin"})
        QTest::newRow(name) << name << "textBox";
    QTest::newRow("sendLine") << "sendLine"
                              << "keyTextBox";
    for (const char* name : {"socketMon", "ErrMsgWin"}) QTest::newRow(name) << name << "label";
    for (const char* name :
         {"AutoCheck", "AutoSend", "Beep_Check", "Pop_Check", "Mail_Check", "Com_Check"})
        QTest::newRow(name) << name << "checkBox";
    for (const char* name : {"optionBot", "EndBot", "ConnBot"})
        QTest::newRow(name) << name << "button";
    for (const char* name :
         {"connect_menu", "close_menu", "end_menu", "set_opt_menu", "help_ver_menu"})
        QTest::newRow(name) << name << "menuItem";
}

void MainWindowLayoutTest::controlIsFoundByItsNameAsWhatItIs() {
    QFETCH(QString, name);
    QFETCH(QString, kind);
    // What the logic does through the control shows on the widget of that
    // name, and nowhere else.
    QWidget* c = m_main->centralWidget();
    const QString mark = QStringLiteral("mark of ") + name;
    if (kind == "textBox" || kind == "keyTextBox") {
        TextBox& box = kind == "textBox" ? m_main->textBox(name) : m_main->keyTextBox(name);
        box.setText(mark);
        QCOMPARE(box.text(), mark);
        QCOMPARE(shownText(c->findChild<QWidget*>(name)), mark);
    } else if (kind == "label") {
        m_main->label(name).setCaption(mark);
        QCOMPARE(c->findChild<QLabel*>(name)->text(), mark);
    } else if (kind == "checkBox") {
        auto* widget = c->findChild<QCheckBox*>(name);
        const bool was = widget->isChecked();
        int clicks = 0;
        m_main->checkBox(name).setOnClick([&] { ++clicks; });
        m_main->checkBox(name).setValue(was ? 0 : 1);
        QCOMPARE(widget->isChecked(), !was);
        QCOMPARE(clicks, 1);
    } else if (kind == "button") {
        m_main->button(name).setCaption(mark);
        QCOMPARE(c->findChild<QPushButton*>(name)->text(), mark);
        int clicks = 0;
        m_main->button(name).setOnClick([&] { ++clicks; });
        QTest::mouseClick(c->findChild<QPushButton*>(name), Qt::LeftButton);
        QCOMPARE(clicks, 1);
    } else {
        QAction* action = m_main->menuBar()->findChild<QAction*>(name);
        QVERIFY(action);
        MenuItem& item = m_main->menuItem(name);
        item.setEnabled(!action->isEnabled());
        QCOMPARE(item.enabled(), action->isEnabled());
        int clicks = 0;
        item.setOnClick([&] { ++clicks; });
        action->setEnabled(true);
        action->trigger();
        QCOMPARE(clicks, 1);
    }
    // Only that one control changed: every other keeps its text.
    for (QWidget* other : c->findChildren<QWidget*>()) {
        if (other->objectName() != name)
            QVERIFY2(shownText(other) != mark, qPrintable(other->objectName()));
    }
    m_main->form().setEnabled(false);
    QVERIFY(!m_main->isEnabled());
}

void MainWindowLayoutTest::aboutBoxControlsAreFoundByTheirNames() {
    m_ver->label(u"Label8").setCaption(QStringLiteral("Ver 9"));
    QCOMPARE(m_ver->findChild<QLabel*>("Label8")->text(), QStringLiteral("Ver 9"));
    m_ver->button(u"OK_Bot").setCaption(QStringLiteral("OK?"));
    QCOMPARE(m_ver->findChild<QPushButton*>("OK_Bot")->text(), QStringLiteral("OK?"));
    m_ver->form().hide();
    QVERIFY(!m_ver->isVisible());
}

void MainWindowLayoutTest::unknownNameOrOtherKindEndsTheProgramNamingIt_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("message");
    QTest::newRow("unknown name") << "textBox"
                                  << "hostname"
                                  << "main_form has no control named hostname";
    QTest::newRow("a button as a text box") << "textBox"
                                            << "ConnBot"
                                            << "ConnBot of main_form is not a text box";
    QTest::newRow("a plain text box as one with key presses")
        << "keyTextBox"
        << "hostName"
        << "hostName of main_form is not a text box with key presses";
    QTest::newRow("a line as a label") << "label"
                                       << "Line1_0"
                                       << "Line1_0 of main_form is not a label";
    QTest::newRow("a label as a check box") << "checkBox"
                                            << "Label8"
                                            << "Label8 of main_form is not a check box";
    QTest::newRow("a menu item as a button") << "button"
                                             << "end_menu"
                                             << "end_menu of main_form is not a button";
    QTest::newRow("a button as a menu item") << "menuItem"
                                             << "EndBot"
                                             << "EndBot of main_form is not a menu item";
}

void MainWindowLayoutTest::unknownNameOrOtherKindEndsTheProgramNamingIt() {
    QFETCH(QString, kind);
    QFETCH(QString, name);
    QFETCH(QString, message);
    if (qEnvironmentVariableIsSet("KORVEX_LOOKUP_ENDS")) {
        // The child: this lookup is to end it.
        if (kind == "textBox") m_main->textBox(name);
        if (kind == "keyTextBox") m_main->keyTextBox(name);
        if (kind == "label") m_main->label(name);
        if (kind == "checkBox") m_main->checkBox(name);
        if (kind == "button") m_main->button(name);
        if (kind == "menuItem") m_main->menuItem(name);
        QFAIL("the lookup came back");
    }
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("KORVEX_LOOKUP_ENDS"), QStringLiteral("1"));
    // No core file and no debugger for an end that is expected.
    env.insert(QStringLiteral("QTEST_DISABLE_CORE_DUMP"), QStringLiteral("1"));
    env.insert(QStringLiteral("QTEST_DISABLE_STACK_DUMP"), QStringLiteral("1"));
    child.setProcessEnvironment(env);
    child.start(QCoreApplication::applicationFilePath(),
                {QString::fromLatin1(QTest::currentTestFunction()) + QLatin1Char(':') +
                 QString::fromLatin1(QTest::currentDataTag())});
    QVERIFY2(child.waitForFinished(60000), "the child did not end");
    const QString output =
        QString::fromUtf8(child.readAllStandardOutput() + child.readAllStandardError());
    QVERIFY2(child.exitStatus() == QProcess::CrashExit, qPrintable(output));
    QVERIFY2(output.contains(message), qPrintable(output));
}

QTEST_MAIN(MainWindowLayoutTest)
#include "test_main_window_layout.moc"
