#include <QtTest>

#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTextBlock>

#include "ui/widget_button.h"
#include "ui/widget_check_box.h"
#include "ui/widget_combo_box.h"
#include "ui/widget_label.h"
#include "ui/widget_multi_line_box.h"
#include "ui/widget_text_box.h"

using namespace korvex;

class WidgetAdaptersTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void multiLineAppendShowsLineBreaks_data();
    void multiLineAppendShowsLineBreaks();
    void multiLineAppendKeepsTypedTextAndPutsCaretAtEnd();
    void keyPressReachesHandlerAndSwallowedKeyIsNotTyped();
    void focusedButtonIsPressedByEnterAsBySpace_data();
    void focusedButtonIsPressedByEnterAsBySpace();
    void checkBoxRaisesClickOnEveryChangeAlsoNested();
    void labelShowsPlainTextInItsColourAlsoWhenDisabled();
    void lineEditAppendsAtEnd();
    void comboBoxKeepsItemDataAndClampsTheIndex();
};

void WidgetAdaptersTest::multiLineAppendShowsLineBreaks_data() {
    QTest::addColumn<QStringList>("appends");
    QTest::addColumn<QStringList>("lines");  // the blocks the pane shows
    QTest::newRow("CR LF is one break") << QStringList{"HTTP/1.0 200 OK\r\nServer: x\r\n"}
                                        << QStringList{"HTTP/1.0 200 OK", "Server: x", ""};
    QTest::newRow("empty line after an answer ending in CR LF")
        << QStringList{"body\r\n", "\r\n"} << QStringList{"body", "", ""};
    // Every log line ends in CR LF: a CR that ends an append has no LF to
    // wait for, and each append is taken as it came.
    QTest::newRow("CR and LF in two appends are two breaks")
        << QStringList{"a\r", "\nb\r\n"} << QStringList{"a", "", "b", ""};
    QTest::newRow("bare LF") << QStringList{"a\nb"} << QStringList{"a", "b"};
    QTest::newRow("lone CR") << QStringList{"a\rb"} << QStringList{"a", "b"};
    QTest::newRow("LF then CR is two breaks") << QStringList{"a\n\rb"} << QStringList{"a", "", "b"};
    QTest::newRow("CR at the end, no LF after it")
        << QStringList{"a\r", "b"} << QStringList{"a", "b"};
    QTest::newRow("paragraph separator and frame marks")
        << QStringList{QString::fromUtf16(u"a\u2029b\uFDD0c\uFDD1d")}
        << QStringList{"a", "b", "c", "d"};
    QTest::newRow("empty append changes nothing") << QStringList{"a", ""} << QStringList{"a"};
}

void WidgetAdaptersTest::multiLineAppendShowsLineBreaks() {
    QFETCH(QStringList, appends);
    QFETCH(QStringList, lines);
    ExactTextEdit edit;
    auto* box = new WidgetMultiLineBox(&edit);
    for (const QString& piece : appends) box->appendAtEnd(piece);
    QStringList shown;
    for (QTextBlock b = edit.document()->begin(); b.isValid(); b = b.next()) shown << b.text();
    QCOMPARE(shown, lines);
    // No CR survives as a glyph of its own, and the text reads back exactly
    // as it was appended, each break in its own form.
    QVERIFY(!edit.toPlainText().contains(QLatin1Char('\r')));
    QCOMPARE(box->text(), appends.join(QString()));
}

void WidgetAdaptersTest::multiLineAppendKeepsTypedTextAndPutsCaretAtEnd() {
    ExactTextEdit edit;
    auto* box = new WidgetMultiLineBox(&edit);
    box->appendAtEnd(QStringLiteral("first\r\n"));
    edit.moveCursor(QTextCursor::Start);
    QTest::keyClicks(&edit, QStringLiteral("typed "));
    box->appendAtEnd(QStringLiteral("second\r\n"));
    QCOMPARE(box->text(), QStringLiteral("typed first\r\nsecond\r\n"));
    QCOMPARE(edit.textCursor().position(), edit.document()->characterCount() - 1);
    box->setText(QString());
    QCOMPARE(box->text(), QString());
}

void WidgetAdaptersTest::keyPressReachesHandlerAndSwallowedKeyIsNotTyped() {
    ExactTextEdit edit;
    auto* box = new WidgetMultiLineBox(&edit);
    QList<int> seen;
    box->setOnKeyPress([&](int& key) {
        seen << key;
        if (key == 13) key = 0;
    });
    QTest::keyClicks(&edit, QStringLiteral("ab"));
    QTest::keyClick(&edit, Qt::Key_Return);
    QTest::keyClick(&edit, Qt::Key_Enter);
    QTest::keyClick(&edit, Qt::Key_Left);  // types nothing: no key code
    QCOMPARE(seen, QList<int>({'a', 'b', 13, 13}));
    QCOMPARE(edit.toPlainText(), QStringLiteral("ab"));
}

void WidgetAdaptersTest::focusedButtonIsPressedByEnterAsBySpace_data() {
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<int>("repeats");  // further auto-repeated presses while held
    QTest::addColumn<int>("clicks");
    QTest::newRow("Return") << int(Qt::Key_Return) << int(Qt::NoModifier) << 0 << 1;
    QTest::newRow("Enter on the keypad") << int(Qt::Key_Enter) << int(Qt::KeypadModifier) << 0 << 1;
    QTest::newRow("Space") << int(Qt::Key_Space) << int(Qt::NoModifier) << 0 << 1;
    QTest::newRow("Return held down") << int(Qt::Key_Return) << int(Qt::NoModifier) << 3 << 1;
    QTest::newRow("Ctrl+Return") << int(Qt::Key_Return) << int(Qt::ControlModifier) << 0 << 0;
    QTest::newRow("Escape") << int(Qt::Key_Escape) << int(Qt::NoModifier) << 0 << 0;
}

void WidgetAdaptersTest::focusedButtonIsPressedByEnterAsBySpace() {
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(int, repeats);
    QFETCH(int, clicks);
    QPushButton widget(QStringLiteral("接　続"));
    auto* button = new WidgetButton(&widget);
    int clicked = 0;
    button->setOnClick([&] { ++clicked; });
    widget.show();
    widget.setFocus();
    const auto mods = Qt::KeyboardModifiers(modifiers);
    const QString text = key == Qt::Key_Space ? QStringLiteral(" ") : QString();
    QKeyEvent press(QEvent::KeyPress, key, mods, text);
    QApplication::sendEvent(&widget, &press);
    for (int i = 0; i < repeats; ++i) {
        QKeyEvent again(QEvent::KeyPress, key, mods, text, true);
        QApplication::sendEvent(&widget, &again);
    }
    QKeyEvent release(QEvent::KeyRelease, key, mods, text);
    QApplication::sendEvent(&widget, &release);
    QCOMPARE(clicked, clicks);
    // Still never the default button.
    QVERIFY(!widget.isDefault() && !widget.autoDefault());
}

void WidgetAdaptersTest::checkBoxRaisesClickOnEveryChangeAlsoNested() {
    QCheckBox widget;
    auto* box = new WidgetCheckBox(&widget);
    QList<int> values;
    bool putBack = true;
    box->setOnClick([&] {
        values << box->value();
        // A handler that puts the box back raises Click again, inside itself.
        if (box->value() == 1 && putBack) {
            putBack = false;
            box->setValue(0);
        }
    });
    box->setValue(1);
    QCOMPARE(values, QList<int>({1, 0}));
    box->setValue(0);  // no change, no Click
    QCOMPARE(values.size(), 2);
    values.clear();
    QTest::mouseClick(&widget, Qt::LeftButton, {}, QPoint(6, widget.height() / 2));
    QCOMPARE(values, QList<int>({1}));
    QCOMPARE(box->value(), 1);
}

void WidgetAdaptersTest::labelShowsPlainTextInItsColourAlsoWhenDisabled() {
    QWidget parent;
    auto* widget = new QLabel(&parent);
    auto* label = new WidgetLabel(widget);
    label->setCaption(QStringLiteral("(1) 10061<b>refused</b>"));
    label->setForeColor(makeRgb(255, 0, 0));
    QCOMPARE(label->caption(), QStringLiteral("(1) 10061<b>refused</b>"));
    QCOMPARE(widget->textFormat(), Qt::PlainText);
    QCOMPARE(label->foreColor(), makeRgb(255, 0, 0));
    parent.setEnabled(false);
    QCOMPARE(widget->palette().color(QPalette::Disabled, QPalette::WindowText), QColor(255, 0, 0));
}

void WidgetAdaptersTest::lineEditAppendsAtEnd() {
    QLineEdit edit(QStringLiteral("ab"));
    auto* box = new WidgetTextBox(&edit);
    edit.setCursorPosition(0);
    box->appendAtEnd(QStringLiteral("cd"));
    QCOMPARE(box->text(), QStringLiteral("abcd"));
    QCOMPARE(edit.cursorPosition(), 4);
}

void WidgetAdaptersTest::comboBoxKeepsItemDataAndClampsTheIndex() {
    QComboBox widget;
    auto* box = new WidgetComboBox(&widget);
    box->addItem(QStringLiteral("COM1"), 1);
    box->addItem(QStringLiteral("COM16"), 16);
    QCOMPARE(box->count(), 2);
    QCOMPARE(box->itemText(1), QStringLiteral("COM16"));
    QCOMPARE(box->itemData(1), 16);
    box->setListIndex(1);
    QCOMPARE(box->listIndex(), 1);
    box->setListIndex(5);
    QCOMPARE(box->listIndex(), -1);
}

QTEST_MAIN(WidgetAdaptersTest)
#include "test_widget_adapters.moc"
