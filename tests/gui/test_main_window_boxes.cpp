#include <QtTest>

#include <QClipboard>
#include <QGuiApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextBlock>

#include "ui/main_window.h"

using namespace korvex;

// The main window's monitor pane and command line as the logic uses them,
// with answers that once took the program down or held its window.
class MainWindowBoxesTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void paneShowsAnAnswerWithoutBreaksInShortDisplayLines_data();
    void paneShowsAnAnswerWithoutBreaksInShortDisplayLines();
    void paneKeepsTheNewest16MiCharactersOfAnEndlessAnswer();
    void pastedCommandGoesOutAsPasted_data();
    void pastedCommandGoesOutAsPasted();
    void pastedMegabyteIsKeptUpToTheBoxsOwnLimit_data();
    void pastedMegabyteIsKeptUpToTheBoxsOwnLimit();

private:
    std::unique_ptr<MainWindow> m_window;
};

void MainWindowBoxesTest::init() {
    m_window = std::make_unique<MainWindow>();
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
}

void MainWindowBoxesTest::cleanup() {
    m_window.reset();
}

void MainWindowBoxesTest::paneShowsAnAnswerWithoutBreaksInShortDisplayLines_data() {
    QTest::addColumn<QChar>("fill");
    QTest::addColumn<int>("chunk");
    QTest::newRow("1 MB of letters at once") << QChar(u'x') << (1 << 20);
    QTest::newRow("1 MB of letters in 4 KiB chunks") << QChar(u'x') << 4096;
    QTest::newRow("1 MB of NUL bytes") << QChar(u'\0') << (1 << 20);
}

void MainWindowBoxesTest::paneShowsAnAnswerWithoutBreaksInShortDisplayLines() {
    QFETCH(QChar, fill);
    QFETCH(int, chunk);
    const QString answer(1 << 20, fill);
    // As the check logs it: the chunks of one line, then the log line's end.
    for (qsizetype i = 0; i < answer.size(); i += chunk)
        m_window->textBox(u"monitorWin").appendAtEnd(answer.mid(i, chunk));
    m_window->textBox(u"monitorWin").appendAtEnd(QStringLiteral("\r\n"));
    QCoreApplication::processEvents();

    // Word wrap lays a line out in time that grows with the square of its
    // length: the pane shows the run in display lines short enough to lay
    // out at once, and its text is the answer unchanged.
    auto* pane = m_window->findChild<QPlainTextEdit*>(QStringLiteral("monitorWin"));
    int longest = 0;
    for (QTextBlock b = pane->document()->begin(); b.isValid(); b = b.next())
        longest = qMax(longest, b.length() - 1);
    QVERIFY2(longest <= 1024, qPrintable(QStringLiteral("a display line of %1").arg(longest)));
    QVERIFY(m_window->textBox(u"monitorWin").text() == answer + QStringLiteral("\r\n"));
}

void MainWindowBoxesTest::paneKeepsTheNewest16MiCharactersOfAnEndlessAnswer() {
    constexpr qsizetype kCapacity = 16 * 1024 * 1024;
    QString chunk;
    int line = 0;
    while (chunk.size() < 1 << 20)
        chunk += QStringLiteral("<tr><td>%1</td></tr>\r\n").arg(line++, 8, 10, QLatin1Char('0'));
    QString all;
    for (int i = 0; i < 20; ++i) {
        const QString piece = chunk + QStringLiteral("<p>chunk %1</p>\r\n").arg(i);
        all += piece;
        m_window->textBox(u"monitorWin").appendAtEnd(piece);
    }
    const QString text = m_window->textBox(u"monitorWin").text();
    const QString notice = MainWindow::droppedTextNotice() + QStringLiteral("\r\n");
    // Bounded, whatever the server sends: the newest text, whole lines of it,
    // after one line that says older text went.
    auto* pane = m_window->findChild<QPlainTextEdit*>(QStringLiteral("monitorWin"));
    QVERIFY2(pane->document()->characterCount() <= kCapacity + notice.size(),
             qPrintable(QString::number(pane->document()->characterCount())));
    QVERIFY2(text.startsWith(notice), qPrintable(text.left(60)));
    QCOMPARE(text.count(MainWindow::droppedTextNotice()), 1);
    const QString kept = text.mid(notice.size());
    QVERIFY(kept.size() > kCapacity - kCapacity / 8);
    QVERIFY(all.endsWith(kept));
    QCOMPARE(all.at(all.size() - kept.size() - 1), QLatin1Char('\n'));
}

void MainWindowBoxesTest::pastedCommandGoesOutAsPasted_data() {
    QTest::addColumn<QString>("pasted");
    QTest::newRow("LF only") << QStringLiteral("HEAD / HTTP/1.0\nHost: localhost\n");
    QTest::newRow("lone CR") << QStringLiteral("a\rb");
    QTest::newRow("a megabyte without a break") << QString(1 << 20, QLatin1Char('q'));
}

void MainWindowBoxesTest::pastedCommandGoesOutAsPasted() {
    QFETCH(QString, pasted);
    m_window->keyTextBox(u"sendLine").setEnabled(true);
    auto* line = m_window->findChild<QPlainTextEdit*>(QStringLiteral("sendLine"));
    QGuiApplication::clipboard()->setText(pasted);
    QTest::keyClick(line, Qt::Key_V, Qt::ControlModifier);
    QCoreApplication::processEvents();
    QVERIFY(m_window->keyTextBox(u"sendLine").text() == pasted);
}

void MainWindowBoxesTest::pastedMegabyteIsKeptUpToTheBoxsOwnLimit_data() {
    QTest::addColumn<QString>("box");
    QTest::addColumn<int>("kept");  // characters of the paste the box keeps
    constexpr int kMegabyte = 1 << 20;
    QTest::newRow("hostName") << "hostName" << kMegabyte;
    QTest::newRow("checkURL") << "checkURL" << kMegabyte;
    // The boxes with a typing limit of their own keep that many.
    QTest::newRow("hostPort") << "hostPort" << 5;
    QTest::newRow("checkTime") << "checkTime" << 3;
    QTest::newRow("monitorWin") << "monitorWin" << kMegabyte;
    QTest::newRow("sendLine") << "sendLine" << kMegabyte;
}

void MainWindowBoxesTest::pastedMegabyteIsKeptUpToTheBoxsOwnLimit() {
    QFETCH(QString, box);
    QFETCH(int, kept);
    QString pasted(1 << 20, QLatin1Char('7'));
    pasted[0] = u'/';
    pasted[pasted.size() - 1] = u'z';
    QWidget* widget = m_window->findChild<QWidget*>(box);
    QVERIFY(widget);
    widget->setEnabled(true);
    widget->setFocus();
    QGuiApplication::clipboard()->setText(pasted);
    QTest::keyClick(widget, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(widget, Qt::Key_V, Qt::ControlModifier);
    QCoreApplication::processEvents();
    // Nothing of it is cut behind the operator's back: what the logic reads
    // is the paste, its last character included.
    const QString text = box == u"sendLine"     ? m_window->keyTextBox(box).text()
                         : box == u"monitorWin" ? m_window->textBox(box).text()
                                                : qobject_cast<QLineEdit*>(widget)->text();
    QCOMPARE(text.size(), qsizetype(kept));
    QVERIFY(text == pasted.left(kept));
    if (box != u"monitorWin" && box != u"sendLine")
        QVERIFY(m_window->textBox(box).text() == pasted.left(kept));
}

QTEST_MAIN(MainWindowBoxesTest)
#include "test_main_window_boxes.moc"
