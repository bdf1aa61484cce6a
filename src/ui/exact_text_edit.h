#pragma once

#include <QPlainTextEdit>
#include <QString>
#include <QStringView>

class QTextBlock;
class QTextCursor;

namespace korvex {

// A plain-text box that gives back exactly the text it was given.
//
// The document knows only one kind of line break, so each line keeps the
// break that began it (CR LF, a lone LF or CR, ...) in its block format, and
// reading the text writes each break back as it came. A run of more than
// kDisplayRun characters without a break is cut into display lines that
// stand for no character at all: word wrap lays a line out in time that
// grows with the square of its length, and a megabyte without a break would
// hold the window for a minute.
//
// Typed Enter gives CR LF; pasting and copying keep the text as it is.
class ExactTextEdit : public QPlainTextEdit {
    Q_OBJECT
public:
    static constexpr int kDisplayRun = 512;

    explicit ExactTextEdit(QWidget* parent = nullptr);

    QString exactText() const;
    void setExactText(const QString& text);
    // Appends at the very end and puts the caret after it.
    void appendExact(const QString& text);
    // Inserts at the caret, in place of the selection.
    void insertExact(const QString& text);

    // Keeps at most about `characters` of appended text: the oldest whole
    // lines go first, and `notice` is said once, as the first line, when the
    // first of them goes. 0 keeps everything.
    void setCapacity(qsizetype characters, const QString& notice);
    qsizetype capacity() const { return m_capacity; }

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void insertFromMimeData(const QMimeData* source) override;
    QMimeData* createMimeDataFromSelection() const override;

private:
    void insertAt(QTextCursor& cursor, QStringView text);
    void insertRun(QTextCursor& cursor, QStringView run);
    QString textBetween(int from, int to) const;
    void keepWithinCapacity();
    // Backspace or Delete next to a display cut removes the character
    // beyond it, as in the unbroken line.
    bool deleteAcrossCut(bool backwards);

    qsizetype m_capacity = 0;
    QString m_notice;
    bool m_noticeSaid = false;
};

}  // namespace korvex
