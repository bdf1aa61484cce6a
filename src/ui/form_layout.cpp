#include "ui/form_layout.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <limits>

#include "ui/exact_text_edit.h"
#include "ui/line_widget.h"
#include "ui/widget_button.h"
#include "ui/widget_check_box.h"
#include "ui/widget_combo_box.h"
#include "ui/widget_label.h"
#include "ui/widget_multi_line_box.h"
#include "ui/widget_text_box.h"
#include "ui/window_look.h"

namespace korvex {

namespace {

QRect placeOf(const LayoutRow& row) {
    return twipsRect(row.left, row.top, row.width, row.height);
}

void setTextColor(QWidget* widget, Rgb color) {
    QPalette palette = widget->palette();
    // In every colour group: a caption keeps its colour while a dialog has
    // the window disabled.
    palette.setColor(QPalette::WindowText, QColor::fromRgba(color));
    widget->setPalette(palette);
}

QLabel* makeLabel(QWidget* parent, const LayoutRow& row) {
    const ControlProperties& p = row.properties;
    auto* label = new QLabel(QString::fromUtf8(row.caption), parent);
    label->setTextFormat(Qt::PlainText);
    label->setAlignment((p.rightAligned ? Qt::AlignRight
                         : p.centered   ? Qt::AlignHCenter
                                        : Qt::AlignLeft) |
                        Qt::AlignTop);
    if (p.points > 0 || p.bold) {
        QFont font = formFont();
        if (p.points > 0) font.setPointSizeF(p.points);
        font.setBold(p.bold);
        label->setFont(font);
    }
    if (p.color) setTextColor(label, p.color);
    QRect place = placeOf(row);
    if (p.rightAligned) {
        // The substitute font sets Latin text wider than the Windows one did;
        // a caption that would be cut grows to the left, still ending at its box.
        const int needed = label->fontMetrics().horizontalAdvance(label->text());
        if (needed > place.width()) place.setLeft(place.right() + 1 - needed);
    }
    label->setGeometry(place);
    return label;
}

// The substitute font sets Latin captions wider than the original one did,
// and such a caption's box stands over the end of its label: a caption that
// would run under its box moves left until it shows whole, and a label too
// narrow for it grows. The box stays.
void keepCaptionBefore(QLabel* label, const QWidget* box) {
    constexpr int kGap = 2;
    const int needed = label->fontMetrics().horizontalAdvance(label->text());
    const int left = qMin(label->x(), box->x() - kGap - needed);
    label->setGeometry(left, label->y(), qMax(label->width(), needed), label->height());
}

QLineEdit* makeTextBox(QWidget* parent, const LayoutRow& row, const FormStyle& style) {
    auto* edit = new QLineEdit(parent);
    edit->setGeometry(placeOf(row));
    // The style's inner margin would hide the first of five digits in the
    // port box; the main window's boxes show their text up to the frame.
    if (style.boxTextToFrame) edit->setTextMargins(-1, 0, -1, 0);
    if (style.unlimitedBoxes) edit->setMaxLength(std::numeric_limits<int>::max());
    if (row.properties.password) edit->setEchoMode(QLineEdit::Password);
    edit->setText(QString::fromUtf8(row.caption));
    return edit;
}

ExactTextEdit* makeMultiLineBox(QWidget* parent, const LayoutRow& row) {
    const bool scrollBar = row.properties.scrollBar;
    auto* edit = new ExactTextEdit(parent);
    edit->setGeometry(placeOf(row));
    edit->setVerticalScrollBarPolicy(scrollBar ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
    edit->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    edit->setTabChangesFocus(true);
    // A box without a scroll bar is one line high: with the narrower margin
    // its line shows whole.
    edit->document()->setDocumentMargin(scrollBar ? 2 : 1);
    if (*row.caption) edit->setExactText(QString::fromUtf8(row.caption));
    return edit;
}

QCheckBox* makeCheckBox(QWidget* parent, const LayoutRow& row, const FormStyle& style) {
    // A caption of its own where the row gives one; the main window's boxes
    // have theirs beside them.
    auto* box = new QCheckBox(QString::fromUtf8(row.caption), parent);
    box->setGeometry(placeOf(row));
    if (style.checkBoxStyle) box->setStyle(style.checkBoxStyle);
    box->setChecked(row.properties.checked);
    return box;
}

QComboBox* makeList(QWidget* parent, const LayoutRow& row, const FormStyle& style) {
    auto* box = new QComboBox(parent);
    box->setEditable(false);
    box->setGeometry(placeOf(row));
    if (const Rgb background = row.properties.background) {
        QPalette palette = box->palette();
        palette.setColor(QPalette::Base, QColor::fromRgba(background));
        palette.setColor(QPalette::Button, QColor::fromRgba(background));
        box->setPalette(palette);
    }
    if (style.listStyle) box->setStyle(style.listStyle);
    return box;
}

QLabel* makePicture(QWidget* parent, const LayoutRow& row) {
    // The one picture of the windows: the logo.
    auto* image = new QLabel(parent);
    image->setGeometry(placeOf(row));
    image->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    image->setPixmap(logoPicture().pixmap(QSize(kLogoWidth, kLogoHeight)));
    return image;
}

}  // namespace

void FormControls::place(QWidget* parent, std::span<const LayoutRow> rows, const FormStyle& style) {
    m_window = parent->window()->objectName();
    QList<QWidget*> tabOrder;
    for (const LayoutRow& row : rows) {
        const QString name = QString::fromUtf8(row.name);
        const ControlProperties& p = row.properties;
        QWidget* widget = nullptr;
        QObject* adapter = nullptr;
        switch (row.kind) {
            case ControlKind::picture:
                widget = makePicture(parent, row);
                break;
            case ControlKind::label: {
                QLabel* label = makeLabel(parent, row);
                widget = label;
                adapter = new WidgetLabel(label);
                break;
            }
            case ControlKind::textBox: {
                QLineEdit* edit = makeTextBox(parent, row, style);
                widget = edit;
                adapter = new WidgetTextBox(edit, p.maxLength);
                break;
            }
            case ControlKind::multiLineBox: {
                ExactTextEdit* edit = makeMultiLineBox(parent, row);
                widget = edit;
                adapter = new WidgetMultiLineBox(edit);
                break;
            }
            case ControlKind::checkBox: {
                QCheckBox* box = makeCheckBox(parent, row, style);
                widget = box;
                adapter = new WidgetCheckBox(box);
                break;
            }
            case ControlKind::button: {
                auto* button = new QPushButton(QString::fromUtf8(row.caption), parent);
                button->setGeometry(placeOf(row));
                widget = button;
                adapter = new WidgetButton(button);
                // After the adapter, which makes every button no default.
                if (p.isDefault) button->setDefault(true);
                break;
            }
            case ControlKind::list: {
                QComboBox* box = makeList(parent, row, style);
                widget = box;
                adapter = new WidgetComboBox(box);
                break;
            }
            case ControlKind::line:
                // The default line colour of the platform's forms: the window text, black.
                widget = new LineWidget(parent, name,
                                        QColor::fromRgba(p.color ? p.color : makeRgb(0, 0, 0)),
                                        row.left, row.top, row.width, row.height, p.lineWidth);
                break;
        }
        widget->setObjectName(name);
        if (p.disabled) widget->setEnabled(false);
        if (p.tab > 0) {
            if (tabOrder.size() < p.tab) tabOrder.resize(p.tab);
            tabOrder[p.tab - 1] = widget;
        }
        add(name, widget, adapter);
    }
    for (const LayoutRow& row : rows) {
        if (!row.properties.before) continue;
        auto* label = qobject_cast<QLabel*>(widget(QString::fromUtf8(row.name)));
        if (label) keepCaptionBefore(label, widget(QString::fromUtf8(row.properties.before)));
    }
    for (qsizetype i = 1; i < tabOrder.size(); ++i)
        QWidget::setTabOrder(tabOrder[i - 1], tabOrder[i]);
    if (!tabOrder.isEmpty()) tabOrder.first()->setFocus();
}

void FormControls::add(const QString& name, QWidget* widget, QObject* adapter) {
    m_entries.insert(name, Entry{widget, adapter});
}

const FormControls::Entry& FormControls::entry(QStringView name) const {
    const auto it = m_entries.constFind(name.toString());
    if (it == m_entries.cend())
        qFatal("%s has no control named %s", qPrintable(m_window), qPrintable(name.toString()));
    return *it;
}

QWidget* FormControls::widget(QStringView name) const {
    return entry(name).widget;
}

template <typename Interface>
Interface& FormControls::find(QStringView name, const char* kind) const {
    auto* control = dynamic_cast<Interface*>(entry(name).adapter);
    if (!control)
        qFatal("%s of %s is not a %s", qPrintable(name.toString()), qPrintable(m_window), kind);
    return *control;
}

TextBox& FormControls::textBox(QStringView name) const {
    return find<TextBox>(name, "text box");
}

KeyTextBox& FormControls::keyTextBox(QStringView name) const {
    return find<KeyTextBox>(name, "text box with key presses");
}

Label& FormControls::label(QStringView name) const {
    return find<Label>(name, "label");
}

CheckBox& FormControls::checkBox(QStringView name) const {
    return find<CheckBox>(name, "check box");
}

Button& FormControls::button(QStringView name) const {
    return find<Button>(name, "button");
}

MenuItem& FormControls::menuItem(QStringView name) const {
    return find<MenuItem>(name, "menu item");
}

ComboBox& FormControls::comboBox(QStringView name) const {
    return find<ComboBox>(name, "drop-down list");
}

}  // namespace korvex
