#include "ui/widget_combo_box.h"

namespace korvex {

WidgetComboBox::WidgetComboBox(QComboBox* box) : QObject(box), m_box(box) {
    QObject::connect(box, &QComboBox::currentIndexChanged, this, [this] {
        if (m_onChange) m_onChange();
    });
}

void WidgetComboBox::addItem(const QString& text, int data) {
    if (m_box) m_box->addItem(text, data);
}

int WidgetComboBox::count() const {
    return m_box ? m_box->count() : 0;
}

QString WidgetComboBox::itemText(int index) const {
    return m_box ? m_box->itemText(index) : QString();
}

int WidgetComboBox::itemData(int index) const {
    return m_box ? m_box->itemData(index).toInt() : 0;
}

int WidgetComboBox::listIndex() const {
    return m_box ? m_box->currentIndex() : -1;
}

void WidgetComboBox::setListIndex(int index) {
    if (!m_box) return;
    m_box->setCurrentIndex(index >= 0 && index < m_box->count() ? index : -1);
}

bool WidgetComboBox::enabled() const {
    return m_box && m_box->isEnabled();
}

void WidgetComboBox::setEnabled(bool enabled) {
    if (m_box) m_box->setEnabled(enabled);
}

void WidgetComboBox::setOnChange(ClickHandler handler) {
    m_onChange = std::move(handler);
}

}  // namespace korvex
