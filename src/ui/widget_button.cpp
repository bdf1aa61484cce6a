#include "ui/widget_button.h"

namespace korvex {

WidgetButton::WidgetButton(QPushButton* button) : QObject(button), m_button(button) {
    button->setAutoDefault(false);
    button->setDefault(false);
    QObject::connect(button, &QPushButton::clicked, this, [this] {
        if (m_onClick) m_onClick();
    });
}

QString WidgetButton::caption() const {
    return m_button ? m_button->text() : QString();
}

void WidgetButton::setCaption(const QString& caption) {
    if (m_button) m_button->setText(caption);
}

void WidgetButton::setOnClick(ClickHandler handler) {
    m_onClick = std::move(handler);
}

}  // namespace korvex
