#include "cli/headless_controls.h"

namespace korvex::cli {

void MemoryLabel::setCaption(const QString& caption) {
    m_caption = caption;
    if (onCaption) onCaption(caption);
}

void MemoryCheckBox::setValue(int value) {
    if (value == m_value) return;
    m_value = value;
    if (m_onClick) m_onClick();
}

void MemoryButton::click() {
    if (m_onClick) m_onClick();
}

void ProgressTimer::tick() {
    if (m_interval == 0 || !m_handler) return;
    m_handler();
}

}  // namespace korvex::cli
