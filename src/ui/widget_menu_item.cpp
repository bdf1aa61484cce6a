#include "ui/widget_menu_item.h"

namespace korvex {

WidgetMenuItem::WidgetMenuItem(QAction* action) : QObject(action), m_action(action) {
    QObject::connect(action, &QAction::triggered, this, [this] {
        if (m_onClick) m_onClick();
    });
}

bool WidgetMenuItem::enabled() const {
    return m_action && m_action->isEnabled();
}

void WidgetMenuItem::setEnabled(bool enabled) {
    if (m_action) m_action->setEnabled(enabled);
}

bool WidgetMenuItem::checked() const {
    return m_action && m_action->isChecked();
}

void WidgetMenuItem::setChecked(bool checked) {
    if (!m_action) return;
    // Only the logic decides the mark: a click leaves it as it was until then.
    m_action->setChecked(checked);
}

void WidgetMenuItem::setOnClick(ClickHandler handler) {
    m_onClick = std::move(handler);
}

}  // namespace korvex
