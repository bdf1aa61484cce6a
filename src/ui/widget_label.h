#pragma once

#include <QLabel>
#include <QObject>
#include <QPointer>

#include "platform/controls.h"

namespace korvex {

// A label on a QLabel: plain text, transparent background, its own colour.
// Owned by the widget it wraps.
class WidgetLabel : public QObject, public Label {
public:
    explicit WidgetLabel(QLabel* label);

    QString caption() const override;
    void setCaption(const QString& caption) override;
    Rgb foreColor() const override;
    void setForeColor(Rgb color) override;

private:
    QPointer<QLabel> m_label;
};

}  // namespace korvex
