#include "ui/widget_check_box.h"

namespace korvex {

WidgetCheckBox::WidgetCheckBox(QCheckBox* box) : QObject(box), m_box(box) {
    box->setTristate(false);
    // toggled comes for a click and for setChecked alike, and nests: a
    // setChecked inside the handler raises the handler again at once.
    QObject::connect(box, &QCheckBox::toggled, this, [this] {
        if (m_onClick) m_onClick();
    });
}

int WidgetCheckBox::value() const {
    return m_box && m_box->isChecked() ? 1 : 0;
}

void WidgetCheckBox::setValue(int value) {
    if (m_box) m_box->setChecked(value != 0);
}

void WidgetCheckBox::setOnClick(ClickHandler handler) {
    m_onClick = std::move(handler);
}

bool WidgetCheckBox::enabled() const {
    return m_box && m_box->isEnabled();
}

void WidgetCheckBox::setEnabled(bool enabled) {
    if (m_box) m_box->setEnabled(enabled);
}

}  // namespace korvex
