#include "ui/exact_text_edit.h"

#include "shared/line_end.h"

#include <QKeyEvent>
#include <QMimeData>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

namespace korvex {

namespace {

// The break that begins a block, as text: absent for CR LF, empty for a
// display cut.
constexpr int kBreakProperty = QTextFormat::UserProperty + 1;
// The block that says older text was dropped.
constexpr int kNoticeProperty = QTextFormat::UserProperty + 2;
// A cut looks this far back for a blank, so that words stay whole.
constexpr int kBlankSearch = 64;

// Every character the document would take for a line break of its own,
// the frame marks included: each must come through as itself.
bool isBreak(QChar c) {
    const char16_t u = c.unicode();
    return u == u'\r' || u == u'\n' || u == 0x2029 || u == 0xFDD0 || u == 0xFDD1;
}

QTextBlockFormat breakFormat(QStringView brk) {
    QTextBlockFormat format;
    if (brk != kCrLf) format.setProperty(kBreakProperty, brk.toString());
    return format;
}

QString breakBefore(const QTextBlock& block) {
    const QTextBlockFormat format = block.blockFormat();
    return format.hasProperty(kBreakProperty) ? format.stringProperty(kBreakProperty) : kCrLf;
}

bool isCut(const QTextBlock& block) {
    const QTextBlockFormat format = block.blockFormat();
    return format.hasProperty(kBreakProperty) && format.stringProperty(kBreakProperty).isEmpty();
}

// The end of the lines from `from` on that each end in CR LF and need no
// display cut; `from` when there are none.
qsizetype shortCrLfLinesEnd(QStringView text, qsizetype from) {
    const qsizetype n = text.size();
    qsizetype end = from;
    qsizetype lineStart = from;
    for (qsizetype p = from; p < n; ++p) {
        if (text[p] == QLatin1Char('\r') && p + 1 < n && text[p + 1] == QLatin1Char('\n')) {
            end = p + 2;
            lineStart = end;
            ++p;
            continue;
        }
        if (isBreak(text[p]) || p - lineStart >= ExactTextEdit::kDisplayRun) break;
    }
    return end;
}

}  // namespace

ExactTextEdit::ExactTextEdit(QWidget* parent) : QPlainTextEdit(parent) {}

QString ExactTextEdit::exactText() const {
    return textBetween(0, document()->characterCount() - 1);
}

void ExactTextEdit::setExactText(const QString& text) {
    // Empties the document, its block formats and the undo history at once.
    QPlainTextEdit::setPlainText(QString());
    m_noticeSaid = false;
    if (!text.isEmpty()) {
        QTextCursor cursor(document());
        cursor.beginEditBlock();
        insertAt(cursor, text);
        cursor.endEditBlock();
        document()->clearUndoRedoStacks();
        moveCursor(QTextCursor::Start);
    }
}

void ExactTextEdit::appendExact(const QString& text) {
    if (text.isEmpty()) return;
    QTextDocument* document = this->document();
    QTextCursor cursor(document);
    cursor.movePosition(QTextCursor::End);
    cursor.beginEditBlock();
    insertAt(cursor, text);
    cursor.endEditBlock();
    keepWithinCapacity();
    cursor.movePosition(QTextCursor::End);
    setTextCursor(cursor);
}

void ExactTextEdit::insertExact(const QString& text) {
    QTextCursor cursor = textCursor();
    cursor.beginEditBlock();
    cursor.removeSelectedText();
    insertAt(cursor, text);
    cursor.endEditBlock();
    setTextCursor(cursor);
    ensureCursorVisible();
}

void ExactTextEdit::setCapacity(qsizetype characters, const QString& notice) {
    m_capacity = characters;
    m_notice = notice;
}

void ExactTextEdit::insertAt(QTextCursor& cursor, QStringView text) {
    qsizetype i = 0;
    const qsizetype n = text.size();
    for (;;) {
        qsizetype j = i;
        while (j < n && !isBreak(text[j])) ++j;
        if (j > i) insertRun(cursor, text.sliced(i, j - i));
        if (j == n) return;
        const qsizetype length =
            text[j] == QLatin1Char('\r') && j + 1 < n && text[j + 1] == QLatin1Char('\n') ? 2 : 1;
        cursor.insertBlock(breakFormat(text.sliced(j, length)));
        i = j + length;
        // Right after a CR LF the block has the plain format, which the
        // document copies to the blocks it makes itself: the short CR LF
        // lines that follow go in at once, as one insertText.
        if (length == 2) {
            const qsizetype end = shortCrLfLinesEnd(text, i);
            if (end > i) {
                cursor.insertText(text.sliced(i, end - i).toString());
                i = end;
            }
        }
    }
}

void ExactTextEdit::insertRun(QTextCursor& cursor, QStringView run) {
    qsizetype room = kDisplayRun - cursor.positionInBlock();
    while (run.size() > room) {
        qsizetype take = qMax<qsizetype>(room, 0);
        if (take > kBlankSearch) {
            for (qsizetype k = take; k > take - kBlankSearch; --k) {
                if (run[k - 1] == QLatin1Char(' ') || run[k - 1] == QLatin1Char('\t')) {
                    take = k;
                    break;
                }
            }
        }
        // Never between the halves of a surrogate pair.
        if (take > 0 && run[take - 1].isHighSurrogate() && run[take].isLowSurrogate()) --take;
        if (take > 0) cursor.insertText(run.first(take).toString());
        cursor.insertBlock(breakFormat(QStringView()));
        run = run.sliced(take);
        room = kDisplayRun;
    }
    if (!run.isEmpty()) cursor.insertText(run.toString());
}

QString ExactTextEdit::textBetween(int from, int to) const {
    const QTextDocument* document = this->document();
    from = qBound(0, from, document->characterCount() - 1);
    to = qBound(from, to, document->characterCount() - 1);
    QString text;
    for (QTextBlock block = document->findBlock(from); block.isValid() && block.position() <= to;
         block = block.next()) {
        const int start = block.position();
        // The break that begins this block stands on the position before it.
        if (start > from) text += breakBefore(block);
        const int first = qMax(from, start) - start;
        const int last = qMin(to, start + block.length() - 1) - start;
        if (last > first) text += QStringView(block.text()).sliced(first, last - first);
    }
    return text;
}

void ExactTextEdit::keepWithinCapacity() {
    QTextDocument* document = this->document();
    const int count = document->characterCount();
    if (m_capacity <= 0 || count <= m_capacity) return;
    // Down to a sixteenth below the capacity, so that trimming comes once
    // per that much text instead of on every append.
    const qsizetype keep = m_capacity - m_capacity / 16;
    const int keepFrom = int(count - keep);

    const QTextBlock first = document->begin();
    const bool noticeShown =
        first.blockFormat().boolProperty(kNoticeProperty) && first.next().isValid();
    const int dropFrom = noticeShown ? first.next().position() : 0;
    // The oldest whole lines go; a line longer than all that is kept goes
    // in part, at a display cut.
    QTextBlock at = document->findBlock(keepFrom);
    if (at.position() < keepFrom) at = at.next();
    QTextBlock cut;
    QTextBlock partial;
    for (QTextBlock block = at; block.isValid(); block = block.next()) {
        if (!partial.isValid()) partial = block;
        if (!isCut(block)) {
            cut = block;
            break;
        }
    }
    if (!cut.isValid()) cut = partial;
    if (!cut.isValid() || cut.position() <= dropFrom) return;

    QTextCursor cursor(document);
    cursor.beginEditBlock();
    cursor.setPosition(dropFrom);
    cursor.setPosition(cut.position(), QTextCursor::KeepAnchor);
    cursor.removeSelectedText();
    if (noticeShown) {
        // The kept text begins after the notice's own CR LF.
        cursor.setBlockFormat(breakFormat(kCrLf));
    } else if (!m_noticeSaid) {
        cursor.setPosition(0);
        cursor.insertText(m_notice);
        cursor.insertBlock(breakFormat(kCrLf));
        cursor.setPosition(0);
        QTextBlockFormat notice;
        notice.setProperty(kNoticeProperty, true);
        cursor.setBlockFormat(notice);
        m_noticeSaid = true;
    }
    cursor.endEditBlock();
}

bool ExactTextEdit::deleteAcrossCut(bool backwards) {
    QTextCursor cursor = textCursor();
    if (cursor.hasSelection()) return false;
    const QTextBlock block = cursor.block();
    if (backwards) {
        if (cursor.positionInBlock() != 0 || !isCut(block)) return false;
        cursor.beginEditBlock();
        cursor.deletePreviousChar();  // the cut
        cursor.deletePreviousChar();
        cursor.endEditBlock();
    } else {
        if (cursor.positionInBlock() != block.length() - 1 || !isCut(block.next())) return false;
        cursor.beginEditBlock();
        cursor.deleteChar();  // the cut
        cursor.deleteChar();
        cursor.endEditBlock();
    }
    setTextCursor(cursor);
    return true;
}

void ExactTextEdit::keyPressEvent(QKeyEvent* event) {
    if (!isReadOnly()) {
        if (event->matches(QKeySequence::InsertParagraphSeparator) ||
            event->matches(QKeySequence::InsertLineSeparator)) {
            insertExact(kCrLf);
            event->accept();
            return;
        }
        const bool plain = !(event->modifiers() & ~(Qt::ShiftModifier | Qt::KeypadModifier));
        if (plain && event->key() == Qt::Key_Backspace && deleteAcrossCut(true)) {
            event->accept();
            return;
        }
        if (plain && event->key() == Qt::Key_Delete && deleteAcrossCut(false)) {
            event->accept();
            return;
        }
    }
    QPlainTextEdit::keyPressEvent(event);
}

void ExactTextEdit::insertFromMimeData(const QMimeData* source) {
    if (!source || !source->hasText()) return;
    insertExact(source->text());
}

QMimeData* ExactTextEdit::createMimeDataFromSelection() const {
    auto* data = new QMimeData;
    const QTextCursor cursor = textCursor();
    data->setText(textBetween(cursor.selectionStart(), cursor.selectionEnd()));
    return data;
}

}  // namespace korvex
