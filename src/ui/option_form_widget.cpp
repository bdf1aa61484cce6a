#include "ui/option_form_widget.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QFile>
#include <QFont>
#include <QFrame>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QProxyStyle>
#include <QPushButton>
#include <QStyleOptionComplex>
#include <QWidget>
#include <memory>

#include "settings/option_form.h"
#include "ui/widget_button.h"
#include "ui/widget_combo_box.h"
#include "ui/widget_text_box.h"
#include "ui/widget_window.h"

// The resources live in a static library, which links their registration
// only when something calls it.
static void InitResources() {
    static const bool done = [] {
        Q_INIT_RESOURCE(korvex);
        return true;
    }();
    Q_UNUSED(done);
}

namespace korvex {

namespace {

const QString kUiFont = QStringLiteral("ＭＳ Ｐゴシック");

// The layout is in twips; 15 twips make one pixel at 96 dpi.
int Px(int twips) {
    return qRound(twips / 15.0);
}

QRect Twips(int left, int top, int width, int height) {
    return QRect(Px(left), Px(top), Px(width), Px(height));
}

void EnsureUiFont() {
    // The Windows font is not on Linux; IPA P Gothic has the same metrics class.
    if (QFont::substitutes(kUiFont).isEmpty()) {
        QFont::insertSubstitution(kUiFont, QStringLiteral("IPAPGothic"));
    }
}

QIcon ProgramIcon() {
    InitResources();
    QIcon icon;
    for (int size : {16, 24, 32, 48, 64, 128, 256}) {
        const QString png = QStringLiteral(":/korvex/icon_%1.png").arg(size);
        if (QFile::exists(png)) icon.addFile(png, QSize(size, size));
    }
    if (icon.isNull()) icon = QIcon(QStringLiteral(":/korvex/icon.svg"));
    return icon;
}

QFont UiFont(qreal points, bool bold) {
    QFont font(kUiFont);
    font.setPointSizeF(points);
    font.setBold(bold);
    return font;
}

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
    OptionFormWidget(QWidget* parent, Window& mainForm, RegistryApi& registry,
                     MessageBoxes& messageBoxes);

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
    std::unique_ptr<OptionForm> m_form;
};

OptionFormWidget::OptionFormWidget(QWidget* parent, Window& mainForm, RegistryApi& registry,
                                   MessageBoxes& messageBoxes)
    : QWidget(parent, Qt::Window) {
    setObjectName(QStringLiteral("Option_Form"));
    setWindowTitle(QStringLiteral("Korvex Web Checker 詳細設定"));
    setWindowIcon(ProgramIcon());
    setFont(UiFont(9, false));
    QPalette background = palette();
    background.setColor(QPalette::Window, QColor(255, 224, 192));
    setPalette(background);
    setAutoFillBackground(true);
    // Sizable, but the controls stay where the layout puts them.
    resize(Px(6285), Px(4920));
    m_listStyle = new NarrowListStyle;
    m_listStyle->setParent(this);

    QLabel* title = label(QStringLiteral("Label1"), QStringLiteral("詳細設定"),
                          Twips(2520, 120, 1035, 315), true);
    title->setFont(UiFont(12, true));
    QPalette red = title->palette();
    red.setColor(QPalette::WindowText, QColor(255, 0, 0));
    title->setPalette(red);

    line(QStringLiteral("Line1_0"), 180, 6060, 480);
    label(QStringLiteral("label2_4"), QStringLiteral("エラーメール送信関連設定"),
          Twips(240, 660, 2415, 255), false)
        ->setFont(UiFont(9, true));
    label(QStringLiteral("label2_0"), QStringLiteral("SMTP Server"), Twips(660, 1020, 1095, 195),
          true);
    QLineEdit* serverBox = textBox(QStringLiteral("serverBox"), Twips(1800, 960, 4275, 270));
    serverBox->setText(QStringLiteral("mail"));
    label(QStringLiteral("label2_1"), QStringLiteral("SMTP Port Num"), Twips(480, 1380, 1275, 195),
          true);
    QLineEdit* smtpPortBox = textBox(QStringLiteral("smtpPortBox"), Twips(1800, 1320, 495, 270));
    smtpPortBox->setText(QStringLiteral("25"));
    smtpPortBox->setMaxLength(5);
    label(QStringLiteral("label2_2"), QStringLiteral("To:"), Twips(1080, 1740, 675, 195), false);
    QLineEdit* mailToBox = textBox(QStringLiteral("mailToBox"), Twips(1800, 1680, 4275, 270));
    label(QStringLiteral("label2_3"), QStringLiteral("From:"), Twips(1080, 2100, 675, 195), false);
    QLineEdit* mailFromBox = textBox(QStringLiteral("mailFromBox"), Twips(1800, 2040, 4275, 270));
    mailFromBox->setText(QStringLiteral("root"));

    line(QStringLiteral("Line1_1"), 180, 6060, 2400);
    label(QStringLiteral("label2_5"), QStringLiteral("モデム関連設定"), Twips(240, 2520, 2412, 252),
          false)
        ->setFont(UiFont(9, true));
    label(QStringLiteral("label2_6"), QStringLiteral("COMポート"), Twips(900, 2880, 855, 195),
          true);
    QComboBox* comPortBox = list(QStringLiteral("comPortSet"), Twips(1800, 2820, 975, 300));
    auto* comPortSet = new WidgetComboBox(comPortBox);
    for (int n = 1; n <= 16; ++n) comPortSet->addItem(QStringLiteral("COM%1").arg(n), n);
    label(QStringLiteral("label2_7"), QStringLiteral("通信速度"), Twips(2880, 2880, 795, 195),
          true);
    QComboBox* speedBox = list(QStringLiteral("speedSet"), Twips(3720, 2820, 912, 300));
    auto* speedSet = new WidgetComboBox(speedBox);
    speedSet->addItem(QStringLiteral("2400"), 2400);
    speedSet->addItem(QStringLiteral("9600"), 9600);
    label(QStringLiteral("label2_8"), QStringLiteral("初期化ATコマンド"),
          Twips(300, 3240, 1452, 192), true);
    QLineEdit* initATcomm = textBox(QStringLiteral("initATcomm"), Twips(1800, 3180, 1935, 276));
    initATcomm->setText(QStringLiteral("ATZ"));
    label(QStringLiteral("label2_9"), QStringLiteral("コマンドモード"),
          Twips(3780, 3240, 1155, 195), true);
    QLineEdit* cmdATcomm = textBox(QStringLiteral("cmdATcomm"), Twips(4980, 3180, 675, 270));
    cmdATcomm->setText(QStringLiteral("+++"));
    cmdATcomm->setEnabled(false);
    label(QStringLiteral("label2_10"), QStringLiteral("電話番号"), Twips(840, 3600, 915, 195),
          true);
    QLineEdit* telNumber = textBox(QStringLiteral("telNumber"), Twips(1800, 3540, 2535, 270));
    label(QStringLiteral("label2_11"), QStringLiteral("送信文字列"), Twips(840, 3960, 915, 195),
          true);
    QLineEdit* sendMSG = textBox(QStringLiteral("sendMSG"), Twips(1800, 3900, 1755, 270));
    sendMSG->setEnabled(false);

    line(QStringLiteral("Line1_2"), 180, 6060, 4320);
    auto* cancelButton = new QPushButton(QStringLiteral("キャンセル"), this);
    cancelButton->setObjectName(QStringLiteral("cancel_bot"));
    cancelButton->setGeometry(Twips(3300, 4440, 1215, 375));
    auto* okButton = new QPushButton(QStringLiteral("Ｏ　Ｋ"), this);
    okButton->setObjectName(QStringLiteral("Command1"));
    okButton->setGeometry(Twips(4860, 4440, 1215, 375));

    QWidget* tabOrder[] = {cancelButton, okButton,   serverBox, smtpPortBox, mailToBox,
                           mailFromBox,  comPortBox, speedBox,  initATcomm,  telNumber};
    for (std::size_t i = 1; i < std::size(tabOrder); ++i) {
        QWidget::setTabOrder(tabOrder[i - 1], tabOrder[i]);
    }
    cancelButton->setFocus();

    auto* cancel_bot = new WidgetButton(cancelButton);
    auto* Command1 = new WidgetButton(okButton);
    OptionFormControls c;
    m_window = new WidgetWindow(this);
    c.Option_Form = m_window;
    c.serverBox = new WidgetTextBox(serverBox);
    c.smtpPortBox = new WidgetTextBox(smtpPortBox);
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
    m_form = std::make_unique<OptionForm>(c, mainForm, registry, messageBoxes);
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
    auto* line = new QFrame(this);
    line->setObjectName(name);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    line->setLineWidth(1);
    line->setGeometry(Px(x1), Px(y), Px(x2) - Px(x1), 1);
}

}  // namespace

QWidget* ShowOptionFormWidget(Window& mainForm, RegistryApi& registry, MessageBoxes& messageBoxes) {
    EnsureUiFont();
    // A child window of the main window, so it stays above it and goes with
    // it. Made after the main window was disabled, it is not disabled itself.
    auto* main = dynamic_cast<WidgetWindow*>(&mainForm);
    auto* widget =
        new OptionFormWidget(main ? main->widget() : nullptr, mainForm, registry, messageBoxes);
    widget->form().Option_Form_Load();
    widget->window().show();
    return widget;
}

}  // namespace korvex
