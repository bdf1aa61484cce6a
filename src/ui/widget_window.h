#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>

#include "platform/controls.h"

namespace korvex {

// A window on a top-level widget. Unload deletes the widget once the
// current handler has returned, so a button of the window may unload it.
// Owned by the widget it wraps.
class WidgetWindow : public QObject, public Window {
public:
    explicit WidgetWindow(QWidget* window);

    bool enabled() const override;
    void setEnabled(bool enabled) override;
    void show() override;
    void hide() override;
    void unload() override;

    QWidget* widget() const { return m_window; }

private:
    QPointer<QWidget> m_window;
};

}  // namespace korvex
