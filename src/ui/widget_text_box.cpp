#include "ui/widget_text_box.h"

namespace korvex {

WidgetTextBox::WidgetTextBox(QLineEdit* edit) : QObject(edit), m_edit(edit) {}

QString WidgetTextBox::text() const {
    return m_edit ? m_edit->text() : QString();
}

void WidgetTextBox::setText(const QString& text) {
    if (m_edit) m_edit->setText(text);
}

bool WidgetTextBox::enabled() const {
    return m_edit && m_edit->isEnabled();
}

void WidgetTextBox::setEnabled(bool enabled) {
    if (m_edit) m_edit->setEnabled(enabled);
}

void WidgetTextBox::appendAtEnd(const QString& text) {
    if (!m_edit) return;
    m_edit->end(false);
    m_edit->insert(text);
}

}  // namespace korvex
