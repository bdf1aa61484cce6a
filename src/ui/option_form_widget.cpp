#include "ui/option_form_widget.h"

#include <QCloseEvent>
#include <QProxyStyle>
#include <QStyleOptionComplex>
#include <QWidget>
#include <memory>

#include "platform/qt/qt_services.h"
#include "settings/option_form.h"
#include "ui/accessible_names.h"
#include "ui/form_layout.h"
#include "ui/widget_window.h"
#include "ui/window_look.h"

namespace korvex {

namespace {

using K = ControlKind;

constexpr Rgb kWhite = makeRgb(255, 255, 255);

// From top to bottom; a line's place is its two ends.
const LayoutRow kLayout[] = {
    {"Label1",
     K::label,
     "詳細設定",
     2520,
     120,
     1035,
     315,
     {.points = 12, .bold = true, .color = makeRgb(255, 0, 0), .rightAligned = true}},
    {"Line1_0", K::line, "", 180, 480, 6060, 480},
    {"label2_4",
     K::label,
     "エラーメール送信関連設定",
     240,
     660,
     2415,
     255,
     {.points = 9, .bold = true}},
    {"label2_0", K::label, "SMTP Server", 660, 1020, 1095, 195, {.rightAligned = true}},
    {"serverBox", K::textBox, "mail", 1800, 960, 4275, 270, {.tab = 3}},
    {"label2_1", K::label, "SMTP Port Num", 480, 1380, 1275, 195, {.rightAligned = true}},
    {"smtpPortBox", K::textBox, "25", 1800, 1320, 495, 270, {.maxLength = 5, .tab = 4}},
    {"label2_2", K::label, "To:", 1080, 1740, 675, 195},
    {"mailToBox", K::textBox, "", 1800, 1680, 4275, 270, {.tab = 5}},
    {"label2_3", K::label, "From:", 1080, 2100, 675, 195},
    {"mailFromBox", K::textBox, "root", 1800, 2040, 4275, 270, {.tab = 6}},
    {"Line1_1", K::line, "", 180, 2400, 6060, 2400},
    {"label2_5", K::label, "モデム関連設定", 240, 2520, 2412, 252, {.points = 9, .bold = true}},
    {"label2_6", K::label, "COMポート", 900, 2880, 855, 195, {.rightAligned = true}},
    {"comPortSet", K::list, "", 1800, 2820, 975, 300, {.background = kWhite, .tab = 7}},
    {"label2_7", K::label, "通信速度", 2880, 2880, 795, 195, {.rightAligned = true}},
    {"speedSet", K::list, "", 3720, 2820, 912, 300, {.background = kWhite, .tab = 8}},
    {"label2_8", K::label, "初期化ATコマンド", 300, 3240, 1452, 192, {.rightAligned = true}},
    {"initATcomm", K::textBox, "ATZ", 1800, 3180, 1935, 276, {.tab = 9}},
    {"label2_9", K::label, "コマンドモード", 3780, 3240, 1155, 195, {.rightAligned = true}},
    {"cmdATcomm", K::textBox, "+++", 4980, 3180, 675, 270, {.disabled = true}},
    {"label2_10", K::label, "電話番号", 840, 3600, 915, 195, {.rightAligned = true}},
    {"telNumber", K::textBox, "", 1800, 3540, 2535, 270, {.tab = 10}},
    {"label2_11", K::label, "送信文字列", 840, 3960, 915, 195, {.rightAligned = true}},
    {"sendMSG", K::textBox, "", 1800, 3900, 1755, 270, {.disabled = true}},
    {"Line1_2", K::line, "", 180, 4320, 6060, 4320},
    {"cancel_bot", K::button, "キャンセル", 3300, 4440, 1215, 375, {.tab = 1}},
    {"Command1", K::button, "Ｏ　Ｋ", 4860, 4440, 1215, 375, {.tab = 2}},
    // Beyond the original dialog, in a column of their own to the right, so
    // that every control above stays where it was: beside the mail settings
    // the submission's security and login, beside the modem's the alarm's
    // reminders and the check's judgement.
    {"Line1_3", K::line, "", 6480, 480, 12360, 480},
    {"label2_12", K::label, "送信の保護と認証", 6480, 660, 2415, 255, {.points = 9, .bold = true}},
    {"label2_13", K::label, "セキュリティ", 6600, 1020, 1800, 195, {.rightAligned = true}},
    {"smtpSecurity", K::list, "", 8460, 960, 1335, 300, {.background = kWhite, .tab = 11}},
    {"testMailBot", K::button, "テスト送信", 11085, 930, 1215, 375, {.tab = 14}},
    {"label2_14", K::label, "ユーザ名", 6600, 1380, 1800, 195, {.rightAligned = true}},
    {"smtpUser", K::textBox, "", 8460, 1320, 3840, 270, {.tab = 12}},
    {"label2_15", K::label, "パスワード", 6600, 1740, 1800, 195, {.rightAligned = true}},
    {"smtpPassword", K::textBox, "", 8460, 1680, 3840, 270, {.password = true, .tab = 13}},
    {"smtpPasswordNote", K::label, "", 8460, 2070, 3900, 195},
    {"Line1_4", K::line, "", 6480, 2400, 12360, 2400},
    {"label2_16", K::label, "監視と再通知", 6480, 2520, 2412, 252, {.points = 9, .bold = true}},
    {"label2_17", K::label, "障害中の再通知", 6600, 2880, 1800, 195, {.rightAligned = true}},
    {"alarmRepeat", K::list, "", 8460, 2820, 2295, 300, {.background = kWhite, .tab = 15}},
    {"alarmRepeatMinutes", K::textBox, "60", 10830, 2835, 615, 270, {.maxLength = 5, .tab = 16}},
    {"label2_18", K::label, "分ごと", 11505, 2880, 795, 195},
    {"label2_19",
     K::label,
     "証明書の期限警告（日）",
     6480,
     3240,
     1920,
     195,
     {.rightAligned = true}},
    {"certWarnDays", K::textBox, "14", 8460, 3180, 615, 270, {.maxLength = 5, .tab = 17}},
    {"judgeStatus",
     K::checkBox,
     "HTTPステータスを判定する",
     6600,
     3540,
     2760,
     255,
     {.checked = true, .tab = 18}},
    {"judge4xx3xx", K::checkBox, "4xx・3xx も障害とする", 9480, 3540, 2820, 255, {.tab = 19}},
    {"plainHostLine", K::checkBox, "HTTPでもHostヘッダを送る", 6600, 3900, 2760, 255, {.tab = 20}},
    {"Line1_5", K::line, "", 6480, 4320, 12360, 4320},
};

// The client area: the original 6285 x 4920 twips, widened for the column.
constexpr int kFormWidth = 12540;
constexpr int kFormHeight = 4920;

// The lists are only 65 and 61 pixels wide: with the style's own margins and
// arrow "COM12" would show as "COM1", so the text gets the room a Windows
// list gives it.
class NarrowListStyle : public QProxyStyle {
public:
    QRect subControlRect(ComplexControl control, const QStyleOptionComplex* option, SubControl sub,
                         const QWidget* widget) const override {
        if (control != CC_ComboBox || (sub != SC_ComboBoxArrow && sub != SC_ComboBoxEditField)) {
            return QProxyStyle::subControlRect(control, option, sub, widget);
        }
        const QRect frame = option->rect;
        const int arrowWidth = qMin(14, frame.height());
        const QRect arrow(frame.right() - arrowWidth, frame.top() + 1, arrowWidth,
                          frame.height() - 2);
        if (sub == SC_ComboBoxArrow) return visualRect(option->direction, frame, arrow);
        const QRect edit(frame.left() + 2, frame.top() + 2, arrow.left() - frame.left() - 2,
                         frame.height() - 4);
        return visualRect(option->direction, frame, edit);
    }
};

// The settings dialog `Option_Form`: its controls placed from the layout
// table, bound to the dialog's logic. Deletes itself when unloaded.
class OptionFormWidget : public QWidget {
public:
    // Without `messageBoxes` its boxes are its own, opened over the dialog.
    OptionFormWidget(QWidget* parent, Window& mainForm, RegistryApi& registry,
                     MessageBoxes* messageBoxes, SecretStore& secrets, MailTester* mailTester);

    OptionForm& logic() { return *m_logic; }

    Window& form() { return *m_window; }
    TextBox& textBox(QStringView name) { return m_controls.textBox(name); }
    ComboBox& comboBox(QStringView name) { return m_controls.comboBox(name); }
    Button& button(QStringView name) { return m_controls.button(name); }
    Label& label(QStringView name) { return m_controls.label(name); }
    CheckBox& checkBox(QStringView name) { return m_controls.checkBox(name); }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    WidgetWindow* m_window = nullptr;
    FormControls m_controls;
    QtMessageBoxes m_ownBoxes;
    std::unique_ptr<OptionForm> m_logic;
};

OptionFormWidget::OptionFormWidget(QWidget* parent, Window& mainForm, RegistryApi& registry,
                                   MessageBoxes* messageBoxes, SecretStore& secrets,
                                   MailTester* mailTester)
    : QWidget(parent, Qt::Window), m_ownBoxes(this) {
    applyFormLook(this, QStringLiteral("Option_Form"),
                  QStringLiteral("Korvex Web Checker 詳細設定"), QColor(255, 224, 192));
    // Sizable, but the controls stay where the layout puts them.
    resize(twipsToPixels(kFormWidth), twipsToPixels(kFormHeight));
    auto* listStyle = new NarrowListStyle;
    listStyle->setParent(this);
    m_controls.place(this, kLayout, {.unlimitedBoxes = true, .listStyle = listStyle});
    for (int n = 1; n <= 16; ++n)
        comboBox(u"comPortSet").addItem(QStringLiteral("COM%1").arg(n), n);
    comboBox(u"speedSet").addItem(QStringLiteral("2400"), 2400);
    comboBox(u"speedSet").addItem(QStringLiteral("9600"), 9600);
    comboBox(u"smtpSecurity").addItem(QStringLiteral("なし"), 0);
    comboBox(u"smtpSecurity").addItem(QStringLiteral("STARTTLS"), 1);
    comboBox(u"smtpSecurity").addItem(QStringLiteral("SSL/TLS"), 2);
    comboBox(u"alarmRepeat").addItem(QStringLiteral("失敗のたびに"), 0);
    comboBox(u"alarmRepeat").addItem(QStringLiteral("間隔をあけて"), 1);
    comboBox(u"alarmRepeat").addItem(QStringLiteral("しない（始まりだけ）"), 2);

    m_window = new WidgetWindow(this);
    m_logic = std::make_unique<OptionForm>(
        OptionFormControls{
            .Option_Form = *m_window,
            .serverBox = textBox(u"serverBox"),
            .smtpPortBox = textBox(u"smtpPortBox"),
            .mailToBox = textBox(u"mailToBox"),
            .mailFromBox = textBox(u"mailFromBox"),
            .comPortSet = comboBox(u"comPortSet"),
            .speedSet = comboBox(u"speedSet"),
            .initATcomm = textBox(u"initATcomm"),
            .cmdATcomm = textBox(u"cmdATcomm"),
            .telNumber = textBox(u"telNumber"),
            .sendMSG = textBox(u"sendMSG"),
            .cancel_bot = button(u"cancel_bot"),
            .Command1 = button(u"Command1"),
            .smtpSecurity = comboBox(u"smtpSecurity"),
            .smtpUser = textBox(u"smtpUser"),
            .smtpPassword = textBox(u"smtpPassword"),
            .smtpPasswordNote = label(u"smtpPasswordNote"),
            .testMailBot = button(u"testMailBot"),
            .alarmRepeat = comboBox(u"alarmRepeat"),
            .alarmRepeatMinutes = textBox(u"alarmRepeatMinutes"),
            .certWarnDays = textBox(u"certWarnDays"),
            .judgeStatus = checkBox(u"judgeStatus"),
            .judge4xx3xx = checkBox(u"judge4xx3xx"),
            .plainHostLine = checkBox(u"plainHostLine"),
        },
        mainForm,
        OptionFormServices{.registry = registry,
                           .messageBoxes = messageBoxes ? *messageBoxes : m_ownBoxes,
                           .secrets = secrets,
                           .mailTester = mailTester});
    describeControlsByName(this);
}

void OptionFormWidget::closeEvent(QCloseEvent* event) {
    // Only the title bar's close box gets here: the buttons hide and unload
    // the window without closing it.
    m_logic->closeBoxPressed();
    event->accept();
}

QWidget* showDialog(Window& mainForm, RegistryApi& registry, MessageBoxes* messageBoxes,
                    SecretStore& secrets, MailTester* mailTester) {
    installFontSubstitutes();
    // A child window of the main window, so it stays above it and goes with
    // it. Made after the main window was disabled, it is not disabled itself.
    auto* main = dynamic_cast<WidgetWindow*>(&mainForm);
    auto* widget = new OptionFormWidget(main ? main->widget() : nullptr, mainForm, registry,
                                        messageBoxes, secrets, mailTester);
    widget->logic().load();
    widget->form().show();
    return widget;
}

}  // namespace

QWidget* showOptionFormWidget(Window& mainForm, RegistryApi& registry, MessageBoxes& messageBoxes,
                              SecretStore& secrets, MailTester* mailTester) {
    return showDialog(mainForm, registry, &messageBoxes, secrets, mailTester);
}

QWidget* showOptionFormWidget(Window& mainForm, RegistryApi& registry, SecretStore& secrets,
                              MailTester* mailTester) {
    return showDialog(mainForm, registry, nullptr, secrets, mailTester);
}

}  // namespace korvex
