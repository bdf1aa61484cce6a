#pragma once

#include <QMainWindow>
#include <functional>

#include "check/main_form.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QStyle;

namespace korvex {

class WidgetButton;
class WidgetCheckBox;
class WidgetLabel;
class WidgetMenuItem;
class WidgetMultiLineBox;
class WidgetTextBox;
class WidgetWindow;

// The main window `main_form` as laid out: every control at its place with
// its caption, colour and font, the menu bar, the lines and the logo. It
// binds nothing itself: controls() hands its controls to the logic.
class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit MainWindow(QWidget* parent = nullptr);

    // The window's own controls; the timers, sockets and serial port are
    // not widgets and are added by whoever builds the logic.
    MainFormControls controls() const;

    // The client area: the size inside the menu bar.
    static QSize clientSize();
    // How much the monitor pane keeps, and what it says once when older
    // text has had to go.
    static qsizetype monitorCapacity();
    static QString droppedTextNotice();

    // What the title bar's close box does: by default it quits the event
    // loop, which a nested loop (a modem wait, an open box) would not leave.
    void setOnCloseBox(std::function<void()> end);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    QLabel* addLabel(const char* name, const QString& caption, QRect rect);
    QLineEdit* addLineEdit(const char* name, const QString& text, QRect rect, int maxLength);
    QCheckBox* addCheckBox(const char* name, bool checked, QRect rect);
    QPushButton* addButton(const char* name, const QString& caption, QRect rect);
    void buildMenus();

    std::function<void()> m_onCloseBox;
    QWidget* m_client = nullptr;
    QStyle* m_checkBoxStyle = nullptr;
    WidgetWindow* m_window = nullptr;
    WidgetTextBox* m_hostName = nullptr;
    WidgetTextBox* m_checkURL = nullptr;
    WidgetTextBox* m_hostPort = nullptr;
    WidgetTextBox* m_checkTime = nullptr;
    WidgetCheckBox* m_AutoCheck = nullptr;
    WidgetCheckBox* m_AutoSend = nullptr;
    WidgetCheckBox* m_Beep_Check = nullptr;
    WidgetCheckBox* m_Pop_Check = nullptr;
    WidgetCheckBox* m_Mail_Check = nullptr;
    WidgetCheckBox* m_Com_Check = nullptr;
    WidgetLabel* m_socketMon = nullptr;
    WidgetLabel* m_ErrMsgWin = nullptr;
    WidgetMultiLineBox* m_monitorWin = nullptr;
    WidgetMultiLineBox* m_sendLine = nullptr;
    WidgetButton* m_optionBot = nullptr;
    WidgetButton* m_EndBot = nullptr;
    WidgetButton* m_ConnBot = nullptr;
    WidgetMenuItem* m_connect_menu = nullptr;
    WidgetMenuItem* m_close_menu = nullptr;
    WidgetMenuItem* m_end_menu = nullptr;
    WidgetMenuItem* m_set_opt_menu = nullptr;
    WidgetMenuItem* m_help_ver_menu = nullptr;
};

}  // namespace korvex
