#pragma once

#include <QString>
#include <functional>

namespace korvex {

// Narrow views of the window controls: exactly the properties the logic uses.
// ui/ implements them on widgets; tests use fakes.

using ClickHandler = std::function<void()>;

// A colour as 0xAARRGGBB, the layout QRgb uses, without needing Qt Gui here.
using Rgb = quint32;
constexpr Rgb makeRgb(int r, int g, int b) {
    return 0xff000000u | (quint32(r & 0xff) << 16) | (quint32(g & 0xff) << 8) | quint32(b & 0xff);
}

class TextBox {
public:
    virtual ~TextBox() = default;
    virtual QString text() const = 0;
    virtual void setText(const QString& text) = 0;
    virtual bool enabled() const = 0;
    virtual void setEnabled(bool enabled) = 0;
    // Appends at the end and puts the caret after it, so the box shows its
    // last line. Costs what it appends, not what the box holds.
    virtual void appendAtEnd(const QString& text) = 0;
};

// A text box whose key presses reach the logic first. The handler gets the
// key code (13 for Enter) and may set it to 0 to swallow the key.
using KeyPressHandler = std::function<void(int& keyAscii)>;

class KeyTextBox : public TextBox {
public:
    virtual void setOnKeyPress(KeyPressHandler handler) = 0;
};

class Label {
public:
    virtual ~Label() = default;
    virtual QString caption() const = 0;
    virtual void setCaption(const QString& caption) = 0;
    virtual Rgb foreColor() const = 0;
    virtual void setForeColor(Rgb color) = 0;
};

// A check box raises its Click on every change of value, whether the user
// or the program made it.
class CheckBox {
public:
    virtual ~CheckBox() = default;
    virtual int value() const = 0;  // 0 unticked, 1 ticked
    virtual void setValue(int value) = 0;
    virtual void setOnClick(ClickHandler handler) = 0;
    // Kept from being changed while it does not apply.
    virtual bool enabled() const = 0;
    virtual void setEnabled(bool enabled) = 0;
};

class Button {
public:
    virtual ~Button() = default;
    virtual QString caption() const = 0;
    virtual void setCaption(const QString& caption) = 0;
    virtual void setOnClick(ClickHandler handler) = 0;
    // Kept from being pressed while the work it starts is under way.
    virtual bool enabled() const = 0;
    virtual void setEnabled(bool enabled) = 0;
};

class MenuItem {
public:
    virtual ~MenuItem() = default;
    virtual bool enabled() const = 0;
    virtual void setEnabled(bool enabled) = 0;
    // The check mark of an item that is a switch.
    virtual bool checked() const { return false; }
    virtual void setChecked(bool checked) { Q_UNUSED(checked); }
    virtual void setOnClick(ClickHandler handler) = 0;
};

// A drop-down list of entries, each with its item data.
class ComboBox {
public:
    virtual ~ComboBox() = default;
    // Appends an entry at the end.
    virtual void addItem(const QString& text, int data) = 0;
    virtual int count() const = 0;
    virtual QString itemText(int index) const = 0;
    virtual int itemData(int index) const = 0;
    virtual int listIndex() const = 0;  // -1 when nothing is selected
    virtual void setListIndex(int index) = 0;
    virtual bool enabled() const = 0;
    virtual void setEnabled(bool enabled) = 0;
    // Called after every change of the selection, by the user or the program.
    virtual void setOnChange(ClickHandler handler) = 0;
};

class Window {
public:
    virtual ~Window() = default;
    virtual bool enabled() const = 0;
    virtual void setEnabled(bool enabled) = 0;
    virtual void show() = 0;
    virtual void hide() = 0;
    // Destroys the window; the next show loads it afresh.
    virtual void unload() = 0;
};

}  // namespace korvex
