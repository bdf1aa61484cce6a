#include "ui/widget_multi_line_box.h"

#include <QKeyEvent>

namespace korvex {

WidgetMultiLineBox::WidgetMultiLineBox(ExactTextEdit* edit) : QObject(edit), m_edit(edit) {
    edit->installEventFilter(this);
}

QString WidgetMultiLineBox::text() const {
    return m_edit ? m_edit->exactText() : QString();
}

void WidgetMultiLineBox::setText(const QString& text) {
    if (m_edit) m_edit->setExactText(text);
}

bool WidgetMultiLineBox::enabled() const {
    return m_edit && m_edit->isEnabled();
}

void WidgetMultiLineBox::setEnabled(bool enabled) {
    if (m_edit) m_edit->setEnabled(enabled);
}

void WidgetMultiLineBox::appendAtEnd(const QString& text) {
    // Inserting at the end touches only the new text; setting the whole
    // would cost the pane's size on every call.
    if (m_edit) m_edit->appendExact(text);
}

void WidgetMultiLineBox::setOnKeyPress(KeyPressHandler handler) {
    m_onKey = std::move(handler);
}

namespace {

// The key code a key press stands for (13 for Enter), or -1 for a key that
// types no character.
int keyAsciiOf(int key, const QString& text) {
    switch (key) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
            return 13;
        case Qt::Key_Backspace:
            return 8;
        case Qt::Key_Escape:
            return 27;
        case Qt::Key_Tab:
        case Qt::Key_Backtab:
            return -1;  // moves the focus, types nothing
        default:
            break;
    }
    if (text.size() != 1) return -1;
    return text.at(0).unicode();
}

}  // namespace

bool WidgetMultiLineBox::eventFilter(QObject* watched, QEvent* event) {
    // By the parent, not the guard: during the box's destruction the guard
    // would cast what is left of it back to a box.
    if (event->type() != QEvent::KeyPress || watched != parent() || !m_onKey || !m_edit)
        return QObject::eventFilter(watched, event);
    auto* keyEvent = static_cast<QKeyEvent*>(event);
    const int original = keyAsciiOf(keyEvent->key(), keyEvent->text());
    if (original < 0) return false;
    int keyAscii = original;
    m_onKey(keyAscii);
    if (!m_edit) return true;  // the handler unloaded the window
    if (keyAscii == original) return false;
    if (keyAscii == 0) return true;
    // The handler typed another key in place of this one.
    if (keyAscii == 13) {
        m_edit->insertExact(QStringLiteral("\r\n"));
    } else if (keyAscii != 8 && keyAscii != 27) {
        m_edit->insertExact(QString(QChar(char16_t(keyAscii))));
    }
    return true;
}

}  // namespace korvex
