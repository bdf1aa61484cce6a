#include <QtTest>

#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QWindow>

#include "app/program.h"
#include "platform/qt/qt_services.h"
#include "support/fake_secret_store.h"

using namespace korvex;

namespace {

bool CentredOver(const QRect& box, const QRect& window) {
    return (box.center() - window.center()).manhattanLength() <= 2;
}

QString Where(const QRect& box, const QRect& window) {
    return QStringLiteral("box centred at (%1, %2), window at (%3, %4)")
        .arg(box.center().x())
        .arg(box.center().y())
        .arg(window.center().x())
        .arg(window.center().y());
}

// Every message box that opens: its title, where it stands and whether it
// takes input, noted once it is on screen; then it is answered.
class BoxWatch : public QObject {
public:
    struct Box {
        QString title;
        QRect frame;
        bool enabled = false;
    };
    QList<Box> boxes;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        auto* box = qobject_cast<QMessageBox*>(watched);
        if (box && event->type() == QEvent::Show) {
            QMetaObject::invokeMethod(
                box,
                [this, box] {
                    boxes.append({box->windowTitle(), box->frameGeometry(),
                                  box->isEnabled() && box->button(QMessageBox::Ok)->isEnabled()});
                    box->accept();
                },
                Qt::QueuedConnection);
        }
        return QObject::eventFilter(watched, event);
    }
};

}  // namespace

// Message boxes open over the window they belong to and take input even
// while that window is disabled by an open dialog.
class MessageBoxesTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void boxOpensCentredOverItsWindowAndTakesInput_data();
    void boxOpensCentredOverItsWindowAndTakesInput();
    void programOpensEachBoxOverItsOwnWindow();
    void askOffersASecondButtonBesideTheDefaultOk_data();
    void askOffersASecondButtonBesideTheDefaultOk();

private:
    BoxWatch m_watch;
};

void MessageBoxesTest::init() {
    m_watch.boxes.clear();
    qApp->installEventFilter(&m_watch);
}

void MessageBoxesTest::cleanup() {
    qApp->removeEventFilter(&m_watch);
}

void MessageBoxesTest::boxOpensCentredOverItsWindowAndTakesInput_data() {
    QTest::addColumn<QPoint>("at");
    QTest::addColumn<bool>("disabledBefore");
    QTest::addColumn<bool>("disabledWhileOpen");
    QTest::addColumn<bool>("fromHiddenDialog");
    QTest::newRow("window at the top left") << QPoint(0, 0) << false << false << false;
    QTest::newRow("disabled window on the right") << QPoint(430, 150) << true << false << false;
    QTest::newRow("window disabled while the box is open")
        << QPoint(200, 60) << false << true << false;
    // A dialog that shows a box while it loads is not on screen yet.
    QTest::newRow("dialog not yet shown lends the box to its opener")
        << QPoint(300, 100) << true << false << true;
}

void MessageBoxesTest::boxOpensCentredOverItsWindowAndTakesInput() {
    QFETCH(QPoint, at);
    QFETCH(bool, disabledBefore);
    QFETCH(bool, disabledWhileOpen);
    QFETCH(bool, fromHiddenDialog);
    QWidget main;
    main.resize(321, 417);
    main.move(at);
    main.show();
    QVERIFY(QTest::qWaitForWindowExposed(&main));
    QWidget dialog(&main, Qt::Window);
    if (disabledBefore) main.setEnabled(false);
    QtMessageBoxes boxes(fromHiddenDialog ? &dialog : &main);
    if (disabledWhileOpen) {
        QTimer::singleShot(0, &main, [&main] { main.setEnabled(false); });
    }

    boxes.show(QStringLiteral("ホスト名とポート番号の入力は必須です"),
               QStringLiteral("Korvex Web Checker Error"), MessageIcon::None);

    QCOMPARE(m_watch.boxes.size(), 1);
    const BoxWatch::Box& box = m_watch.boxes.first();
    QCOMPARE(box.title, QStringLiteral("Korvex Web Checker Error"));
    QVERIFY2(CentredOver(box.frame, main.frameGeometry()),
             qPrintable(Where(box.frame, main.frameGeometry())));
    QVERIFY2(box.enabled, "the box takes no input");
}

void MessageBoxesTest::programOpensEachBoxOverItsOwnWindow() {
    // A store that is no database: every read and write of the settings
    // dialog shows the registry's message.
    QTemporaryDir dir;
    const QString store = dir.filePath(QStringLiteral("registry.db"));
    QFile file(store);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(4096, 'x'));
    file.close();
    test::FakeSecretStore secrets;
    Program::Options options;
    options.registryPath = store;
    options.secrets = &secrets;
    Program program(options);
    program.start();
    MainWindow& main = program.window();
    main.move(380, 120);
    QVERIFY(QTest::qWaitForWindowExposed(&main));

    // The guard's message for a missing host name.
    main.findChild<QLineEdit*>(QStringLiteral("hostName"))->clear();
    QTest::mouseClick(main.findChild<QPushButton*>(QStringLiteral("ConnBot")), Qt::LeftButton);
    QCOMPARE(m_watch.boxes.size(), 1);
    QCOMPARE(m_watch.boxes[0].title, QStringLiteral("Korvex Web Checker Error"));
    QVERIFY2(CentredOver(m_watch.boxes[0].frame, main.frameGeometry()),
             qPrintable(Where(m_watch.boxes[0].frame, main.frameGeometry())));

    // The settings dialog reads the store before it is on screen: those
    // boxes stand over the main window, which is disabled by then.
    m_watch.boxes.clear();
    QTest::mouseClick(main.findChild<QPushButton*>(QStringLiteral("optionBot")), Qt::LeftButton);
    QVERIFY(!main.isEnabled());
    QVERIFY(!m_watch.boxes.isEmpty());
    for (const BoxWatch::Box& box : std::as_const(m_watch.boxes)) {
        QCOMPARE(box.title, QStringLiteral("レジストリエラー"));
        QVERIFY2(CentredOver(box.frame, main.frameGeometry()),
                 qPrintable(Where(box.frame, main.frameGeometry())));
        QVERIFY(box.enabled);
    }

    // Its boxes belong to the dialog: a store that can be read at the
    // opening, and is gone in favour of a folder by OK, cannot be written.
    auto optionForm = [] {
        QWidget* dialog = nullptr;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->objectName() == QLatin1String("Option_Form") && w->isVisible()) dialog = w;
        return dialog;
    };
    QWidget* unread = optionForm();
    QVERIFY2(unread, "the settings dialog is not on screen");
    QTest::mouseClick(unread->findChild<QPushButton*>(QStringLiteral("cancel_bot")),
                      Qt::LeftButton);
    QVERIFY(QFile::remove(store));
    m_watch.boxes.clear();
    QTest::mouseClick(main.findChild<QPushButton*>(QStringLiteral("optionBot")), Qt::LeftButton);
    QVERIFY(m_watch.boxes.isEmpty());
    QWidget* dialog = optionForm();
    QVERIFY2(dialog, "the settings dialog is not on screen");
    dialog->move(20, 30);
    QVERIFY(QTest::qWaitForWindowExposed(dialog));
    const QRect dialogFrame = dialog->frameGeometry();
    QVERIFY(QFile::remove(store));
    QVERIFY(QDir().mkdir(store));
    QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("Command1")), Qt::LeftButton);
    QVERIFY(!m_watch.boxes.isEmpty());
    for (const BoxWatch::Box& box : std::as_const(m_watch.boxes)) {
        QVERIFY2(CentredOver(box.frame, dialogFrame), qPrintable(Where(box.frame, dialogFrame)));
        QVERIFY(box.enabled);
    }
    // The dialog stays with what it holds; once the store can be written,
    // OK again stores and gives the main window back.
    QVERIFY(dialog->isVisible());
    QVERIFY(!main.isEnabled());
    QVERIFY(QDir().rmdir(store));
    m_watch.boxes.clear();
    QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("Command1")), Qt::LeftButton);
    QVERIFY(m_watch.boxes.isEmpty());
    QVERIFY(main.isEnabled());
}

void MessageBoxesTest::askOffersASecondButtonBesideTheDefaultOk_data() {
    QTest::addColumn<QString>("how");  // how the box is closed
    QTest::addColumn<bool>("second");  // the answer is the second button
    QTest::newRow("OK clicked") << "ok" << false;
    QTest::newRow("the second button clicked") << "second" << true;
    QTest::newRow("Enter") << "enter" << false;
    QTest::newRow("Escape") << "escape" << false;
    QTest::newRow("the close box") << "close" << false;
}

void MessageBoxesTest::askOffersASecondButtonBesideTheDefaultOk() {
    QFETCH(QString, how);
    QFETCH(bool, second);
    qApp->removeEventFilter(&m_watch);
    const QString caption = QStringLiteral("確認しました（復旧まで通知しない）");
    QWidget main;
    main.show();
    QVERIFY(QTest::qWaitForWindowExposed(&main));
    QtMessageBoxes boxes(&main);
    QStringList captions;
    bool okIsDefault = false;
    bool stayedOpen = true;
    QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box) return;
        QAbstractButton* other = nullptr;
        for (QAbstractButton* b : box->buttons()) {
            captions << b->text();
            if (b->text() == caption) other = b;
        }
        okIsDefault = box->defaultButton() == box->button(QMessageBox::Ok);
        if (how == "ok") box->button(QMessageBox::Ok)->click();
        if (how == "second" && other) other->click();
        if (how == "enter") QTest::keyClick(box, Qt::Key_Return);
        if (how == "escape") QTest::keyClick(box, Qt::Key_Escape);
        if (how == "close") box->close();
        // A box not closed by then fails the test, not hangs it.
        stayedOpen = box->isVisible();
        if (stayedOpen) box->done(0);
    });
    const MessageAnswer answer =
        boxes.ask(QStringLiteral("Server Error : (1) 10061Connection refused"),
                  QStringLiteral("Korvex Web Checker エラー"), caption, MessageIcon::None);
    QVERIFY2(!stayedOpen, "the box stayed open");
    QCOMPARE(captions.size(), 2);
    QVERIFY(captions.contains(caption));
    QVERIFY(okIsDefault);
    QCOMPARE(answer, second ? MessageAnswer::Second : MessageAnswer::Ok);
}

QTEST_MAIN(MessageBoxesTest)
#include "test_message_boxes.moc"
