#pragma once

#include <QObject>
#include <QPointer>

#include "platform/controls.h"
#include "ui/exact_text_edit.h"

namespace korvex {

// A multi-line text box. Its text is exactly what was set, appended, typed
// or pasted, each line break as it came (typed Enter gives CR LF); key
// presses reach the handler before the box sees them. Owned by the widget it
// wraps.
class WidgetMultiLineBox : public QObject, public KeyTextBox {
public:
    explicit WidgetMultiLineBox(ExactTextEdit* edit);

    QString text() const override;
    void setText(const QString& text) override;
    bool enabled() const override;
    void setEnabled(bool enabled) override;
    void appendAtEnd(const QString& text) override;
    void setOnKeyPress(KeyPressHandler handler) override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPointer<ExactTextEdit> m_edit;
    KeyPressHandler m_onKey;
};

}  // namespace korvex
