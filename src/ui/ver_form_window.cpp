#include "ui/ver_form_window.h"

#include <QCloseEvent>

#include "ui/accessible_names.h"
#include "ui/caption_fit.h"
#include "ui/widget_window.h"
#include "ui/window_look.h"

namespace korvex {

namespace {

using K = ControlKind;

// From top to bottom; a line's place is its two ends.
const LayoutRow kLayout[] = {
    {"Image1", K::picture, "", 120, 60, 1440, 1395},
    {"Label14", K::label, "Web サーバ監視プログラム", 1920, 180, 2235, 255},
    {"Label4_1", K::label, "Web Checker", 1800, 420, 2775, 375, {.points = 20.25, .bold = true}},
    {"Label8", K::label, "", 2400, 840, 1095, 285, {.points = 11.25, .bold = true}},
    {"Label3", K::label, "© Halvorn 無断複製禁止", 2100, 1320, 1815, 255},
    {"Line1_2",
     K::line,
     "",
     60,
     1560,
     4500,
     1560,
     {.color = makeRgb(128, 128, 128), .lineWidth = 2}},
    // Enter and Space on the box press OK, as on any one-button box.
    {"OK_Bot", K::button, "Ｏ　Ｋ", 1800, 1680, 1095, 375, {.tab = 1, .isDefault = true}},
};

}  // namespace

VerFormWindow* VerFormWindow::load(Window& mainForm, const QString& appVersion) {
    auto* box = new VerFormWindow(mainForm, appVersion);
    box->m_logic->load();
    condenseCaptionsToFit(box);
    return box;
}

VerFormWindow::VerFormWindow(Window& mainForm, const QString& appVersion) : QWidget(nullptr) {
    // A window of its own, not a child of the main window: that one is
    // disabled while the box shows, and would take the box's input with it.
    applyFormLook(this, QStringLiteral("Ver_Form"), QStringLiteral("Korvex Web Checker"),
                  formBackground());
    // Fixed single border, a title and nothing else: no close box, no
    // system menu, no minimize or maximize box.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    setFixedSize(twipsRect(0, 0, 4680, 2175).size());
    m_window = new WidgetWindow(this);
    m_controls.place(this, kLayout);
    m_logic = std::make_unique<VerForm>(
        VerFormControls{
            .Ver_Form = *m_window, .Label8 = label(u"Label8"), .OK_Bot = button(u"OK_Bot")},
        mainForm, appVersion);
    describeControlsByName(this);
}

VerFormWindow::~VerFormWindow() = default;

Window& VerFormWindow::form() {
    return *m_window;
}

void VerFormWindow::closeEvent(QCloseEvent* event) {
    // The box has no close box, but a window manager's close key still
    // reaches it: close it as OK does, so the main window is not left
    // disabled for good.
    event->ignore();
    m_logic->close();
}

}  // namespace korvex
