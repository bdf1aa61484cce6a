#pragma once

#include <QStringList>
#include <functional>

#include "platform/controls.h"

namespace korvex::test {

class FakeTextBox : public KeyTextBox {
public:
    QString text() const override { return m_text; }
    void setText(const QString& text) override { m_text = text; }
    bool enabled() const override { return m_enabled; }
    void setEnabled(bool enabled) override { m_enabled = enabled; }
    void appendAtEnd(const QString& text) override {
        m_text += text;
        caret = m_text.size();
    }
    void setOnKeyPress(KeyPressHandler handler) override { m_onKey = std::move(handler); }

    // What the window does with a typed key: the handler sees it first; a
    // key it leaves nonzero is typed into the box. Returns the key as left.
    int press(int keyAscii) {
        if (m_onKey) m_onKey(keyAscii);
        if (keyAscii == 13) {
            m_text += QStringLiteral("\r\n");
        } else if (keyAscii != 0) {
            m_text += QChar(keyAscii);
        }
        return keyAscii;
    }

    qsizetype caret = 0;

private:
    QString m_text;
    bool m_enabled = true;
    KeyPressHandler m_onKey;
};

class FakeLabel : public Label {
public:
    QString caption() const override { return m_caption; }
    void setCaption(const QString& caption) override { m_caption = caption; }
    Rgb foreColor() const override { return m_color; }
    void setForeColor(Rgb color) override { m_color = color; }

private:
    QString m_caption;
    Rgb m_color = 0;
};

class FakeCheckBox : public CheckBox {
public:
    explicit FakeCheckBox(int value = 0) : m_value(value) {}
    int value() const override { return m_value; }
    // Like the window's box: every change raises Click.
    void setValue(int value) override {
        if (value == m_value) return;
        m_value = value;
        if (m_onClick) m_onClick();
    }
    void setOnClick(ClickHandler handler) override { m_onClick = std::move(handler); }
    // The user's click toggles the box; a disabled one takes no click.
    void click() {
        if (m_enabled) setValue(m_value == 1 ? 0 : 1);
    }
    bool enabled() const override { return m_enabled; }
    void setEnabled(bool enabled) override { m_enabled = enabled; }

private:
    int m_value;
    bool m_enabled = true;
    ClickHandler m_onClick;
};

class FakeButton : public Button {
public:
    explicit FakeButton(QString caption = QString()) : m_caption(std::move(caption)) {}
    QString caption() const override { return m_caption; }
    void setCaption(const QString& caption) override { m_caption = caption; }
    void setOnClick(ClickHandler handler) override { m_onClick = std::move(handler); }
    bool enabled() const override { return m_enabled; }
    void setEnabled(bool enabled) override { m_enabled = enabled; }
    // A disabled button cannot be pressed.
    bool click() {
        if (!m_enabled) return false;
        if (m_onClick) m_onClick();
        return true;
    }

private:
    QString m_caption;
    ClickHandler m_onClick;
    bool m_enabled = true;
};

class FakeMenuItem : public MenuItem {
public:
    bool enabled() const override { return m_enabled; }
    void setEnabled(bool enabled) override { m_enabled = enabled; }
    bool checked() const override { return m_checked; }
    void setChecked(bool checked) override { m_checked = checked; }
    void setOnClick(ClickHandler handler) override { m_onClick = std::move(handler); }
    // A disabled item cannot be chosen.
    bool click() {
        if (!m_enabled) return false;
        if (m_onClick) m_onClick();
        return true;
    }

private:
    bool m_enabled = true;
    bool m_checked = false;
    ClickHandler m_onClick;
};

class FakeComboBox : public ComboBox {
public:
    void addItem(const QString& text, int data) override {
        m_texts << text;
        m_data << data;
    }
    int count() const override { return int(m_texts.size()); }
    QString itemText(int index) const override { return m_texts.value(index); }
    int itemData(int index) const override { return m_data.value(index); }
    int listIndex() const override { return m_index; }
    // Like the window's list: every change of the selection is told.
    void setListIndex(int index) override {
        const int next = index >= 0 && index < count() ? index : -1;
        if (next == m_index) return;
        m_index = next;
        if (m_onChange) m_onChange();
    }
    bool enabled() const override { return m_enabled; }
    void setEnabled(bool enabled) override { m_enabled = enabled; }
    void setOnChange(ClickHandler handler) override { m_onChange = std::move(handler); }
    // The user's pick; a disabled list takes none.
    bool pick(int index) {
        if (!m_enabled) return false;
        setListIndex(index);
        return true;
    }

private:
    QStringList m_texts;
    QList<int> m_data;
    int m_index = -1;
    bool m_enabled = true;
    ClickHandler m_onChange;
};

class FakeWindow : public Window {
public:
    bool enabled() const override { return m_enabled; }
    void setEnabled(bool enabled) override { m_enabled = enabled; }
    void show() override { shown = true; }
    void hide() override { shown = false; }
    void unload() override {
        shown = false;
        ++unloadCount;
        if (onUnload) onUnload();
    }

    bool shown = false;
    int unloadCount = 0;
    // Called at every unload, after it has been counted.
    std::function<void()> onUnload;

private:
    bool m_enabled = true;
};

}  // namespace korvex::test
