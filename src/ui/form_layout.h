#pragma once

#include <QHash>
#include <QString>
#include <QStringView>
#include <span>

#include "platform/controls.h"

class QObject;
class QStyle;
class QWidget;

namespace korvex {

// What a row of a layout table makes.
enum class ControlKind { picture, label, textBox, multiLineBox, checkBox, button, list, line };

// The properties of a row that matter; each default is the form's own.
struct ControlProperties {
    // The font, "ＭＳ Ｐゴシック": its size (0 keeps the form's) and weight.
    double points = 0;
    bool bold = false;
    // The colour of a caption's text or of a line; 0 keeps the form's.
    Rgb color = 0;
    // The background of a list.
    Rgb background = 0;
    bool rightAligned = false;
    // A caption in the middle of its place.
    bool centered = false;
    // The box that stands over the end of this caption.
    const char* before = nullptr;
    // At most this many typed characters; 0 for the box's default.
    int maxLength = 0;
    bool disabled = false;
    // A box whose text shows as dots and cannot be copied out.
    bool password = false;
    bool checked = false;
    // A multi-line box's vertical scroll bar, always shown.
    bool scrollBar = false;
    // A line's width in pixels.
    int lineWidth = 1;
    // The place in the Tab key's order, from 1; the first has the focus.
    int tab = 0;
    // The button that Enter anywhere in the window presses.
    bool isDefault = false;
};

// One control: its name, kind, caption (or text at start) and place in
// twips: left, top, width, height; for a line its two ends, x1, y1, x2, y2.
struct LayoutRow {
    const char* name;
    ControlKind kind;
    const char* caption;
    int left, top, width, height;
    ControlProperties properties = {};
};

// What the controls of one kind differ in from window to window.
struct FormStyle {
    // Text boxes show their text up to the frame, without the style's margin.
    bool boxTextToFrame = false;
    // Text boxes without a limit of their own take text of any length; the
    // toolkit's default would cut at 32767 characters.
    bool unlimitedBoxes = false;
    QStyle* checkBoxStyle = nullptr;
    QStyle* listStyle = nullptr;
};

// The controls of one window, made from its layout table and found by name
// as the interfaces the logic uses. An unknown name or a control of another
// kind is a fault of the program: it ends naming the control.
class FormControls {
public:
    // Places one control per row on `parent`, in the rows' order, which is
    // also the order of drawing and of the Tab key where no row says more.
    void place(QWidget* parent, std::span<const LayoutRow> rows, const FormStyle& style = {});
    // A control made elsewhere (a menu item): its adapter under its name.
    void add(const QString& name, QWidget* widget, QObject* adapter);

    QWidget* widget(QStringView name) const;

    TextBox& textBox(QStringView name) const;
    KeyTextBox& keyTextBox(QStringView name) const;
    Label& label(QStringView name) const;
    CheckBox& checkBox(QStringView name) const;
    Button& button(QStringView name) const;
    MenuItem& menuItem(QStringView name) const;
    ComboBox& comboBox(QStringView name) const;

private:
    struct Entry {
        QWidget* widget = nullptr;
        QObject* adapter = nullptr;
    };
    const Entry& entry(QStringView name) const;
    template <typename Interface>
    Interface& find(QStringView name, const char* kind) const;

    QString m_window;
    QHash<QString, Entry> m_entries;
};

}  // namespace korvex
