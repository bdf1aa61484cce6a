#include <QtTest>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFontInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <limits>

#include "settings/mod_reg.h"
#include "settings/settings_schema.h"
#include "support/fake_controls.h"
#include "support/fake_registry.h"
#include "support/fake_secret_store.h"
#include "support/fake_services.h"
#include "ui/line_widget.h"
#include "ui/option_form_widget.h"
#include "ui/widget_window.h"

using namespace korvex;
using namespace korvex::test;

namespace {

// The layout table in twips: left, top, width, height; tab position or 0.
struct Placed {
    const char* name;
    const char* caption;
    int left, top, width, height;
    int tab;
};

const Placed kLayout[] = {
    {"Label1", "詳細設定", 2520, 120, 1035, 315, 0},
    {"label2_4", "エラーメール送信関連設定", 240, 660, 2415, 255, 0},
    {"label2_0", "SMTP Server", 660, 1020, 1095, 195, 0},
    {"serverBox", "mail", 1800, 960, 4275, 270, 3},
    {"label2_1", "SMTP Port Num", 480, 1380, 1275, 195, 0},
    {"smtpPortBox", "25", 1800, 1320, 495, 270, 4},
    {"label2_2", "To:", 1080, 1740, 675, 195, 0},
    {"mailToBox", "", 1800, 1680, 4275, 270, 5},
    {"label2_3", "From:", 1080, 2100, 675, 195, 0},
    {"mailFromBox", "root", 1800, 2040, 4275, 270, 6},
    {"label2_5", "モデム関連設定", 240, 2520, 2412, 252, 0},
    {"label2_6", "COMポート", 900, 2880, 855, 195, 0},
    {"comPortSet", "COM1", 1800, 2820, 975, 300, 7},
    {"label2_7", "通信速度", 2880, 2880, 795, 195, 0},
    {"speedSet", "9600", 3720, 2820, 912, 300, 8},
    {"label2_8", "初期化ATコマンド", 300, 3240, 1452, 192, 0},
    {"initATcomm", "ATZ", 1800, 3180, 1935, 276, 9},
    {"label2_9", "コマンドモード", 3780, 3240, 1155, 195, 0},
    {"cmdATcomm", "+++", 4980, 3180, 675, 270, 0},
    {"label2_10", "電話番号", 840, 3600, 915, 195, 0},
    {"telNumber", "", 1800, 3540, 2535, 270, 10},
    {"label2_11", "送信文字列", 840, 3960, 915, 195, 0},
    {"sendMSG", "", 1800, 3900, 1755, 270, 0},
    {"cancel_bot", "キャンセル", 3300, 4440, 1215, 375, 1},
    {"Command1", "Ｏ　Ｋ", 4860, 4440, 1215, 375, 2},
    // The column beyond the original dialog.
    {"label2_12", "送信の保護と認証", 6480, 660, 2415, 255, 0},
    {"label2_13", "セキュリティ", 6600, 1020, 1800, 195, 0},
    {"smtpSecurity", "なし", 8460, 960, 1335, 300, 11},
    {"testMailBot", "テスト送信", 11085, 930, 1215, 375, 14},
    {"label2_14", "ユーザ名", 6600, 1380, 1800, 195, 0},
    {"smtpUser", "", 8460, 1320, 3840, 270, 12},
    {"label2_15", "パスワード", 6600, 1740, 1800, 195, 0},
    {"smtpPassword", "", 8460, 1680, 3840, 270, 13},
    {"smtpPasswordNote", "保存されていません", 8460, 2070, 3900, 195, 0},
    {"label2_16", "監視と再通知", 6480, 2520, 2412, 252, 0},
    {"label2_17", "障害中の再通知", 6600, 2880, 1800, 195, 0},
    {"alarmRepeat", "失敗のたびに", 8460, 2820, 2295, 300, 15},
    {"alarmRepeatMinutes", "60", 10830, 2835, 615, 270, 16},
    {"label2_18", "分ごと", 11505, 2880, 795, 195, 0},
    {"label2_19", "証明書の期限警告（日）", 6480, 3240, 1920, 195, 0},
    {"certWarnDays", "14", 8460, 3180, 615, 270, 17},
    {"judgeStatus", "HTTPステータスを判定する", 6600, 3540, 2760, 255, 18},
    {"judge4xx3xx", "4xx・3xx も障害とする", 9480, 3540, 2820, 255, 19},
    {"plainHostLine", "HTTPでもHostヘッダを送る", 6600, 3900, 2760, 255, 20},
};
constexpr int kTabStops = 20;

// Holds the test mail's outcome until the test gives it.
class HeldTester : public MailTester {
public:
    void sendTest(const MailSettings& mail, Done done) override {
        sent << mail.server;
        m_done = std::move(done);
    }
    void answer(bool accepted, const QString& outcome) {
        Done done = std::move(m_done);
        m_done = nullptr;
        if (done) done(accepted, outcome);
    }
    QStringList sent;

private:
    Done m_done;
};

int px(int twips) {
    return qRound(twips / 15.0);
}

QString captionOf(QWidget* w) {
    if (auto* label = qobject_cast<QLabel*>(w)) return label->text();
    if (auto* edit = qobject_cast<QLineEdit*>(w)) return edit->text();
    if (auto* button = qobject_cast<QPushButton*>(w)) return button->text();
    if (auto* box = qobject_cast<QCheckBox*>(w)) return box->text();
    if (auto* list = qobject_cast<QComboBox*>(w)) return list->currentText();
    return QStringLiteral("<%1>").arg(QString::fromLatin1(w->metaObject()->className()));
}

}  // namespace

class OptionFormLayoutTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void controlsAtTheirPlacesWithCaptions_data();
    void controlsAtTheirPlacesWithCaptions();
    void windowCaptionSizeColourAndIcon();
    void fontsAndColoursOfTheLabels();
    void listsHoldTheirEntriesWithItemData();
    void storedValueOutsideTheListsShowsAsAnEntryOfItsOwn();
    void boxesDisabledOrLimitedAsLaidOut();
    void longStoredValueShownAndStoredWhole();
    void smtpPortTypingStopsAtFiveButALongerStoredValueStaysWhole_data();
    void smtpPortTypingStopsAtFiveButALongerStoredValueStaysWhole();
    void threeLinesAcrossTheWindow();
    void tabVisitsControlsInOrderFromCancel();
    void neitherButtonIsDefaultNorCancel();
    void okStoresAndGivesTheMainWindowBack();
    void closeBoxStoresNothingAndGivesTheMainWindowBack();
    void dialogTakesInputOverTheDisabledMainWindow();
    void testMailRunsWhileTheDialogTakesInput();

private:
    QWidget* open();
    template <typename T>
    T* child(const char* name) {
        T* w = m_dialog->findChild<T*>(QString::fromLatin1(name));
        if (!w) qWarning("no %s named %s", T::staticMetaObject.className(), name);
        return w;
    }

    std::unique_ptr<VirtualLoop> m_loop;
    std::unique_ptr<FakeMessageBoxes> m_boxes;
    std::unique_ptr<FakeRegistry> m_store;
    std::unique_ptr<FakeSecretStore> m_secrets;
    MailTester* m_tester = nullptr;
    std::unique_ptr<FakeWindow> m_main;
    QPointer<QWidget> m_dialog;
};

// Each test has a store, boxes and a main window of its own: none sees what
// another did.
void OptionFormLayoutTest::init() {
    m_loop = std::make_unique<VirtualLoop>();
    m_boxes = std::make_unique<FakeMessageBoxes>(*m_loop);
    m_store = std::make_unique<FakeRegistry>();
    m_secrets = std::make_unique<FakeSecretStore>();
    m_tester = nullptr;
    m_main = std::make_unique<FakeWindow>();
}

void OptionFormLayoutTest::cleanup() {
    delete m_dialog;
    m_main.reset();
    m_secrets.reset();
    m_store.reset();
    m_boxes.reset();
    m_loop.reset();
}

QWidget* OptionFormLayoutTest::open() {
    m_main->setEnabled(false);  // as the main window does before showing it
    m_dialog = showOptionFormWidget(*m_main, *m_store, *m_boxes, *m_secrets, m_tester);
    return m_dialog;
}

void OptionFormLayoutTest::controlsAtTheirPlacesWithCaptions_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QRect>("geometry");
    for (const Placed& p : kLayout) {
        QTest::newRow(p.name) << QString::fromLatin1(p.name) << QString::fromUtf8(p.caption)
                              << QRect(px(p.left), px(p.top), px(p.width), px(p.height));
    }
}

void OptionFormLayoutTest::controlsAtTheirPlacesWithCaptions() {
    QFETCH(QString, name);
    QFETCH(QString, caption);
    QFETCH(QRect, geometry);
    open();
    QVERIFY(m_dialog);
    auto* w = m_dialog->findChild<QWidget*>(name);
    QVERIFY2(w, qPrintable("no control named " + name));
    QCOMPARE(w->parentWidget(), m_dialog.data());
    if (w->geometry() != geometry) {
        // Only a right-aligned label may grow, to the left, for a caption the
        // substitute font sets wider than its place; it still ends at its box.
        auto* label = qobject_cast<QLabel*>(w);
        QVERIFY2(label && (label->alignment() & Qt::AlignRight),
                 qPrintable(QStringLiteral("moved: %1,%2 %3x%4")
                                .arg(w->x())
                                .arg(w->y())
                                .arg(w->width())
                                .arg(w->height())));
        QCOMPARE(w->x() + w->width(), geometry.x() + geometry.width());
        QCOMPARE(w->y(), geometry.y());
        QCOMPARE(w->height(), geometry.height());
        QCOMPARE(w->width(), label->fontMetrics().horizontalAdvance(caption));
        QVERIFY(w->width() > geometry.width());
    }
    QCOMPARE(captionOf(w), caption);
    QVERIFY(w->isVisible());
}

void OptionFormLayoutTest::windowCaptionSizeColourAndIcon() {
    open();
    QCOMPARE(m_dialog->objectName(), QStringLiteral("Option_Form"));
    QCOMPARE(m_dialog->windowTitle(), QStringLiteral("Korvex Web Checker 詳細設定"));
    QVERIFY(m_dialog->isWindow());
    QVERIFY(m_dialog->isVisible());
    QVERIFY(m_dialog->isEnabled());
    // Widened for the column beyond the original 419 x 328.
    QCOMPARE(m_dialog->size(), QSize(836, 328));
    QCOMPARE(m_dialog->palette().color(QPalette::Window), QColor(255, 224, 192));
    QVERIFY(m_dialog->autoFillBackground());
    const Qt::WindowFlags flags = m_dialog->windowFlags();
    QVERIFY(flags & Qt::WindowCloseButtonHint);
    QVERIFY(flags & Qt::WindowMinimizeButtonHint);
    QVERIFY(flags & Qt::WindowMaximizeButtonHint);
    QVERIFY(m_dialog->minimumSize() != m_dialog->maximumSize());
    QVERIFY2(!m_dialog->windowIcon().pixmap(QSize(16, 16)).isNull(), "program icon missing");
}

void OptionFormLayoutTest::fontsAndColoursOfTheLabels() {
    open();
    auto* title = child<QLabel>("Label1");
    QVERIFY(title);
    QCOMPARE(title->font().family(), QStringLiteral("ＭＳ Ｐゴシック"));
    QCOMPARE(title->font().pointSizeF(), 12.0);
    QVERIFY(title->font().bold());
    QCOMPARE(title->palette().color(QPalette::WindowText), QColor(255, 0, 0));
    QVERIFY(title->alignment() & Qt::AlignRight);
    // Drawn in IPA P Gothic where the Windows font is missing.
    QCOMPARE(QFontInfo(title->font()).family(), QStringLiteral("IPAPGothic"));

    const QStringList headings = {"label2_4", "label2_5", "label2_12", "label2_16"};
    for (const QString& heading : headings) {
        auto* label = m_dialog->findChild<QLabel*>(heading);
        QVERIFY(label);
        QCOMPARE(label->font().family(), QStringLiteral("ＭＳ Ｐゴシック"));
        QCOMPARE(label->font().pointSizeF(), 9.0);
        QVERIFY2(label->font().bold(), qPrintable(heading));
    }
    const QStringList rightAligned = {
        "label2_0",  "label2_1",  "label2_6",  "label2_7",  "label2_8",  "label2_9", "label2_10",
        "label2_11", "label2_13", "label2_14", "label2_15", "label2_17", "label2_19"};
    for (QLabel* label : m_dialog->findChildren<QLabel*>()) {
        QVERIFY2(!label->autoFillBackground(), qPrintable(label->objectName()));
        if (label->objectName() == QLatin1String("Label1")) continue;
        QVERIFY2(!label->font().bold() || headings.contains(label->objectName()),
                 qPrintable(label->objectName()));
        QCOMPARE(bool(label->alignment() & Qt::AlignRight),
                 rightAligned.contains(label->objectName()));
    }
}

void OptionFormLayoutTest::listsHoldTheirEntriesWithItemData() {
    open();
    auto* com = child<QComboBox>("comPortSet");
    auto* speed = child<QComboBox>("speedSet");
    QVERIFY(com && speed);
    QCOMPARE(com->count(), 16);
    for (int i = 0; i < 16; ++i) {
        QCOMPARE(com->itemText(i), QStringLiteral("COM%1").arg(i + 1));
        QCOMPARE(com->itemData(i).toInt(), i + 1);
    }
    QCOMPARE(speed->count(), 2);
    QCOMPARE(speed->itemText(0), QStringLiteral("2400"));
    QCOMPARE(speed->itemData(0).toInt(), 2400);
    QCOMPARE(speed->itemText(1), QStringLiteral("9600"));
    QCOMPARE(speed->itemData(1).toInt(), 9600);
    auto* security = child<QComboBox>("smtpSecurity");
    auto* repeat = child<QComboBox>("alarmRepeat");
    QVERIFY(security && repeat);
    const QStringList securities = {"なし", "STARTTLS", "SSL/TLS"};
    const QStringList repeats = {"失敗のたびに", "間隔をあけて", "しない（始まりだけ）"};
    for (int i = 0; i < 3; ++i) {
        QCOMPARE(security->itemText(i), securities[i]);
        QCOMPARE(security->itemData(i).toInt(), i);
        QCOMPARE(repeat->itemText(i), repeats[i]);
        QCOMPARE(repeat->itemData(i).toInt(), i);
    }
    QCOMPARE(security->count(), 3);
    QCOMPARE(repeat->count(), 3);
    for (QComboBox* list : {com, speed, security, repeat}) {
        QVERIFY(!list->isEditable());
        QCOMPARE(list->palette().color(QPalette::Base), QColor(Qt::white));
        QCOMPARE(list->palette().color(QPalette::Button), QColor(Qt::white));
    }
}

void OptionFormLayoutTest::storedValueOutsideTheListsShowsAsAnEntryOfItsOwn() {
    const QByteArray key = settings::kSettingsKey.toUtf8();
    m_store->put(key, "COM num", "17");
    m_store->put(key, "COM speed", "115200");
    open();
    auto* com = child<QComboBox>("comPortSet");
    auto* speed = child<QComboBox>("speedSet");
    QVERIFY(com && speed);
    QCOMPARE(com->count(), 17);
    QCOMPARE(com->currentIndex(), 16);
    QCOMPARE(com->currentText(), QStringLiteral("COM17"));
    QCOMPARE(speed->count(), 3);
    QCOMPARE(speed->currentText(), QStringLiteral("115200"));
    QTest::mouseClick(child<QPushButton>("Command1"), Qt::LeftButton);
    QCOMPARE(m_store->bytes(key, "COM num"), QByteArray("17\0", 3));
    QCOMPARE(m_store->bytes(key, "COM speed"), QByteArray("115200\0", 7));
}

void OptionFormLayoutTest::boxesDisabledOrLimitedAsLaidOut() {
    open();
    // The minutes go only with the reminders at an interval, not stored yet.
    const QStringList disabled = {"cmdATcomm", "sendMSG", "alarmRepeatMinutes"};
    const QStringList five = {"smtpPortBox", "alarmRepeatMinutes", "certWarnDays"};
    for (QLineEdit* box : m_dialog->findChildren<QLineEdit*>()) {
        const QString name = box->objectName();
        QCOMPARE(box->isEnabled(), !disabled.contains(name));
        QVERIFY2(box->isVisible(), qPrintable(name));
        QCOMPARE(box->maxLength(), five.contains(name) ? 5 : std::numeric_limits<int>::max());
        // The password shows as dots, and nothing copies it out.
        QCOMPARE(box->echoMode(),
                 name == QLatin1String("smtpPassword") ? QLineEdit::Password : QLineEdit::Normal);
    }
}

void OptionFormLayoutTest::longStoredValueShownAndStoredWhole() {
    // Longer than Qt's default limit of 32767 characters; no peer limits an
    // initialisation command.
    const QString init = QStringLiteral("AT") + QString(40000, QLatin1Char('Z'));
    QCOMPARE(Mod_reg(*m_store).setStringValue(settings::kSettingsKey, settings::kInitAt, init), 0);
    open();
    QCOMPARE(child<QLineEdit>("initATcomm")->text().size(), init.size());
    child<QLineEdit>("initATcomm")->setText(init + QLatin1Char('!'));
    QTest::mouseClick(child<QPushButton>("Command1"), Qt::LeftButton);
    QVERIFY(m_boxes->boxes.isEmpty());
    QString stored;
    QCOMPARE(Mod_reg(*m_store).getStringValue(settings::kSettingsKey, settings::kInitAt, stored),
             0);
    QCOMPARE(stored, init + QLatin1Char('!'));
}

void OptionFormLayoutTest::smtpPortTypingStopsAtFiveButALongerStoredValueStaysWhole_data() {
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("keys");  // typed at the end; '\b' is Backspace, '*' selects all
    QTest::addColumn<QString>("shown");
    QTest::newRow("default, typing stops at five") << ""
                                                   << "123456"
                                                   << "25123";
    QTest::newRow("five stored, nothing more goes in") << "12345"
                                                       << "6"
                                                       << "12345";
    QTest::newRow("seven stored, shown whole") << "1234567"
                                               << ""
                                               << "1234567";
    QTest::newRow("seven stored, typing adds nothing") << "1234567"
                                                       << "8"
                                                       << "1234567";
    QTest::newRow("shortened, grows back no further") << "1234567"
                                                      << "\b9"
                                                      << "123456";
    QTest::newRow("shortened to five, stays five") << "1234567"
                                                   << "\b\b\b9"
                                                   << "12349";
    QTest::newRow("replaced whole, five again") << "1234567"
                                                << "*987654"
                                                << "98765";
}

void OptionFormLayoutTest::smtpPortTypingStopsAtFiveButALongerStoredValueStaysWhole() {
    QFETCH(QString, stored);
    QFETCH(QString, keys);
    QFETCH(QString, shown);
    if (!stored.isEmpty()) {
        QCOMPARE(
            Mod_reg(*m_store).setStringValue(settings::kSettingsKey, settings::kSmtpPort, stored),
            0);
    }
    open();
    auto* box = child<QLineEdit>("smtpPortBox");
    QVERIFY(box);
    QCOMPARE(box->text(), stored.isEmpty() ? QStringLiteral("25") : stored);
    box->setFocus();
    box->end(false);
    for (QChar key : keys) {
        if (key == QLatin1Char('\b')) {
            QTest::keyClick(box, Qt::Key_Backspace);
        } else if (key == QLatin1Char('*')) {
            QTest::keyClick(box, Qt::Key_A, Qt::ControlModifier);
        } else {
            QTest::keyClicks(box, QString(key));
        }
    }
    QCOMPARE(box->text(), shown);
    QTest::mouseClick(child<QPushButton>("Command1"), Qt::LeftButton);
    QCOMPARE(m_store->bytes(settings::kSettingsKey.toUtf8(), "smtp port"), shown.toUtf8() + '\0');
}

void OptionFormLayoutTest::threeLinesAcrossTheWindow() {
    open();
    const int ys[] = {480, 2400, 4320};
    for (int i = 0; i < 6; ++i) {
        auto* line = m_dialog->findChild<LineWidget*>(QStringLiteral("Line1_%1").arg(i));
        QVERIFY2(line, "line missing");
        QCOMPARE(line->color(), QColor(Qt::black));
        // From x 180 to 6060, both ends drawn, one pixel high; the column's
        // from 6480 to 12360 at the same heights.
        const int left = i < 3 ? 180 : 6480;
        const int right = i < 3 ? 6060 : 12360;
        QCOMPARE(line->geometry(), QRect(px(left), px(ys[i % 3]), px(right) - px(left) + 1, 1));
        QVERIFY(line->isVisible());
    }
}

void OptionFormLayoutTest::tabVisitsControlsInOrderFromCancel() {
    // Every control that takes the focus enabled: the test mail's button
    // with a tester, the minutes with reminders at an interval.
    HeldTester tester;
    m_tester = &tester;
    QCOMPARE(Mod_reg(*m_store).setStringValue(settings::kSettingsKey, settings::kAlarmRepeat,
                                              QStringLiteral("30")),
             0);
    open();
    QApplication::setActiveWindow(m_dialog);
    QVERIFY(QTest::qWaitForWindowActive(m_dialog));
    QStringList expected(kTabStops);
    for (const Placed& p : kLayout) {
        if (p.tab > 0) expected[p.tab - 1] = QString::fromLatin1(p.name);
    }
    QStringList visited;
    for (int i = 0; i <= kTabStops; ++i) {
        QWidget* focus = QApplication::focusWidget();
        visited << (focus ? focus->objectName() : QStringLiteral("<none>"));
        QTest::keyClick(focus ? focus : m_dialog.data(), Qt::Key_Tab);
    }
    QCOMPARE(visited, expected + QStringList{expected.first()});
}

void OptionFormLayoutTest::neitherButtonIsDefaultNorCancel() {
    open();
    for (const char* name : {"cancel_bot", "Command1"}) {
        auto* button = child<QPushButton>(name);
        QVERIFY(button);
        QVERIFY2(!button->isDefault() && !button->autoDefault(), name);
    }
    // Enter in a box and Esc anywhere leave the dialog open and store nothing.
    auto* server = child<QLineEdit>("serverBox");
    QTest::keyClick(server, Qt::Key_Return);
    QTest::keyClick(server, Qt::Key_Escape);
    QTest::keyClick(m_dialog, Qt::Key_Escape);
    QVERIFY(m_dialog && m_dialog->isVisible());
    QVERIFY(!m_store->hasValue(settings::kSettingsKey.toUtf8(), "smtp server"));
}

void OptionFormLayoutTest::okStoresAndGivesTheMainWindowBack() {
    open();
    child<QLineEdit>("telNumber")->setText(QStringLiteral("0123456789"));
    child<QComboBox>("comPortSet")->setCurrentIndex(2);
    QTest::mouseClick(child<QPushButton>("Command1"), Qt::LeftButton);
    QVERIFY(m_main->enabled());
    QTRY_VERIFY_WITH_TIMEOUT(!m_dialog, 5000);  // unloaded
    const QByteArray key = settings::kSettingsKey.toUtf8();
    QCOMPARE(m_store->bytes(key, "Tel num"), QByteArray("0123456789\0", 11));
    QCOMPARE(m_store->bytes(key, "COM num"), QByteArray("3\0", 2));
    QVERIFY(m_boxes->boxes.isEmpty());
}

void OptionFormLayoutTest::closeBoxStoresNothingAndGivesTheMainWindowBack() {
    open();
    child<QLineEdit>("serverBox")->setText(QStringLiteral("edited"));
    QVERIFY(m_dialog->close());
    QVERIFY(m_main->enabled());
    QTRY_VERIFY_WITH_TIMEOUT(!m_dialog, 5000);  // unloaded
    QVERIFY(m_store->hasKey(settings::kSettingsKey.toUtf8()));
    QVERIFY(!m_store->hasValue(settings::kSettingsKey.toUtf8(), "smtp server"));

    // The next opening reads the store again.
    open();
    QCOMPARE(child<QLineEdit>("serverBox")->text(), QStringLiteral("mail"));
}

void OptionFormLayoutTest::dialogTakesInputOverTheDisabledMainWindow() {
    QWidget mainWindow;
    mainWindow.show();
    auto* main_form = new WidgetWindow(&mainWindow);
    main_form->setEnabled(false);
    m_dialog = showOptionFormWidget(*main_form, *m_store, *m_boxes, *m_secrets);
    QVERIFY(m_dialog);
    // It stays above the main window, yet is not disabled with it.
    QCOMPARE(m_dialog->parentWidget(), &mainWindow);
    QVERIFY(m_dialog->isWindow());
    QVERIFY(m_dialog->isEnabled());
    QVERIFY(child<QPushButton>("cancel_bot")->isEnabled());
    QVERIFY(child<QLineEdit>("serverBox")->isEnabled());
    QVERIFY(!mainWindow.isEnabled());

    QTest::mouseClick(child<QPushButton>("cancel_bot"), Qt::LeftButton);
    QVERIFY(mainWindow.isEnabled());
    QTRY_VERIFY_WITH_TIMEOUT(!m_dialog, 5000);
}

void OptionFormLayoutTest::testMailRunsWhileTheDialogTakesInput() {
    HeldTester tester;
    m_tester = &tester;
    open();
    auto* button = child<QPushButton>("testMailBot");
    QVERIFY(button->isEnabled());
    child<QLineEdit>("serverBox")->setText(QStringLiteral("smtp.typed"));
    QTest::mouseClick(button, Qt::LeftButton);
    QCOMPARE(tester.sent, QStringList{"smtp.typed"});
    QVERIFY(!button->isEnabled());
    // Nothing waits for the outcome: the dialog takes what is typed.
    auto* user = child<QLineEdit>("smtpUser");
    user->setFocus();
    QTest::keyClicks(user, QStringLiteral("ops"));
    QCOMPARE(user->text(), QStringLiteral("ops"));
    QCoreApplication::processEvents();
    QVERIFY(m_boxes->boxes.isEmpty());

    tester.answer(true, QStringLiteral("250 queued"));
    QVERIFY(button->isEnabled());
    QCOMPARE(m_boxes->boxes.size(), 1);
    QCOMPARE(m_boxes->boxes[0].text,
             QStringLiteral("テストメールをサーバが受け付けました。\n250 queued"));
    QVERIFY(m_dialog->isVisible());
}

QTEST_MAIN(OptionFormLayoutTest)
#include "test_option_form_layout.moc"
