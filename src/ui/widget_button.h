#pragma once

#include <QObject>
#include <QPointer>
#include <QPushButton>

#include "platform/controls.h"

namespace korvex {

// A command button on a QPushButton. Never a default button: Enter in a
// box does not press it. With the focus on it, Enter presses it as Space
// does. Owned by the widget it wraps.
class WidgetButton : public QObject, public Button {
public:
    explicit WidgetButton(QPushButton* button);

    QString caption() const override;
    void setCaption(const QString& caption) override;
    void setOnClick(ClickHandler handler) override;
    bool enabled() const override;
    void setEnabled(bool enabled) override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPointer<QPushButton> m_button;
    ClickHandler m_onClick;
};

}  // namespace korvex
