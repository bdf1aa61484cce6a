#include "ui/option_form_widget.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QProxyStyle>
#include <QPushButton>
#include <QStyleOptionComplex>
#include <QWidget>
#include <algorithm>
#include <limits>
#include <memory>

#include "platform/qt/qt_services.h"
#include "settings/option_form.h"
#include "ui/accessible_names.h"
#include "ui/line_widget.h"
#include "ui/widget_button.h"
#include "ui/widget_combo_box.h"
#include "ui/widget_text_box.h"
#include "ui/widget_window.h"
#include "ui/window_look.h"

namespace korvex {

namespace {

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

// smtpPortBox takes at most five typed characters, yet a longer value the
// dialog puts in shows whole and OK stores it unchanged: the limit grows to
// such a text and shrinks back towards five as the user shortens it.
class TypingLimitedTextBox : public WidgetTextBox {
public:
    TypingLimitedTextBox(QLineEdit* edit, int limit) : WidgetTextBox(edit), m_limit(limit) {
        Fit(edit->text());
        QObject::connect(edit, &QLineEdit::textEdited, this,
                         [this](const QString& text) { Fit(text); });
    }
    void setText(const QString& text) override {
        Fit(text);
        WidgetTextBox::setText(text);
    }

private:
    // Never below the text's length, which would cut it.
    void Fit(const QString& text) {
        if (widget()) widget()->setMaxLength(int(std::max<qsizetype>(m_limit, text.size())));
    }

    int m_limit;
};

// The settings dialog `Option_Form`: its controls placed from the layout
// table, bound to the dialog's logic. Deletes itself when unloaded.
class OptionFormWidget : public QWidget {
public:
    // Without `messageBoxes` its boxes are its own, opened over the dialog.
    OptionFormWidget(QWidget* parent, Window& mainForm, RegistryApi& registry,
                     MessageBoxes* messageBoxes);

    OptionForm& form() { return *m_form; }
    Window& window() { return *m_window; }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    QLabel* label(const QString& name, const QString& caption, QRect geometry, bool rightAligned);
    QLineEdit* textBox(const QString& name, const QRect& geometry);
    QComboBox* list(const QString& name, const QRect& geometry);
    void line(const QString& name, int x1, int x2, int y);

    WidgetWindow* m_window = nullptr;
    QStyle* m_listStyle = nullptr;
    QtMessageBoxes m_ownBoxes;
    std::unique_ptr<OptionForm> m_form;
};

OptionFormWidget::OptionFormWidget(QWidget* parent, Window& mainForm, RegistryApi& registry,
                                   MessageBoxes* messageBoxes)
    : QWidget(parent, Qt::Window), m_ownBoxes(this) {
    setObjectName(QStringLiteral("Option_Form"));
    setWindowTitle(QStringLiteral("Korvex Web Checker 詳細設定"));
    setWindowIcon(ProgramIcon());
    setFont(FormFont());
    QPalette background = palette();
    background.setColor(QPalette::Window, QColor(255, 224, 192));
    setPalette(background);
    setAutoFillBackground(true);
    // Sizable, but the controls stay where the layout puts them.
    resize(TwipsToPixels(6285), TwipsToPixels(4920));
    m_listStyle = new NarrowListStyle;
    m_listStyle->setParent(this);

    QLabel* title = label(QStringLiteral("Label1"), QStringLiteral("詳細設定"),
                          TwipsRect(2520, 120, 1035, 315), true);
    title->setFont(PGothicFont(12, true));
    QPalette red = title->palette();
    red.setColor(QPalette::WindowText, QColor(255, 0, 0));
    title->setPalette(red);

    line(QStringLiteral("Line1_0"), 180, 6060, 480);
    label(QStringLiteral("label2_4"), QStringLiteral("エラーメール送信関連設定"),
          TwipsRect(240, 660, 2415, 255), false)
        ->setFont(PGothicFont(9, true));
    label(QStringLiteral("label2_0"), QStringLiteral("SMTP Server"),
          TwipsRect(660, 1020, 1095, 195), true);
    QLineEdit* serverBox = textBox(QStringLiteral("serverBox"), TwipsRect(1800, 960, 4275, 270));
    serverBox->setText(QStringLiteral("mail"));
    label(QStringLiteral("label2_1"), QStringLiteral("SMTP Port Num"),
          TwipsRect(480, 1380, 1275, 195), true);
    QLineEdit* smtpPortBox =
        textBox(QStringLiteral("smtpPortBox"), TwipsRect(1800, 1320, 495, 270));
    smtpPortBox->setText(QStringLiteral("25"));
    label(QStringLiteral("label2_2"), QStringLiteral("To:"), TwipsRect(1080, 1740, 675, 195),
          false);
    QLineEdit* mailToBox = textBox(QStringLiteral("mailToBox"), TwipsRect(1800, 1680, 4275, 270));
    label(QStringLiteral("label2_3"), QStringLiteral("From:"), TwipsRect(1080, 2100, 675, 195),
          false);
    QLineEdit* mailFromBox =
        textBox(QStringLiteral("mailFromBox"), TwipsRect(1800, 2040, 4275, 270));
    mailFromBox->setText(QStringLiteral("root"));

    line(QStringLiteral("Line1_1"), 180, 6060, 2400);
    label(QStringLiteral("label2_5"), QStringLiteral("モデム関連設定"),
          TwipsRect(240, 2520, 2412, 252), false)
        ->setFont(PGothicFont(9, true));
    label(QStringLiteral("label2_6"), QStringLiteral("COMポート"), TwipsRect(900, 2880, 855, 195),
          true);
    QComboBox* comPortBox = list(QStringLiteral("comPortSet"), TwipsRect(1800, 2820, 975, 300));
    auto* comPortSet = new WidgetComboBox(comPortBox);
    for (int n = 1; n <= 16; ++n) comPortSet->addItem(QStringLiteral("COM%1").arg(n), n);
    label(QStringLiteral("label2_7"), QStringLiteral("通信速度"), TwipsRect(2880, 2880, 795, 195),
          true);
    QComboBox* speedBox = list(QStringLiteral("speedSet"), TwipsRect(3720, 2820, 912, 300));
    auto* speedSet = new WidgetComboBox(speedBox);
    speedSet->addItem(QStringLiteral("2400"), 2400);
    speedSet->addItem(QStringLiteral("9600"), 9600);
    label(QStringLiteral("label2_8"), QStringLiteral("初期化ATコマンド"),
          TwipsRect(300, 3240, 1452, 192), true);
    QLineEdit* initATcomm = textBox(QStringLiteral("initATcomm"), TwipsRect(1800, 3180, 1935, 276));
    initATcomm->setText(QStringLiteral("ATZ"));
    label(QStringLiteral("label2_9"), QStringLiteral("コマンドモード"),
          TwipsRect(3780, 3240, 1155, 195), true);
    QLineEdit* cmdATcomm = textBox(QStringLiteral("cmdATcomm"), TwipsRect(4980, 3180, 675, 270));
    cmdATcomm->setText(QStringLiteral("+++"));
    cmdATcomm->setEnabled(false);
    label(QStringLiteral("label2_10"), QStringLiteral("電話番号"), TwipsRect(840, 3600, 915, 195),
          true);
    QLineEdit* telNumber = textBox(QStringLiteral("telNumber"), TwipsRect(1800, 3540, 2535, 270));
    label(QStringLiteral("label2_11"), QStringLiteral("送信文字列"), TwipsRect(840, 3960, 915, 195),
          true);
    QLineEdit* sendMSG = textBox(QStringLiteral("sendMSG"), TwipsRect(1800, 3900, 1755, 270));
    sendMSG->setEnabled(false);

    line(QStringLiteral("Line1_2"), 180, 6060, 4320);
    auto* cancelButton = new QPushButton(QStringLiteral("キャンセル"), this);
    cancelButton->setObjectName(QStringLiteral("cancel_bot"));
    cancelButton->setGeometry(TwipsRect(3300, 4440, 1215, 375));
    auto* okButton = new QPushButton(QStringLiteral("Ｏ　Ｋ"), this);
    okButton->setObjectName(QStringLiteral("Command1"));
    okButton->setGeometry(TwipsRect(4860, 4440, 1215, 375));

    QWidget* tabOrder[] = {cancelButton, okButton,   serverBox, smtpPortBox, mailToBox,
                           mailFromBox,  comPortBox, speedBox,  initATcomm,  telNumber};
    for (std::size_t i = 1; i < std::size(tabOrder); ++i) {
        QWidget::setTabOrder(tabOrder[i - 1], tabOrder[i]);
    }
    cancelButton->setFocus();
    describeControlsByName(this);

    auto* cancel_bot = new WidgetButton(cancelButton);
    auto* Command1 = new WidgetButton(okButton);
    OptionFormControls c;
    m_window = new WidgetWindow(this);
    c.Option_Form = m_window;
    c.serverBox = new WidgetTextBox(serverBox);
    c.smtpPortBox = new TypingLimitedTextBox(smtpPortBox, 5);
    c.mailToBox = new WidgetTextBox(mailToBox);
    c.mailFromBox = new WidgetTextBox(mailFromBox);
    c.comPortSet = comPortSet;
    c.speedSet = speedSet;
    c.initATcomm = new WidgetTextBox(initATcomm);
    c.cmdATcomm = new WidgetTextBox(cmdATcomm);
    c.telNumber = new WidgetTextBox(telNumber);
    c.sendMSG = new WidgetTextBox(sendMSG);
    c.cancel_bot = cancel_bot;
    c.Command1 = Command1;
    m_form = std::make_unique<OptionForm>(c, mainForm, registry,
                                          messageBoxes ? *messageBoxes : m_ownBoxes);
    cancel_bot->setOnClick([this] { m_form->cancel_bot_Click(); });
    Command1->setOnClick([this] { m_form->Command1_Click(); });
}

void OptionFormWidget::closeEvent(QCloseEvent* event) {
    // Only the title bar's close box gets here: the buttons hide and unload
    // the window without closing it.
    m_form->Option_Form_QueryUnload();
    event->accept();
}

QLabel* OptionFormWidget::label(const QString& name, const QString& caption, QRect geometry,
                                bool rightAligned) {
    auto* label = new QLabel(caption, this);
    label->setObjectName(name);
    label->setTextFormat(Qt::PlainText);
    label->setAlignment((rightAligned ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignTop);
    if (rightAligned) {
        // The substitute font sets Latin text wider than the Windows one did;
        // a caption that would be cut grows to the left, still ending at its box.
        const int needed = label->fontMetrics().horizontalAdvance(caption);
        if (needed > geometry.width()) geometry.setLeft(geometry.right() + 1 - needed);
    }
    label->setGeometry(geometry);
    return label;
}

QLineEdit* OptionFormWidget::textBox(const QString& name, const QRect& geometry) {
    auto* box = new QLineEdit(this);
    box->setObjectName(name);
    // No limit of its own: Qt's default of 32767 would cut a longer stored
    // value, and OK would store it cut.
    box->setMaxLength(std::numeric_limits<int>::max());
    box->setGeometry(geometry);
    return box;
}

QComboBox* OptionFormWidget::list(const QString& name, const QRect& geometry) {
    auto* box = new QComboBox(this);
    box->setObjectName(name);
    box->setEditable(false);
    box->setGeometry(geometry);
    QPalette white = box->palette();
    white.setColor(QPalette::Base, Qt::white);
    white.setColor(QPalette::Button, Qt::white);
    box->setPalette(white);
    box->setStyle(m_listStyle);
    return box;
}

void OptionFormWidget::line(const QString& name, int x1, int x2, int y) {
    // The default line colour of the platform's forms: the window text, black.
    new LineWidget(this, name, Qt::black, x1, y, x2, y, 1);
}

}  // namespace

namespace {

QWidget* ShowDialog(Window& mainForm, RegistryApi& registry, MessageBoxes* messageBoxes) {
    InstallFontSubstitutes();
    // A child window of the main window, so it stays above it and goes with
    // it. Made after the main window was disabled, it is not disabled itself.
    auto* main = dynamic_cast<WidgetWindow*>(&mainForm);
    auto* widget =
        new OptionFormWidget(main ? main->widget() : nullptr, mainForm, registry, messageBoxes);
    widget->form().Option_Form_Load();
    widget->window().show();
    return widget;
}

}  // namespace

QWidget* ShowOptionFormWidget(Window& mainForm, RegistryApi& registry, MessageBoxes& messageBoxes) {
    return ShowDialog(mainForm, registry, &messageBoxes);
}

QWidget* ShowOptionFormWidget(Window& mainForm, RegistryApi& registry) {
    return ShowDialog(mainForm, registry, nullptr);
}

}  // namespace korvex
