#pragma once

#include <QObject>
#include <QPlainTextEdit>
#include <QPointer>

#include "platform/controls.h"

namespace korvex {

// A multi-line text box on a QPlainTextEdit. Its text speaks CR LF, as the
// logic does; key presses reach the handler before the box sees them.
// Owned by the widget it wraps.
class WidgetMultiLineBox : public QObject, public KeyTextBox {
public:
    explicit WidgetMultiLineBox(QPlainTextEdit* edit);

    QString text() const override;
    void setText(const QString& text) override;
    bool enabled() const override;
    void setEnabled(bool enabled) override;
    void appendAtEnd(const QString& text) override;
    void setOnKeyPress(KeyPressHandler handler) override;

    QPlainTextEdit* widget() const { return m_edit; }

    // The key code a key press stands for (13 for Enter), or -1 for a key
    // that types no character.
    static int KeyAsciiOf(int key, const QString& text);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPointer<QPlainTextEdit> m_edit;
    KeyPressHandler m_onKey;
    // The document's length right after an append that ended in a CR: a LF
    // that starts the next append then closes the same line break.
    int m_lengthAfterCr = -1;
};

}  // namespace korvex
