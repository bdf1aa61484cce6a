#include "ui/widget_label.h"

#include <QPalette>

namespace korvex {

WidgetLabel::WidgetLabel(QLabel* label) : QObject(label), m_label(label) {
    // A caption is shown as it is: an error text with "<" is no markup.
    label->setTextFormat(Qt::PlainText);
    label->setAutoFillBackground(false);
}

QString WidgetLabel::caption() const {
    return m_label ? m_label->text() : QString();
}

void WidgetLabel::setCaption(const QString& caption) {
    if (m_label) m_label->setText(caption);
}

Rgb WidgetLabel::foreColor() const {
    return m_label ? m_label->palette().color(QPalette::Active, QPalette::WindowText).rgba() : 0;
}

void WidgetLabel::setForeColor(Rgb color) {
    if (!m_label) return;
    // The poller sets the colour twice a second; an unchanged one costs nothing.
    if (foreColor() == color) return;
    QPalette palette = m_label->palette();
    // In every colour group: the status and error lines keep their colour
    // while a dialog has the window disabled.
    palette.setColor(QPalette::WindowText, QColor::fromRgba(color));
    m_label->setPalette(palette);
}

}  // namespace korvex
