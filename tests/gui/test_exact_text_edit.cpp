#include <QtTest>

#include <QClipboard>
#include <QGuiApplication>
#include <QTextBlock>

#include "ui/exact_text_edit.h"
#include "ui/widget_multi_line_box.h"

using namespace korvex;

namespace {

int longestBlock(const QTextDocument* document) {
    int longest = 0;
    for (QTextBlock b = document->begin(); b.isValid(); b = b.next())
        longest = qMax(longest, b.length() - 1);
    return longest;
}

QString lines(int from, int to) {
    QString text;
    for (int i = from; i < to; ++i) text += QStringLiteral("line %1\r\n").arg(i);
    return text;
}

}  // namespace

// The box under the monitor pane and the command line: the text it gives
// back is the text it got, whatever the line breaks and however long the
// lines, and the pane keeps only so much of an endless answer.
class ExactTextEditTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void longRunIsCutForDisplayOnly_data();
    void longRunIsCutForDisplayOnly();
    void pastedTextIsKeptAndCopiedBackExactly_data();
    void pastedTextIsKeptAndCopiedBackExactly();
    void typedEnterGivesCrLfAndHandlerKeyIsTypedAsCrLf();
    void backspaceAndDeleteAtADisplayCutRemoveTheCharacterBeyond();
    void paneKeepsTheNewestWholeLinesAndSaysOnceThatOlderWent();
    void lineLongerThanTheCapacityKeepsItsNewestPart();
    void emptyingThePaneLetsTheNoticeComeAgain();
};

void ExactTextEditTest::longRunIsCutForDisplayOnly_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("chunk");  // appended in pieces of this size, 0 for all at once

    const QString letters = QString(1 << 20, QLatin1Char('x'));
    QTest::newRow("1 MB of one letter, at once") << letters << 0;
    QTest::newRow("1 MB of one letter, in 4 KiB pieces") << letters << 4096;
    QTest::newRow("1 MB of NUL") << QString(1 << 20, QChar(u'\0')) << 0;
    QString words;
    while (words.size() < 200000) words += QStringLiteral("word%1 ").arg(words.size());
    QTest::newRow("words with blanks, in odd pieces") << words << 777;
    // Pairs that a cut at every kDisplayRun characters would split.
    QString pairs = QStringLiteral("a");
    while (pairs.size() < 10000) pairs += QString::fromUtf16(u"\U0001F600");
    QTest::newRow("surrogate pairs across the cuts") << pairs << 0;
    QTest::newRow("long lines between real breaks")
        << QString(5000, QLatin1Char('y')) + QStringLiteral("\r\n") +
               QString(3000, QLatin1Char('z')) + QStringLiteral("\n")
        << 1000;
}

void ExactTextEditTest::longRunIsCutForDisplayOnly() {
    QFETCH(QString, text);
    QFETCH(int, chunk);
    ExactTextEdit edit;
    if (chunk == 0) {
        edit.appendExact(text);
    } else {
        for (qsizetype i = 0; i < text.size(); i += chunk) edit.appendExact(text.mid(i, chunk));
    }
    // No display line is long enough to hold the window up, and the text is
    // the text as it came.
    QVERIFY2(longestBlock(edit.document()) <= ExactTextEdit::kDisplayRun,
             qPrintable(QString::number(longestBlock(edit.document()))));
    QCOMPARE(edit.exactText().size(), text.size());
    QVERIFY(edit.exactText() == text);
    for (QTextBlock b = edit.document()->begin(); b.isValid(); b = b.next())
        QVERIFY2(b.text().isEmpty() || !b.text().back().isHighSurrogate(),
                 "a surrogate pair was cut in two");
    QCOMPARE(edit.textCursor().position(), edit.document()->characterCount() - 1);
}

void ExactTextEditTest::pastedTextIsKeptAndCopiedBackExactly_data() {
    QTest::addColumn<QString>("pasted");
    QTest::newRow("LF only") << QStringLiteral("GET / HTTP/1.0\nHost: a\n");
    QTest::newRow("CR LF") << QStringLiteral("a\r\nb");
    QTest::newRow("lone CR") << QStringLiteral("a\rb\r");
    QTest::newRow("every break at once") << QStringLiteral("a\r\n\n\r\r\nb\n\n");
    QTest::newRow("no-break space and line separator") << QString::fromUtf16(u"a\u00A0b\u2028c");
    QTest::newRow("a megabyte without a break") << QString(1 << 20, QLatin1Char('m'));
}

void ExactTextEditTest::pastedTextIsKeptAndCopiedBackExactly() {
    QFETCH(QString, pasted);
    ExactTextEdit edit;
    auto* box = new WidgetMultiLineBox(&edit);
    edit.show();
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->setText(pasted);
    QTest::keyClicks(&edit, QStringLiteral("<"));
    QTest::keyClick(&edit, Qt::Key_V, Qt::ControlModifier);
    QTest::keyClicks(&edit, QStringLiteral(">"));
    QCOMPARE(box->text(), QStringLiteral("<") + pasted + QStringLiteral(">"));
    QVERIFY(longestBlock(edit.document()) <= ExactTextEdit::kDisplayRun + 2);

    // Copied out again, a selection holds the same characters.
    clipboard->clear();
    QTest::keyClick(&edit, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(&edit, Qt::Key_C, Qt::ControlModifier);
    QVERIFY(clipboard->text() == QStringLiteral("<") + pasted + QStringLiteral(">"));
}

void ExactTextEditTest::typedEnterGivesCrLfAndHandlerKeyIsTypedAsCrLf() {
    ExactTextEdit edit;
    auto* box = new WidgetMultiLineBox(&edit);
    box->setText(QStringLiteral("ab\ncd"));
    edit.moveCursor(QTextCursor::End);
    edit.moveCursor(QTextCursor::Left);
    QTest::keyClick(&edit, Qt::Key_Return);
    QTest::keyClick(&edit, Qt::Key_Enter, Qt::KeypadModifier);
    QTest::keyClick(&edit, Qt::Key_Return, Qt::ShiftModifier);
    QCOMPARE(box->text(), QStringLiteral("ab\nc\r\n\r\n\r\nd"));

    // A handler that types Enter in place of another key.
    box->setOnKeyPress([](int& key) {
        if (key == '#') key = 13;
    });
    QTest::keyClicks(&edit, QStringLiteral("#"));
    QCOMPARE(box->text(), QStringLiteral("ab\nc\r\n\r\n\r\n\r\nd"));
}

void ExactTextEditTest::backspaceAndDeleteAtADisplayCutRemoveTheCharacterBeyond() {
    ExactTextEdit edit;
    const QString run =
        QString(ExactTextEdit::kDisplayRun, QLatin1Char('a')) + QString(10, QLatin1Char('b'));
    edit.setExactText(run);
    QTextBlock second = edit.document()->begin().next();
    QVERIFY2(second.isValid(), "no display cut");
    QTextCursor cursor(second);
    edit.setTextCursor(cursor);
    QTest::keyClick(&edit, Qt::Key_Backspace);
    QCOMPARE(edit.exactText(),
             run.left(ExactTextEdit::kDisplayRun - 1) + run.mid(ExactTextEdit::kDisplayRun));

    edit.setExactText(run);
    cursor = QTextCursor(edit.document()->begin());
    cursor.movePosition(QTextCursor::EndOfBlock);
    edit.setTextCursor(cursor);
    QTest::keyClick(&edit, Qt::Key_Delete);
    QCOMPARE(edit.exactText(),
             run.left(ExactTextEdit::kDisplayRun) + run.mid(ExactTextEdit::kDisplayRun + 1));
}

void ExactTextEditTest::paneKeepsTheNewestWholeLinesAndSaysOnceThatOlderWent() {
    ExactTextEdit edit;
    const QString notice = QStringLiteral("older text went");
    edit.setCapacity(1600, notice);
    QString all;
    for (int i = 0; i < 400; ++i) {
        const QString line = QStringLiteral("line %1\r\n").arg(i);
        all += line;
        edit.appendExact(line);
        const int count = edit.document()->characterCount();
        QVERIFY2(count <= 1600 + notice.size() + 2, qPrintable(QString::number(count)));
    }
    const QString text = edit.exactText();
    QVERIFY2(text.startsWith(notice + QStringLiteral("\r\nline ")), qPrintable(text.left(80)));
    QCOMPARE(text.count(notice), 1);
    // After the notice come whole lines, up to the newest, as appended.
    const QString kept = text.mid(notice.size() + 2);
    QVERIFY(all.endsWith(kept));
    QVERIFY(all.at(all.size() - kept.size() - 1) == QLatin1Char('\n'));
    QVERIFY(kept.size() > 1200);
    QVERIFY(kept.endsWith(QStringLiteral("line 399\r\n")));
    QCOMPARE(edit.textCursor().position(), edit.document()->characterCount() - 1);
}

void ExactTextEditTest::lineLongerThanTheCapacityKeepsItsNewestPart() {
    ExactTextEdit edit;
    edit.setCapacity(4000, QStringLiteral("N"));
    edit.appendExact(lines(0, 10));
    QString run;
    for (int i = 0; i < 1000; ++i) {
        const QString piece = QStringLiteral("%1,").arg(i, 5, 10, QLatin1Char('0'));
        run += piece;
        edit.appendExact(piece);
    }
    const QString text = edit.exactText();
    QVERIFY2(text.startsWith(QStringLiteral("N\r\n")), qPrintable(text.left(20)));
    const QString kept = text.mid(3);
    QVERIFY(kept.size() <= 4000);
    QVERIFY(kept.size() >= 4000 - 4000 / 16 - ExactTextEdit::kDisplayRun);
    QVERIFY(run.endsWith(kept));
}

void ExactTextEditTest::emptyingThePaneLetsTheNoticeComeAgain() {
    ExactTextEdit edit;
    edit.setCapacity(500, QStringLiteral("N"));
    edit.appendExact(lines(0, 100));
    QVERIFY(edit.exactText().startsWith(QStringLiteral("N\r\n")));
    edit.setExactText(QString());
    QCOMPARE(edit.exactText(), QString());
    edit.appendExact(lines(0, 10));
    QCOMPARE(edit.exactText(), lines(0, 10));
    edit.appendExact(lines(10, 100));
    QVERIFY(edit.exactText().startsWith(QStringLiteral("N\r\n")));
    QCOMPARE(edit.exactText().count(QStringLiteral("N")), 1);
}

QTEST_MAIN(ExactTextEditTest)
#include "test_exact_text_edit.moc"
