#pragma once

#include <QMainWindow>
#include <QStringView>
#include <functional>

#include "platform/controls.h"
#include "ui/form_layout.h"

namespace korvex {

class WidgetWindow;

// The main window `main_form` as laid out: every control at its place with
// its caption, colour and font, the menu bar, the lines and the logo. It
// binds nothing itself: the logic finds its controls by their names. The
// timers, sockets and serial port are not widgets and are added by whoever
// builds the logic.
class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit MainWindow(QWidget* parent = nullptr);

    // The window itself and its controls by their names.
    Window& form();
    TextBox& textBox(QStringView name) { return m_controls.textBox(name); }
    KeyTextBox& keyTextBox(QStringView name) { return m_controls.keyTextBox(name); }
    Label& label(QStringView name) { return m_controls.label(name); }
    CheckBox& checkBox(QStringView name) { return m_controls.checkBox(name); }
    Button& button(QStringView name) { return m_controls.button(name); }
    MenuItem& menuItem(QStringView name) { return m_controls.menuItem(name); }

    // What the monitor pane says once when older text has had to go.
    static QString droppedTextNotice();

    // What the title bar's close box does: by default it quits the event
    // loop, which a nested loop (a modem wait, an open box) would not leave.
    void setOnCloseBox(std::function<void()> end);
    // The close box pressed, also where the toolkit passes on no close event.
    void pressCloseBox();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void buildMenus();

    std::function<void()> m_onCloseBox;
    WidgetWindow* m_window = nullptr;
    FormControls m_controls;
};

}  // namespace korvex
