#pragma once

#include <QComboBox>
#include <QObject>
#include <QPointer>

#include "platform/controls.h"

namespace korvex {

// A drop-down list on a QComboBox; each entry's item data is a whole number
// kept in Qt::UserRole. Owned by the widget it wraps.
class WidgetComboBox : public QObject, public ComboBox {
public:
    explicit WidgetComboBox(QComboBox* box);

    void addItem(const QString& text, int data) override;

    int count() const override;
    QString itemText(int index) const override;
    int itemData(int index) const override;
    int listIndex() const override;
    void setListIndex(int index) override;
    bool enabled() const override;
    void setEnabled(bool enabled) override;
    void setOnChange(ClickHandler handler) override;

private:
    QPointer<QComboBox> m_box;
    ClickHandler m_onChange;
};

}  // namespace korvex
