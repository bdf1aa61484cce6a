#pragma once

#include <QLineEdit>
#include <QObject>
#include <QPointer>

#include "platform/controls.h"

namespace korvex {

// A one-line text box on a QLineEdit. With a typing limit the user types at
// most that many characters, yet a longer text the program puts in shows
// whole and reads back unchanged: the limit grows to such a text and shrinks
// back towards its own as the user shortens it. Owned by the widget it wraps.
class WidgetTextBox : public QObject, public TextBox {
public:
    explicit WidgetTextBox(QLineEdit* edit, int typingLimit = 0);

    QString text() const override;
    void setText(const QString& text) override;
    bool enabled() const override;
    void setEnabled(bool enabled) override;
    void appendAtEnd(const QString& text) override;

private:
    void fitLimit(const QString& text);

    QPointer<QLineEdit> m_edit;
    int m_typingLimit;
};

}  // namespace korvex
