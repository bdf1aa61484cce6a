#include "ui/main_window.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>

#include "ui/accessible_names.h"
#include "ui/caption_fit.h"
#include "ui/exact_text_edit.h"
#include "ui/line_widget.h"
#include "ui/widget_button.h"
#include "ui/widget_check_box.h"
#include "ui/widget_label.h"
#include "ui/widget_menu_item.h"
#include "ui/widget_multi_line_box.h"
#include "ui/widget_text_box.h"
#include "ui/widget_window.h"
#include "ui/window_look.h"

namespace korvex {

namespace {

const QColor kDarkGrey(128, 128, 128);
const QColor kLightGrey(192, 192, 192);
constexpr Rgb kBlue = MakeRgb(0, 0, 255);
constexpr Rgb kRed = MakeRgb(255, 0, 0);

// The pane keeps the newest 16 Mi characters, 16 MB of an ASCII answer: an
// answer without end must not take all memory with it.
constexpr qsizetype kMonitorCapacity = 16 * 1024 * 1024;

// The substitute font sets Latin captions wider than the original one did,
// and each caption's box stands over the end of its label: a caption that
// would run under its box moves left until it shows whole, and a label too
// narrow for it grows. The box stays.
void KeepCaptionBefore(QLabel* label, const QWidget* box) {
    constexpr int kGap = 2;
    const int needed = label->fontMetrics().horizontalAdvance(label->text());
    const int left = qMin(label->x(), box->x() - kGap - needed);
    label->setGeometry(left, label->y(), qMax(label->width(), needed), label->height());
}

// The client area opens at the layout's size, and the border may take the
// window to any other: the controls stand where the layout puts them, so a
// larger window only shows more of the grey and a smaller one part of them.
class ClientArea : public QWidget {
public:
    using QWidget::QWidget;
    QSize sizeHint() const override { return MainWindow::ClientSize(); }
};

}  // namespace

QString MainWindow::DroppedTextNotice() {
    return QStringLiteral("（表示できる量を超えたため、古い受信内容を消去しました）");
}

qsizetype MainWindow::MonitorCapacity() {
    return kMonitorCapacity;
}

QSize MainWindow::ClientSize() {
    return TwipsRect(0, 0, 4815, 5985).size();
}

MainWindow::MainWindow(QWidget* parent) : QMainWindow(parent) {
    setObjectName(QStringLiteral("main_form"));
    setWindowTitle(QStringLiteral("Korvex Web Checker"));
    setWindowIcon(ProgramIcon());
    // A title bar with the system menu, minimize and close, but no maximize box.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint);
    setFont(FormFont());
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, FormBackground());
    setPalette(palette);
    setAutoFillBackground(true);
    m_window = new WidgetWindow(this);

    BuildMenus();

    m_client = new ClientArea(this);
    m_client->setObjectName(QStringLiteral("client_area"));
    m_client->setAutoFillBackground(true);
    m_client->resize(ClientSize());
    setCentralWidget(m_client);

    auto* image = new QLabel(m_client);
    image->setObjectName(QStringLiteral("Image1"));
    image->setGeometry(TwipsRect(120, 60, 1440, 1395));
    image->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    image->setPixmap(LogoPicture().pixmap(QSize(kLogoWidth, kLogoHeight)));

    AddLabel("Label14", QStringLiteral("Web サーバ監視プログラム"),
             TwipsRect(2040, 240, 2235, 255));
    QLabel* title =
        AddLabel("Label4_1", QStringLiteral("Web Checker"), TwipsRect(1860, 480, 2655, 375));
    title->setFont(PGothicFont(20.25, true));
    AddLabel("Label3", QStringLiteral("© Halvorn 無断複製禁止"), TwipsRect(2280, 1200, 1815, 255));
    new LineWidget(m_client, QStringLiteral("Line1_1"), kDarkGrey, 180, 1560, 4620, 1560, 2);

    AddLabel("hostNameLabel", QStringLiteral("Server"), TwipsRect(285, 1650, 675, 255));
    QLineEdit* hostName =
        AddLineEdit("hostName", QStringLiteral("www"), TwipsRect(1140, 1620, 3375, 270), 0);
    AddLabel("Label5", QStringLiteral("URL"), TwipsRect(300, 1965, 615, 255));
    QLineEdit* checkURL =
        AddLineEdit("checkURL", QStringLiteral("/index.html"), TwipsRect(1140, 1920, 3375, 270), 0);
    AddLabel("hostPortLabel", QStringLiteral("Port No"), TwipsRect(300, 2250, 675, 255));
    QLineEdit* hostPort =
        AddLineEdit("hostPort", QStringLiteral("80"), TwipsRect(1140, 2220, 615, 270), 5);
    AddLabel("Label1", QStringLiteral("定期監視"), TwipsRect(2010, 2250, 735, 255));
    QCheckBox* autoCheck = AddCheckBox("AutoCheck", false, TwipsRect(2820, 2220, 255, 255));
    AddLabel("Label6", QStringLiteral("時間"), TwipsRect(3180, 2265, 495, 255));
    QLineEdit* checkTime =
        AddLineEdit("checkTime", QStringLiteral("60"), TwipsRect(3660, 2220, 375, 270), 3);
    checkTime->setEnabled(false);
    AddLabel("Label7", QStringLiteral("分毎"), TwipsRect(4125, 2265, 495, 255));

    QLabel* autoSendLabel =
        AddLabel("Label11", QStringLiteral("自動送信"), TwipsRect(300, 2580, 855, 255));
    QCheckBox* autoSend = AddCheckBox("AutoSend", true, TwipsRect(1140, 2580, 195, 195));
    QLabel* beepLabel =
        AddLabel("Label15", QStringLiteral("Beep"), TwipsRect(1560, 2580, 555, 195));
    QCheckBox* beep = AddCheckBox("Beep_Check", true, TwipsRect(1980, 2580, 195, 195));
    QLabel* popLabel =
        AddLabel("Label13", QStringLiteral("PopUp"), TwipsRect(2340, 2580, 555, 195));
    QCheckBox* pop = AddCheckBox("Pop_Check", true, TwipsRect(2880, 2580, 195, 195));
    QLabel* mailLabel =
        AddLabel("Label12", QStringLiteral("Mail"), TwipsRect(3240, 2580, 435, 195));
    QCheckBox* mail = AddCheckBox("Mail_Check", false, TwipsRect(3600, 2580, 195, 195));
    QLabel* comLabel = AddLabel("Label8", QStringLiteral("Com"), TwipsRect(3900, 2580, 435, 195));
    QCheckBox* com = AddCheckBox("Com_Check", false, TwipsRect(4320, 2580, 195, 195));
    KeepCaptionBefore(autoSendLabel, autoSend);
    KeepCaptionBefore(beepLabel, beep);
    KeepCaptionBefore(popLabel, pop);
    KeepCaptionBefore(mailLabel, mail);
    KeepCaptionBefore(comLabel, com);
    // The frame around the four alarm switches: top, right, bottom, left.
    new LineWidget(m_client, QStringLiteral("Line2_0"), kLightGrey, 1440, 2520, 4620, 2520, 1);
    new LineWidget(m_client, QStringLiteral("Line2_1"), kLightGrey, 4620, 2520, 4620, 2820, 1);
    new LineWidget(m_client, QStringLiteral("Line2_2"), kLightGrey, 1440, 2820, 4620, 2820, 1);
    new LineWidget(m_client, QStringLiteral("Line2_3"), kLightGrey, 1440, 2520, 1440, 2820, 1);
    new LineWidget(m_client, QStringLiteral("Line1_0"), kDarkGrey, 180, 2940, 4620, 2940, 2);

    AddLabel("Label2", QStringLiteral("状　況"), TwipsRect(300, 3060, 735, 255));
    QLabel* socketMon = AddLabel("socketMon", QStringLiteral("ソケットの状況を表示します。"),
                                 TwipsRect(1140, 3060, 3375, 255));
    AddLabel("Label9_0", QStringLiteral("エラー"), TwipsRect(300, 3300, 735, 255));
    QLabel* errMsgWin = AddLabel("ErrMsgWin", QString(), TwipsRect(1140, 3300, 3375, 255));
    AddLabel("Label9_1", QStringLiteral("送受信モニタ"), TwipsRect(300, 3540, 1215, 255));

    auto* monitorWin = new ExactTextEdit(m_client);
    monitorWin->setObjectName(QStringLiteral("monitorWin"));
    monitorWin->setGeometry(TwipsRect(300, 3780, 4215, 975));
    monitorWin->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    monitorWin->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    monitorWin->setTabChangesFocus(true);
    monitorWin->document()->setDocumentMargin(2);
    // The log only grows until the next check empties it; an undo record
    // of every answer would hold it all a second time.
    monitorWin->setUndoRedoEnabled(false);
    monitorWin->setCapacity(kMonitorCapacity, DroppedTextNotice());

    AddLabel("Label10", QStringLiteral("手動コマンド（接続中のみ有効）"),
             TwipsRect(300, 4800, 2475, 255));
    auto* sendLine = new ExactTextEdit(m_client);
    sendLine->setObjectName(QStringLiteral("sendLine"));
    sendLine->setGeometry(TwipsRect(300, 5040, 4215, 270));
    sendLine->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    sendLine->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    sendLine->setTabChangesFocus(true);
    sendLine->document()->setDocumentMargin(1);
    sendLine->setEnabled(false);
    new LineWidget(m_client, QStringLiteral("Line1_2"), kDarkGrey, 180, 5400, 4620, 5400, 2);

    QPushButton* optionBot =
        AddButton("optionBot", QStringLiteral("詳細設定"), TwipsRect(300, 5520, 1095, 375));
    QPushButton* endBot =
        AddButton("EndBot", QStringLiteral("終　了"), TwipsRect(2160, 5520, 1095, 375));
    QPushButton* connBot =
        AddButton("ConnBot", QStringLiteral("接　続"), TwipsRect(3420, 5520, 1095, 375));

    m_hostName = new WidgetTextBox(hostName);
    m_checkURL = new WidgetTextBox(checkURL);
    m_hostPort = new WidgetTextBox(hostPort);
    m_checkTime = new WidgetTextBox(checkTime);
    m_AutoCheck = new WidgetCheckBox(autoCheck);
    m_AutoSend = new WidgetCheckBox(autoSend);
    m_Beep_Check = new WidgetCheckBox(beep);
    m_Pop_Check = new WidgetCheckBox(pop);
    m_Mail_Check = new WidgetCheckBox(mail);
    m_Com_Check = new WidgetCheckBox(com);
    m_socketMon = new WidgetLabel(socketMon);
    m_socketMon->setForeColor(kBlue);
    m_ErrMsgWin = new WidgetLabel(errMsgWin);
    m_ErrMsgWin->setForeColor(kRed);
    m_monitorWin = new WidgetMultiLineBox(monitorWin);
    m_sendLine = new WidgetMultiLineBox(sendLine);
    m_optionBot = new WidgetButton(optionBot);
    m_EndBot = new WidgetButton(endBot);
    m_ConnBot = new WidgetButton(connBot);
    CondenseCaptionsToFit(this);
    describeControlsByName(this);

    // Opens at the client area's size: without a minimum size Qt would cut
    // a new window to two thirds of a small screen.
    resize(sizeHint());
}

void MainWindow::BuildMenus() {
    QMenuBar* bar = menuBar();
    bar->setObjectName(QStringLiteral("menu_bar"));
    auto addItem = [](QMenu* menu, const char* name, const QString& caption) {
        QAction* action = menu->addAction(caption);
        action->setObjectName(QLatin1String(name));
        action->setMenuRole(QAction::NoRole);
        return new WidgetMenuItem(action);
    };

    QMenu* file = bar->addMenu(QStringLiteral("ファイル(&F)"));
    file->setObjectName(QStringLiteral("file_menu"));
    m_connect_menu = addItem(file, "connect_menu", QStringLiteral("接続(&L)"));
    m_close_menu = addItem(file, "close_menu", QStringLiteral("切断(&D)"));
    m_close_menu->setEnabled(false);
    file->addSeparator()->setObjectName(QStringLiteral("区分線1"));
    m_end_menu = addItem(file, "end_menu", QStringLiteral("終了(&X)"));

    QMenu* option = bar->addMenu(QStringLiteral("オプション(&O)"));
    option->setObjectName(QStringLiteral("option_menu"));
    m_set_opt_menu = addItem(option, "set_opt_menu", QStringLiteral("詳細設定(&E)"));

    QMenu* help = bar->addMenu(QStringLiteral("ヘルプ(&H)"));
    help->setObjectName(QStringLiteral("help_menu"));
    m_help_ver_menu = addItem(help, "help_ver_menu", QStringLiteral("バージョン情報(&A)"));
}

QLabel* MainWindow::AddLabel(const char* name, const QString& caption, QRect rect) {
    auto* label = new QLabel(caption, m_client);
    label->setObjectName(QLatin1String(name));
    label->setGeometry(rect);
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    return label;
}

QLineEdit* MainWindow::AddLineEdit(const char* name, const QString& text, QRect rect,
                                   int maxLength) {
    auto* edit = new QLineEdit(m_client);
    edit->setObjectName(QLatin1String(name));
    edit->setGeometry(rect);
    // The style's inner margin would hide the first of five digits in the
    // port box; the form's boxes show their text up to the frame.
    edit->setTextMargins(-1, 0, -1, 0);
    if (maxLength > 0) edit->setMaxLength(maxLength);
    edit->setText(text);
    return edit;
}

QCheckBox* MainWindow::AddCheckBox(const char* name, bool checked, QRect rect) {
    auto* box = new QCheckBox(m_client);
    box->setObjectName(QLatin1String(name));
    box->setGeometry(rect);
    if (!m_checkBoxStyle) m_checkBoxStyle = FittedCheckBoxStyle(this);
    box->setStyle(m_checkBoxStyle);
    box->setChecked(checked);
    return box;
}

QPushButton* MainWindow::AddButton(const char* name, const QString& caption, QRect rect) {
    auto* button = new QPushButton(caption, m_client);
    button->setObjectName(QLatin1String(name));
    button->setGeometry(rect);
    return button;
}

MainFormControls MainWindow::controls() const {
    MainFormControls c;
    c.main_form = m_window;
    c.hostName = m_hostName;
    c.checkURL = m_checkURL;
    c.hostPort = m_hostPort;
    c.checkTime = m_checkTime;
    c.AutoCheck = m_AutoCheck;
    c.AutoSend = m_AutoSend;
    c.Beep_Check = m_Beep_Check;
    c.Pop_Check = m_Pop_Check;
    c.Mail_Check = m_Mail_Check;
    c.Com_Check = m_Com_Check;
    c.socketMon = m_socketMon;
    c.ErrMsgWin = m_ErrMsgWin;
    c.monitorWin = m_monitorWin;
    c.sendLine = m_sendLine;
    c.optionBot = m_optionBot;
    c.EndBot = m_EndBot;
    c.ConnBot = m_ConnBot;
    c.connect_menu = m_connect_menu;
    c.close_menu = m_close_menu;
    c.end_menu = m_end_menu;
    c.set_opt_menu = m_set_opt_menu;
    c.help_ver_menu = m_help_ver_menu;
    return c;
}

void MainWindow::setOnCloseBox(std::function<void()> end) {
    m_onCloseBox = std::move(end);
}

void MainWindow::closeEvent(QCloseEvent* event) {
    // The close box ends the program without the end button's steps, even
    // while the About box or the settings dialog is still open.
    event->accept();
    if (m_onCloseBox) {
        m_onCloseBox();
        return;
    }
    QCoreApplication::quit();
}

}  // namespace korvex
