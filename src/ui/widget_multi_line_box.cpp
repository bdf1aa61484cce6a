#include "ui/widget_multi_line_box.h"

#include <QKeyEvent>
#include <QTextCursor>
#include <QTextDocument>

namespace korvex {

WidgetMultiLineBox::WidgetMultiLineBox(QPlainTextEdit* edit) : QObject(edit), m_edit(edit) {
    edit->installEventFilter(this);
}

QString WidgetMultiLineBox::text() const {
    if (!m_edit) return QString();
    QString text = m_edit->toPlainText();
    text.replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
    return text;
}

void WidgetMultiLineBox::setText(const QString& text) {
    if (!m_edit) return;
    // The document turns CR LF, a lone CR and a lone LF each into one break.
    m_edit->setPlainText(text);
    m_lengthAfterCr = text.endsWith(QLatin1Char('\r')) ? m_edit->document()->characterCount() : -1;
}

bool WidgetMultiLineBox::enabled() const {
    return m_edit && m_edit->isEnabled();
}

void WidgetMultiLineBox::setEnabled(bool enabled) {
    if (m_edit) m_edit->setEnabled(enabled);
}

void WidgetMultiLineBox::appendAtEnd(const QString& text) {
    if (!m_edit || text.isEmpty()) return;
    QTextDocument* document = m_edit->document();
    QStringView piece(text);
    // A CR LF split between two appends is still one line break.
    if (m_lengthAfterCr == document->characterCount() && piece.startsWith(QLatin1Char('\n')))
        piece = piece.mid(1);
    // Inserting at the end touches only the new text; setPlainText of the
    // whole would cost the pane's size on every call.
    QTextCursor cursor(document);
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(piece.toString());
    m_lengthAfterCr = text.endsWith(QLatin1Char('\r')) ? document->characterCount() : -1;
    m_edit->setTextCursor(cursor);
}

void WidgetMultiLineBox::setOnKeyPress(KeyPressHandler handler) {
    m_onKey = std::move(handler);
}

int WidgetMultiLineBox::KeyAsciiOf(int key, const QString& text) {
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

bool WidgetMultiLineBox::eventFilter(QObject* watched, QEvent* event) {
    if (watched != m_edit || event->type() != QEvent::KeyPress || !m_onKey)
        return QObject::eventFilter(watched, event);
    auto* keyEvent = static_cast<QKeyEvent*>(event);
    const int original = KeyAsciiOf(keyEvent->key(), keyEvent->text());
    if (original < 0) return false;
    int keyAscii = original;
    m_onKey(keyAscii);
    if (!m_edit) return true;  // the handler unloaded the window
    if (keyAscii == original) return false;
    if (keyAscii == 0) return true;
    // The handler typed another key in place of this one.
    if (keyAscii == 13) {
        m_edit->insertPlainText(QStringLiteral("\n"));
    } else if (keyAscii != 8 && keyAscii != 27) {
        m_edit->insertPlainText(QString(QChar(char16_t(keyAscii))));
    }
    return true;
}

}  // namespace korvex
