#pragma once

#include <QString>

#include "platform/controls.h"
#include "platform/timer.h"

namespace korvex::cli {

// The main window's controls held in memory, for the check that runs with
// no window and no display. They keep what the logic sets and raise what the
// window's controls raise; nobody types into them or clicks them but the
// check itself.

class MemoryTextBox : public KeyTextBox {
public:
    QString text() const override { return m_text; }
    void setText(const QString& text) override { m_text = text; }
    bool enabled() const override { return m_enabled; }
    void setEnabled(bool enabled) override { m_enabled = enabled; }
    void appendAtEnd(const QString& text) override { m_text += text; }
    // No keys come: there is no keyboard.
    void setOnKeyPress(KeyPressHandler) override {}

private:
    QString m_text;
    bool m_enabled = true;
};

class MemoryLabel : public Label {
public:
    QString caption() const override { return m_caption; }
    void setCaption(const QString& caption) override;
    Rgb foreColor() const override { return m_color; }
    void setForeColor(Rgb color) override { m_color = color; }

    // Runs at every caption set, the same text again included.
    std::function<void(const QString&)> onCaption;

private:
    QString m_caption;
    Rgb m_color = 0;
};

class MemoryCheckBox : public CheckBox {
public:
    int value() const override { return m_value; }
    // As the window's box: every change raises Click.
    void setValue(int value) override;
    void setOnClick(ClickHandler handler) override { m_onClick = std::move(handler); }

private:
    int m_value = 0;
    ClickHandler m_onClick;
};

class MemoryButton : public Button {
public:
    QString caption() const override { return m_caption; }
    void setCaption(const QString& caption) override { m_caption = caption; }
    void setOnClick(ClickHandler handler) override { m_onClick = std::move(handler); }
    // What a press of the window's button does.
    void click();

private:
    QString m_caption;
    ClickHandler m_onClick;
};

class MemoryMenuItem : public MenuItem {
public:
    bool enabled() const override { return m_enabled; }
    void setEnabled(bool enabled) override { m_enabled = enabled; }
    void setOnClick(ClickHandler) override {}

private:
    bool m_enabled = true;
};

class MemoryWindow : public Window {
public:
    bool enabled() const override { return m_enabled; }
    void setEnabled(bool enabled) override { m_enabled = enabled; }
    void show() override {}
    void hide() override {}
    void unload() override {}

private:
    bool m_enabled = true;
};

// A timer that ticks when the check says so instead of after its period:
// the poller runs once the socket has something new to show, so a check
// waits for no half-second tick. Stopped (period 0) it does not tick.
class ProgressTimer : public Timer {
public:
    int interval() const override { return m_interval; }
    void setInterval(int ms) override { m_interval = ms; }
    void setOnTimer(std::function<void()> handler) override { m_handler = std::move(handler); }
    void tick();

private:
    int m_interval = 0;
    std::function<void()> m_handler;
};

}  // namespace korvex::cli
