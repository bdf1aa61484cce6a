#pragma once

#include <QAction>
#include <QObject>
#include <QPointer>

#include "platform/controls.h"

namespace korvex {

// A menu item on a QAction. Owned by the action it wraps.
class WidgetMenuItem : public QObject, public MenuItem {
public:
    explicit WidgetMenuItem(QAction* action);

    bool enabled() const override;
    void setEnabled(bool enabled) override;
    void setOnClick(ClickHandler handler) override;
    bool checked() const override;
    void setChecked(bool checked) override;

private:
    QPointer<QAction> m_action;
    ClickHandler m_onClick;
};

}  // namespace korvex
