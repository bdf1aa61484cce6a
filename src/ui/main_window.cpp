#include "ui/main_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QMenu>
#include <QMenuBar>

#include "shared/colours.h"
#include "ui/accessible_names.h"
#include "ui/caption_fit.h"
#include "ui/exact_text_edit.h"
#include "ui/widget_menu_item.h"
#include "ui/widget_window.h"
#include "ui/window_look.h"

namespace korvex {

namespace {

using K = ControlKind;

constexpr Rgb kDarkGrey = makeRgb(128, 128, 128);
constexpr Rgb kLightGrey = makeRgb(192, 192, 192);
constexpr Rgb kTlsGreen = makeRgb(0, 128, 0);

// From top to bottom; a line's place is its two ends.
const LayoutRow kLayout[] = {
    {"Image1", K::picture, "", 120, 60, 1440, 1395},
    {"Label14", K::label, "Web サーバ監視プログラム", 2040, 240, 2235, 255},
    {"Label4_1", K::label, "Web Checker", 1860, 480, 2655, 375, {.points = 20.25, .bold = true}},
    {"Label3", K::label, "© Halvorn 無断複製禁止", 2280, 1200, 1815, 255},
    {"Line1_1", K::line, "", 180, 1560, 4620, 1560, {.color = kDarkGrey, .lineWidth = 2}},
    {"hostNameLabel", K::label, "Server", 285, 1650, 675, 255},
    {"hostName", K::textBox, "www", 1140, 1620, 3375, 270},
    {"Label5", K::label, "URL", 300, 1965, 615, 255},
    {"checkURL", K::textBox, "/index.html", 1140, 1920, 3375, 270},
    {"hostPortLabel", K::label, "Port No", 300, 2250, 675, 255},
    {"hostPort", K::textBox, "80", 1140, 2220, 615, 270, {.maxLength = 5}},
    // Between the port and 定期監視: "TLS" while the check is one over TLS,
    // in green, apart from the captions around it.
    {"tlsLabel",
     K::label,
     "",
     1755,
     2265,
     255,
     195,
     {.points = 7, .bold = true, .color = kTlsGreen, .centered = true}},
    {"Label1", K::label, "定期監視", 2010, 2250, 735, 255},
    {"AutoCheck", K::checkBox, "", 2820, 2220, 255, 255},
    {"Label6", K::label, "時間", 3180, 2265, 495, 255},
    {"checkTime", K::textBox, "60", 3660, 2220, 375, 270, {.maxLength = 3, .disabled = true}},
    {"Label7", K::label, "分毎", 4125, 2265, 495, 255},
    {"Label11", K::label, "自動送信", 300, 2580, 855, 255, {.before = "AutoSend"}},
    {"AutoSend", K::checkBox, "", 1140, 2580, 195, 195, {.checked = true}},
    {"Label15", K::label, "Beep", 1560, 2580, 555, 195, {.before = "Beep_Check"}},
    {"Beep_Check", K::checkBox, "", 1980, 2580, 195, 195, {.checked = true}},
    {"Label13", K::label, "PopUp", 2340, 2580, 555, 195, {.before = "Pop_Check"}},
    {"Pop_Check", K::checkBox, "", 2880, 2580, 195, 195, {.checked = true}},
    {"Label12", K::label, "Mail", 3240, 2580, 435, 195, {.before = "Mail_Check"}},
    {"Mail_Check", K::checkBox, "", 3600, 2580, 195, 195},
    {"Label8", K::label, "Com", 3900, 2580, 435, 195, {.before = "Com_Check"}},
    {"Com_Check", K::checkBox, "", 4320, 2580, 195, 195},
    // The frame around the four alarm switches: top, right, bottom, left.
    {"Line2_0", K::line, "", 1440, 2520, 4620, 2520, {.color = kLightGrey}},
    {"Line2_1", K::line, "", 4620, 2520, 4620, 2820, {.color = kLightGrey}},
    {"Line2_2", K::line, "", 1440, 2820, 4620, 2820, {.color = kLightGrey}},
    {"Line2_3", K::line, "", 1440, 2520, 1440, 2820, {.color = kLightGrey}},
    {"Line1_0", K::line, "", 180, 2940, 4620, 2940, {.color = kDarkGrey, .lineWidth = 2}},
    {"Label2", K::label, "状　況", 300, 3060, 735, 255},
    {"socketMon",
     K::label,
     "ソケットの状況を表示します。",
     1140,
     3060,
     3375,
     255,
     {.color = kBlue}},
    {"Label9_0", K::label, "エラー", 300, 3300, 735, 255},
    {"ErrMsgWin", K::label, "", 1140, 3300, 3375, 255, {.color = kRed}},
    {"Label9_1", K::label, "送受信モニタ", 300, 3540, 1215, 255},
    {"monitorWin", K::multiLineBox, "", 300, 3780, 4215, 975, {.scrollBar = true}},
    {"Label10", K::label, "手動コマンド（接続中のみ有効）", 300, 4800, 2475, 255},
    {"sendLine", K::multiLineBox, "", 300, 5040, 4215, 270, {.disabled = true}},
    {"Line1_2", K::line, "", 180, 5400, 4620, 5400, {.color = kDarkGrey, .lineWidth = 2}},
    {"optionBot", K::button, "詳細設定", 300, 5520, 1095, 375},
    {"EndBot", K::button, "終　了", 2160, 5520, 1095, 375},
    {"ConnBot", K::button, "接　続", 3420, 5520, 1095, 375},
};

// The menu bar: each menu, then its items.
enum class MenuKind { menu, item, separator };
struct MenuRow {
    const char* name;
    MenuKind kind;
    const char* caption;
    bool enabled = true;
    bool checkable = false;  // a switch with a check mark
};

const MenuRow kMenuBar[] = {
    {"file_menu", MenuKind::menu, "ファイル(&F)"},
    {"connect_menu", MenuKind::item, "接続(&L)"},
    {"close_menu", MenuKind::item, "切断(&D)", false},
    {"区分線1", MenuKind::separator, "-"},
    {"end_menu", MenuKind::item, "終了(&X)"},
    {"option_menu", MenuKind::menu, "オプション(&O)"},
    {"set_opt_menu", MenuKind::item, "詳細設定(&E)"},
    {"autostart_menu", MenuKind::item, "ログイン時に起動", true, true},
    {"help_menu", MenuKind::menu, "ヘルプ(&H)"},
    {"help_ver_menu", MenuKind::item, "バージョン情報(&A)"},
};

// The size inside the menu bar.
QSize clientSize() {
    return twipsRect(0, 0, 4815, 5985).size();
}

// The pane keeps the newest 16 Mi characters, 16 MB of an ASCII answer: an
// answer without end must not take all memory with it.
constexpr qsizetype kMonitorCapacity = 16 * 1024 * 1024;

// The client area opens at the layout's size, and the border may take the
// window to any other: the controls stand where the layout puts them, so a
// larger window only shows more of the grey and a smaller one part of them.
class ClientArea : public QWidget {
public:
    using QWidget::QWidget;
    QSize sizeHint() const override { return clientSize(); }
};

}  // namespace

QString MainWindow::droppedTextNotice() {
    return QStringLiteral("（表示できる量を超えたため、古い受信内容を消去しました）");
}

MainWindow::MainWindow(QWidget* parent) : QMainWindow(parent) {
    applyFormLook(this, QStringLiteral("main_form"), QStringLiteral("Korvex Web Checker"),
                  formBackground());
    // A title bar with the system menu, minimize and close, but no maximize box.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint);
    m_window = new WidgetWindow(this);

    buildMenus();

    auto* client = new ClientArea(this);
    client->setObjectName(QStringLiteral("client_area"));
    client->setAutoFillBackground(true);
    client->resize(clientSize());
    setCentralWidget(client);
    // A pasted host or path is kept whole: cut at the toolkit's 32767 the
    // check would go to another place than the one pasted.
    m_controls.place(client, kLayout,
                     {.boxTextToFrame = true,
                      .unlimitedBoxes = true,
                      .checkBoxStyle = fittedCheckBoxStyle(this)});

    auto* pane = static_cast<ExactTextEdit*>(m_controls.widget(u"monitorWin"));
    // The log only grows until the next check empties it; an undo record
    // of every answer would hold it all a second time.
    pane->setUndoRedoEnabled(false);
    pane->setCapacity(kMonitorCapacity, droppedTextNotice());
    condenseCaptionsToFit(this);
    describeControlsByName(this);

    // Opens at the client area's size: without a minimum size Qt would cut
    // a new window to two thirds of a small screen.
    resize(sizeHint());
}

void MainWindow::buildMenus() {
    QMenuBar* bar = menuBar();
    bar->setObjectName(QStringLiteral("menu_bar"));
    QMenu* menu = nullptr;
    for (const MenuRow& row : kMenuBar) {
        const QString name = QString::fromUtf8(row.name);
        const QString caption = QString::fromUtf8(row.caption);
        switch (row.kind) {
            case MenuKind::menu:
                menu = bar->addMenu(caption);
                menu->setObjectName(name);
                break;
            case MenuKind::separator:
                menu->addSeparator()->setObjectName(name);
                break;
            case MenuKind::item: {
                QAction* action = menu->addAction(caption);
                action->setObjectName(name);
                action->setMenuRole(QAction::NoRole);
                action->setEnabled(row.enabled);
                action->setCheckable(row.checkable);
                m_controls.add(name, nullptr, new WidgetMenuItem(action));
                break;
            }
        }
    }
}

Window& MainWindow::form() {
    return *m_window;
}

void MainWindow::setOnCloseBox(std::function<void()> end) {
    m_onCloseBox = std::move(end);
}

void MainWindow::closeEvent(QCloseEvent* event) {
    // The close box ends the program without the end button's steps, even
    // while the About box or the settings dialog is still open.
    event->accept();
    pressCloseBox();
}

void MainWindow::pressCloseBox() {
    if (m_onCloseBox) {
        m_onCloseBox();
        return;
    }
    QCoreApplication::quit();
}

}  // namespace korvex
