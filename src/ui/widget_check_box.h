#pragma once

#include <QCheckBox>
#include <QObject>
#include <QPointer>

#include "platform/controls.h"

namespace korvex {

// A check box on a QCheckBox. Every change of value raises Click, whether
// the user or the program made it, also a change made inside Click itself.
// Owned by the widget it wraps.
class WidgetCheckBox : public QObject, public CheckBox {
public:
    explicit WidgetCheckBox(QCheckBox* box);

    int value() const override;
    void setValue(int value) override;
    void setOnClick(ClickHandler handler) override;
    bool enabled() const override;
    void setEnabled(bool enabled) override;

private:
    QPointer<QCheckBox> m_box;
    ClickHandler m_onClick;
};

}  // namespace korvex
