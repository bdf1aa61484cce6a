#include "ui/widget_text_box.h"

#include <algorithm>

namespace korvex {

WidgetTextBox::WidgetTextBox(QLineEdit* edit, int typingLimit)
    : QObject(edit), m_edit(edit), m_typingLimit(typingLimit) {
    if (m_typingLimit <= 0) return;
    fitLimit(edit->text());
    QObject::connect(edit, &QLineEdit::textEdited, this,
                     [this](const QString& text) { fitLimit(text); });
}

QString WidgetTextBox::text() const {
    return m_edit ? m_edit->text() : QString();
}

void WidgetTextBox::setText(const QString& text) {
    if (!m_edit) return;
    fitLimit(text);
    m_edit->setText(text);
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

void WidgetTextBox::fitLimit(const QString& text) {
    // Never below the text's length, which would cut it.
    if (m_typingLimit > 0 && m_edit)
        m_edit->setMaxLength(int(std::max<qsizetype>(m_typingLimit, text.size())));
}

}  // namespace korvex
