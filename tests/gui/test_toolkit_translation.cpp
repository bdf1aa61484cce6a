#include <QtTest>

#include <QApplication>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTranslator>

#include "app/toolkit_translation.h"

using namespace korvex;

// Qt's own texts beside the program's Japanese: its message box buttons and
// the text boxes' context menus. This test runs under LANG=ja_JP.UTF-8.
class ToolkitTranslationTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanup();
    void toolkitTextsFollowTheUsersLanguage_data();
    void toolkitTextsFollowTheUsersLanguage();
    void japaneseSystemLocaleLoadsItByDefault();

private:
    void expectTexts(const QString& cancel, const QString& selectAll);
    QPointer<QTranslator> m_translator;
};

namespace {

// An action's text without its mnemonic and shortcut: "すべてを選択\tCtrl+A".
QString Bare(QString text) {
    text = text.section(QLatin1Char('\t'), 0, 0);
    text.remove(QRegularExpression(QStringLiteral("\\(&.\\)|&")));
    return text;
}

QStringList MenuTexts(QMenu* menu) {
    QStringList texts;
    for (QAction* action : menu->actions())
        if (!action->isSeparator()) texts << Bare(action->text());
    delete menu;
    return texts;
}

const QString kJapaneseCancel = QStringLiteral("キャンセル");
const QString kJapaneseSelectAll = QStringLiteral("すべてを選択");

}  // namespace

void ToolkitTranslationTest::initTestCase() {
    const QString qm =
        QLibraryInfo::path(QLibraryInfo::TranslationsPath) + QStringLiteral("/qtbase_ja.qm");
    QVERIFY2(QFileInfo::exists(qm), qPrintable(qm + " is missing: run scripts/setup.sh"));
}

void ToolkitTranslationTest::cleanup() {
    if (m_translator) {
        QCoreApplication::removeTranslator(m_translator);
        delete m_translator;
    }
}

void ToolkitTranslationTest::expectTexts(const QString& cancel, const QString& selectAll) {
    QMessageBox box;
    box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
    QCOMPARE(box.button(QMessageBox::Cancel)->text(), cancel);
    // "OK" is "OK" in Japanese too.
    QCOMPARE(box.button(QMessageBox::Ok)->text(), QStringLiteral("OK"));

    QLineEdit line(QStringLiteral("www"));
    QVERIFY2(MenuTexts(line.createStandardContextMenu()).contains(selectAll),
             qPrintable(selectAll));
    QPlainTextEdit pane(QStringLiteral("HTTP/1.0 200 OK"));
    QVERIFY2(MenuTexts(pane.createStandardContextMenu()).contains(selectAll),
             qPrintable(selectAll));
}

void ToolkitTranslationTest::toolkitTextsFollowTheUsersLanguage_data() {
    QTest::addColumn<QLocale>("locale");
    QTest::addColumn<bool>("emptyFolder");  // Qt's translations not installed
    QTest::addColumn<bool>("loaded");
    QTest::addColumn<QString>("cancel");
    QTest::addColumn<QString>("selectAll");

    const QString cancel = QStringLiteral("Cancel");
    const QString selectAll = QStringLiteral("Select All");
    QTest::newRow("Japanese in Japan") << QLocale(QLocale::Japanese, QLocale::Japan) << false
                                       << true << kJapaneseCancel << kJapaneseSelectAll;
    QTest::newRow("Japanese, no region")
        << QLocale(QStringLiteral("ja")) << false << true << kJapaneseCancel << kJapaneseSelectAll;
    QTest::newRow("English") << QLocale(QLocale::English, QLocale::UnitedStates) << false << false
                             << cancel << selectAll;
    QTest::newRow("German keeps Qt's English")
        << QLocale(QLocale::German, QLocale::Germany) << false << false << cancel << selectAll;
    QTest::newRow("C") << QLocale::c() << false << false << cancel << selectAll;
    QTest::newRow("Japanese without the translations installed")
        << QLocale(QLocale::Japanese, QLocale::Japan) << true << false << cancel << selectAll;
}

void ToolkitTranslationTest::toolkitTextsFollowTheUsersLanguage() {
    QFETCH(QLocale, locale);
    QFETCH(bool, emptyFolder);
    QFETCH(bool, loaded);
    QFETCH(QString, cancel);
    QFETCH(QString, selectAll);

    QTemporaryDir empty;
    QVERIFY(empty.isValid());
    m_translator = emptyFolder ? installToolkitTranslation(*qApp, locale, empty.path())
                               : installToolkitTranslation(*qApp, locale);
    QCOMPARE(!m_translator.isNull(), loaded);
    expectTexts(cancel, selectAll);
}

void ToolkitTranslationTest::japaneseSystemLocaleLoadsItByDefault() {
    QVERIFY2(QLocale::system().language() == QLocale::Japanese,
             qPrintable("run under LANG=ja_JP.UTF-8, not " + QLocale::system().name()));
    m_translator = installToolkitTranslation(*qApp);
    QVERIFY(m_translator);
    expectTexts(kJapaneseCancel, kJapaneseSelectAll);
}

QTEST_MAIN(ToolkitTranslationTest)
#include "test_toolkit_translation.moc"
