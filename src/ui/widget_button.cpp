#include "ui/widget_button.h"

#include <QKeyEvent>

namespace korvex {

WidgetButton::WidgetButton(QPushButton* button) : QObject(button), m_button(button) {
    button->setAutoDefault(false);
    button->setDefault(false);
    button->installEventFilter(this);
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

bool WidgetButton::enabled() const {
    return m_button && m_button->isEnabled();
}

void WidgetButton::setEnabled(bool enabled) {
    if (m_button) m_button->setEnabled(enabled);
}

bool WidgetButton::eventFilter(QObject* watched, QEvent* event) {
    // By the parent, not the guard: during the button's destruction the
    // guard would cast what is left of it back to a button.
    if (event->type() != QEvent::KeyPress || watched != parent() || !m_button)
        return QObject::eventFilter(watched, event);
    auto* key = static_cast<QKeyEvent*>(event);
    if ((key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter) ||
        (key->modifiers() & ~Qt::KeypadModifier)) {
        return false;
    }
    // Qt lets only a default button take Enter; held down, it presses once.
    if (!key->isAutoRepeat()) m_button->click();
    return true;
}

}  // namespace korvex
