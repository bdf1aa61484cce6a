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

void WidgetMenuItem::setOnClick(ClickHandler handler) {
    m_onClick = std::move(handler);
}

}  // namespace korvex
