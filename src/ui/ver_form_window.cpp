#include "ui/ver_form_window.h"

#include <QCloseEvent>
#include <QLabel>
#include <QPushButton>

#include "ui/accessible_names.h"
#include "ui/caption_fit.h"
#include "ui/line_widget.h"
#include "ui/widget_button.h"
#include "ui/widget_label.h"
#include "ui/widget_window.h"
#include "ui/window_look.h"

namespace korvex {

namespace {

QLabel* AddLabel(QWidget* parent, const char* name, const QString& caption, QRect rect) {
    auto* label = new QLabel(caption, parent);
    label->setObjectName(QLatin1String(name));
    label->setGeometry(rect);
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    return label;
}

}  // namespace

QSize VerFormWindow::ClientSize() {
    return TwipsRect(0, 0, 4680, 2175).size();
}

VerFormWindow* VerFormWindow::Load(Window& mainForm, const QString& appVersion) {
    auto* box = new VerFormWindow(mainForm, appVersion);
    box->m_form->Form_Load();
    CondenseCaptionsToFit(box);
    return box;
}

VerFormWindow::VerFormWindow(Window& mainForm, const QString& appVersion) : QWidget(nullptr) {
    // A window of its own, not a child of the main window: that one is
    // disabled while the box shows, and would take the box's input with it.
    setObjectName(QStringLiteral("Ver_Form"));
    setWindowTitle(QStringLiteral("Korvex Web Checker"));
    setWindowIcon(ProgramIcon());
    // Fixed single border, a title and nothing else: no close box, no
    // system menu, no minimize or maximize box.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    setFixedSize(ClientSize());
    setFont(FormFont());
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, FormBackground());
    setPalette(palette);
    setAutoFillBackground(true);

    auto* image = new QLabel(this);
    image->setObjectName(QStringLiteral("Image1"));
    image->setGeometry(TwipsRect(120, 60, 1440, 1395));
    image->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    image->setPixmap(LogoPicture().pixmap(QSize(kLogoWidth, kLogoHeight)));

    AddLabel(this, "Label14", QStringLiteral("Web サーバ監視プログラム"),
             TwipsRect(1920, 180, 2235, 255));
    AddLabel(this, "Label4_1", QStringLiteral("Web Checker"), TwipsRect(1800, 420, 2775, 375))
        ->setFont(PGothicFont(20.25, true));
    QLabel* version = AddLabel(this, "Label8", QString(), TwipsRect(2400, 840, 1095, 285));
    version->setFont(PGothicFont(11.25, true));
    AddLabel(this, "Label3", QStringLiteral("© Halvorn 無断複製禁止"),
             TwipsRect(2100, 1320, 1815, 255));
    new LineWidget(this, QStringLiteral("Line1_2"), QColor(128, 128, 128), 60, 1560, 4500, 1560, 2);
    auto* ok = new QPushButton(QStringLiteral("Ｏ　Ｋ"), this);
    ok->setObjectName(QStringLiteral("OK_Bot"));
    ok->setGeometry(TwipsRect(1800, 1680, 1095, 375));

    m_window = new WidgetWindow(this);
    m_Label8 = new WidgetLabel(version);
    m_OK_Bot = new WidgetButton(ok);
    // Enter and Space on the box press OK, as on any one-button box.
    ok->setDefault(true);
    ok->setFocus();
    describeControlsByName(this);

    VerFormControls controls;
    controls.Ver_Form = m_window;
    controls.Label8 = m_Label8;
    controls.OK_Bot = m_OK_Bot;
    m_form = std::make_unique<VerForm>(controls, mainForm, appVersion);
}

VerFormWindow::~VerFormWindow() = default;

Window& VerFormWindow::window() const {
    return *m_window;
}

void VerFormWindow::closeEvent(QCloseEvent* event) {
    // The box has no close box, but a window manager's close key still
    // reaches it: close it as OK does, so the main window is not left
    // disabled for good.
    event->ignore();
    m_form->OK_Bot_Click();
}

}  // namespace korvex
