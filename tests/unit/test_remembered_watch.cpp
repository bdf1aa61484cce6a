/*
 * Runs simulated copies of the program one after another, and sometimes side by side, on a single
 * in-memory store, and checks what a later copy shows of the watch an earlier one left there. A
 * typical test fills the boxes of a first copy, ends it or presses a button, then builds a second
 * copy on the same store and compares its boxes. The store is declared before the copies in each
 * test, so it outlives them and is their shared state. Start overrides, the login entry and the
 * rules for profile names are checked as well.
 */
#include <QtTest>

#include "check/remembered_watch.h"
#include "settings/settings_schema.h"
#include "support/main_form_fixture.h"

using namespace korvex;
using namespace korvex::test;

namespace {

// One copy of the program on a store that outlives it.
std::unique_ptr<MainFormFixture> copyOn(FakeRegistry& store, const QString& profile,
                                        const WatchOverrides& overrides = {}) {
    // With loaded false, the load is left to the explicit call below, so the values set in between
    // are already in the boxes when it runs. Loading first would let these values overwrite a
    // restored watch.
    auto f = std::make_unique<MainFormFixture>(
        MainFormFixture::Options{.store = &store, .loaded = false, .profile = profile});
    // The layout's values, as the window has them before its Load.
    f->hostPort.setText(QStringLiteral("80"));
    f->checkTime.setText(QStringLiteral("60"));
    f->Beep_Check.setValue(1);
    f->Pop_Check.setValue(1);
    f->ConnBot.setCaption(QStringLiteral("接　続"));
    f->form->load(overrides);
    return f;
}

// The order here is a contract: kDefaults and the watch list in the first test are compared with
// it position by position. A new box has to be added to all three at the same place.
QStringList boxesOf(const MainFormFixture& f) {
    return {f.hostName.text(),
            f.hostPort.text(),
            f.checkURL.text(),
            f.checkTime.text(),
            QString::number(f.AutoCheck.value()),
            QString::number(f.AutoSend.value()),
            QString::number(f.Beep_Check.value()),
            QString::number(f.Pop_Check.value()),
            QString::number(f.Mail_Check.value()),
            QString::number(f.Com_Check.value())};
}

// Port 80, period 60, Beep_Check 1 and Pop_Check 1 repeat what copyOn sets before the load. The
// other values, such as www and /index.html, are not set there, so they must already be in place
// or come from the load.
const QStringList kDefaults = {"www", "80", "/index.html", "60", "0", "1", "1", "1", "0", "0"};

// Used by the first test, which turns on Mail_Check and Com_Check and later expects no message
// boxes.
void putMailAndModemSettings(FakeRegistry& store) {
    const QByteArray key = settings::kSettingsKey.toUtf8();
    store.put(key, "smtp server", "mail.example");
    store.put(key, "smtp port", "25");
    store.put(key, "mail to", "ops@example");
    store.put(key, "mail from", "root");
    store.put(key, "Tel num", "0123456789");
}

}  // namespace

// Each copy of the program remembers its watch under its profile's name.
class RememberedWatchTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // QtTest pairs a slot with its _data twin by name and runs the slot once per row, so both must
    // be renamed together.
    void watchComesBackAtTheNextStartOfItsProfile_data();
    void watchComesBackAtTheNextStartOfItsProfile();
    void schemeComesBackWithItsHost_data();
    void schemeComesBackWithItsHost();
    void profileNeverSavedLeavesTheDefaultsAndNoTrace();
    void eachProfileKeepsItsOwnWatch();
    void startOptionsComeOverTheWatchAndStartTheSeries();
    void autostartSwitchFollowsTheEntry();
    void profileNames_data();
    void profileNames();
};

void RememberedWatchTest::watchComesBackAtTheNextStartOfItsProfile_data() {
    QTest::addColumn<QString>("endedBy");
    QTest::newRow("the connect button") << QStringLiteral("ConnBot");
    QTest::newRow("the end button") << QStringLiteral("EndBot");
    QTest::newRow("the close box") << QStringLiteral("close box");
}

// The first copy lives in an inner block and is destroyed before the second one starts, so the
// values can reach the second copy only through the store.
void RememberedWatchTest::watchComesBackAtTheNextStartOfItsProfile() {
    QFETCH(QString, endedBy);
    FakeRegistry store;
    putMailAndModemSettings(store);
    // Every value differs from the one in kDefaults, for example 8080 against 80 and AutoSend 0
    // against 1. A box that was not saved or not restored therefore fails the comparison instead
    // of passing by chance.
    const QStringList watch = {
        "web1.example", "8080", "/health", "5", "1", "0", "0", "0", "1", "1"};
    {
        auto first = copyOn(store, QStringLiteral("web1"));
        QCOMPARE(boxesOf(*first), kDefaults);
        first->hostName.setText(watch[0]);
        first->hostPort.setText(watch[1]);
        first->checkURL.setText(watch[2]);
        first->checkTime.setText(watch[3]);
        first->AutoCheck.setValue(1);
        first->AutoSend.setValue(0);
        first->Beep_Check.setValue(0);
        first->Pop_Check.setValue(0);
        first->Mail_Check.setValue(1);
        first->Com_Check.setValue(1);
        QCOMPARE(boxesOf(*first), watch);
        // Exactly one of these three branches runs per row. In the connect row neither end path is
        // called; the copy is simply destroyed after the click.
        if (endedBy == QLatin1String("ConnBot")) first->ConnBot.click();
        if (endedBy == QLatin1String("EndBot")) first->EndBot.click();
        if (endedBy == QLatin1String("close box")) first->form->endAtOnce();
    }
    auto again = copyOn(store, QStringLiteral("web1"));
    QCOMPARE(boxesOf(*again), watch);
    // Restored, not started: the series waits for a connect, as after any start.
    QCOMPARE(again->checkSocket.connectCount, 0);
    // AutoCheck has just come back as 1, so this shows that the restored switch alone does not set
    // the timer going or lock the period box.
    QCOMPARE(again->periodicTimer.interval(), 0);
    QVERIFY(again->checkTime.enabled());
    QVERIFY(again->messageBoxes.boxes.isEmpty());
}

void RememberedWatchTest::schemeComesBackWithItsHost_data() {
    QTest::addColumn<QString>("typed");  // into the host box
    QTest::addColumn<bool>("checked");   // and checked before the end
    QTest::addColumn<QString>("host");   // the host box at the next start
    QTest::addColumn<bool>("tls");
    QTest::newRow("pasted as https://, checked")
        << "https://secure.example:8443/app" << true << "secure.example" << true;
    // Without a check the pasted text stays in the box whole, yet the end still has to store TLS
    // as on. In the checked row above, the same kind of address is reduced to its bare host, so
    // there the stored flag is all that keeps the scheme.
    QTest::newRow("pasted as https://, never checked")
        << "https://secure.example/" << false << "https://secure.example/" << true;
    QTest::newRow("pasted as http://")
        << "http://plain.example/" << true << "plain.example" << false;
    QTest::newRow("typed") << "plain.example" << true << "plain.example" << false;
}

void RememberedWatchTest::schemeComesBackWithItsHost() {
    QFETCH(QString, typed);
    QFETCH(bool, checked);
    QFETCH(QString, host);
    QFETCH(bool, tls);
    FakeRegistry store;
    {
        auto first = copyOn(store, QStringLiteral("web1"));
        first->hostName.setText(typed);
        if (checked) first->ConnBot.click();
        first->EndBot.click();
    }
    // The length 2 takes in the terminating NUL of the literal, so the stored value must be the
    // digit followed by a zero byte. A length of 1 would not match.
    QCOMPARE(store.bytes(RememberedWatch::keyOf(QStringLiteral("web1")).toUtf8(), "tls"),
             QByteArray(tls ? "1" : "0", 2));
    auto again = copyOn(store, QStringLiteral("web1"));
    QCOMPARE(again->hostName.text(), host);
    QCOMPARE(again->tlsLabel.caption(), tls ? QStringLiteral("TLS") : QString());
    // The label alone would not prove that the flag is used, so a connect is made and the TLS
    // setting handed to the socket is compared too.
    again->ConnBot.click();
    QCOMPARE(again->checkSocket.connectTls.size(), 1);
    QCOMPARE(again->checkSocket.connectTls[0].enabled, tls);

    // A host typed over it at the start goes plain.
    auto overridden = copyOn(store, QStringLiteral("web1"), {.host = QStringLiteral("other")});
    // In the https rows the previous copy restored TLS from this same profile, so an empty caption
    // here means the override dropped the stored flag along with the stored host.
    QCOMPARE(overridden->tlsLabel.caption(), QString());
}

void RememberedWatchTest::profileNeverSavedLeavesTheDefaultsAndNoTrace() {
    FakeRegistry store;
    auto f = copyOn(store, QStringLiteral("new"));
    QCOMPARE(boxesOf(*f), kDefaults);
    // The copy is still alive at this point, so the check covers loading: reading a profile must
    // not create its key, nor the parent key that holds the profiles.
    QVERIFY(!store.hasKey(RememberedWatch::keyOf(QStringLiteral("new")).toUtf8()));
    QVERIFY(!store.hasKey(settings::kProfilesKey.toUtf8()));
}

void RememberedWatchTest::eachProfileKeepsItsOwnWatch() {
    FakeRegistry store;
    for (const QString& profile : {QStringLiteral("a"), QStringLiteral("b")}) {
        auto f = copyOn(store, profile);
        f->hostName.setText(profile + QStringLiteral(".example"));
        f->ConnBot.click();
    }
    // Both profiles were written before either is read, so a shared key would show b.example here.
    // The third profile was never written and must still show the default host.
    QCOMPARE(copyOn(store, QStringLiteral("a"))->hostName.text(), QStringLiteral("a.example"));
    QCOMPARE(copyOn(store, QStringLiteral("b"))->hostName.text(), QStringLiteral("b.example"));
    QCOMPARE(copyOn(store, QStringLiteral("default"))->hostName.text(), QStringLiteral("www"));
}

// The stored watch has a host and a path, while the overrides give host, port and period but no
// path. The path must therefore stay /old while the given fields win.
void RememberedWatchTest::startOptionsComeOverTheWatchAndStartTheSeries() {
    FakeRegistry store;
    {
        auto f = copyOn(store, QStringLiteral("web1"));
        f->hostName.setText(QStringLiteral("old.example"));
        f->checkURL.setText(QStringLiteral("/old"));
        f->EndBot.click();
    }
    auto f = copyOn(store, QStringLiteral("web1"),
                    {.host = QStringLiteral("new.example"),
                     .port = QStringLiteral("8081"),
                     .period = QStringLiteral("0.5"),
                     .start = true});
    QCOMPARE(f->hostName.text(), QStringLiteral("new.example"));
    QCOMPARE(f->hostPort.text(), QStringLiteral("8081"));
    QCOMPARE(f->checkURL.text(), QStringLiteral("/old"));
    QCOMPARE(f->checkTime.text(), QStringLiteral("0.5"));
    // The first copy never switched this on, so the 1 comes from the start option.
    QCOMPARE(f->AutoCheck.value(), 1);
    // Started as the connect button starts it: the check and the series.
    QCOMPARE(f->checkSocket.connectCount, 1);
    QCOMPARE(f->checkSocket.connectHosts, QStringList{QStringLiteral("new.example")});
    // The timer interval is 10000 and not the period itself. Advancing by 30000 spans three such
    // intervals but must bring just one more check, 1 + 1 = 2, so a tick does not mean a check.
    QCOMPARE(f->periodicTimer.interval(), 10000);
    f->loop.advance(30000);
    QCOMPARE(f->checkSocket.connectCount, 2);
    // And what it started is what the next start shows.
    f.reset();
    QCOMPARE(copyOn(store, QStringLiteral("web1"))->hostName.text(), QStringLiteral("new.example"));
}

void RememberedWatchTest::autostartSwitchFollowsTheEntry() {
    FakeRegistry store;
    auto f = copyOn(store, QStringLiteral("web1"));
    QVERIFY(!f->autostart_menu.checked());
    f->hostName.setText(QStringLiteral("web1.example"));
    // The copy is neither ended nor connected before the next one reads the store, so this click
    // has to save the typed host as well as add the entry.
    QVERIFY(f->autostart_menu.click());
    QCOMPARE(f->autostart.profiles, QStringList{QStringLiteral("web1")});
    QVERIFY(f->autostart_menu.checked());
    // The start at login starts the watch the window showed.
    QCOMPARE(copyOn(store, QStringLiteral("web1"))->hostName.text(),
             QStringLiteral("web1.example"));
    // A start finds the mark as the desktop has the entry.
    MainFormFixture next({.store = &store, .loaded = false, .profile = QStringLiteral("web1")});
    // The new fixture does not share the entry list of the first, so it is copied over by hand. It
    // must be there before the load, which sets the mark; that is why copyOn, which loads at once,
    // is not used here.
    next.autostart.profiles = f->autostart.profiles;
    next.form->load();
    QVERIFY(next.autostart_menu.checked());

    f->autostart.refuses = true;
    // The click returns true even though the removal is refused, so its result does not tell
    // whether the entry changed. The refusal shows as one message box, and the mark stays because
    // the entry is still there.
    QVERIFY(f->autostart_menu.click());
    QCOMPARE(f->messageBoxes.boxes.size(), 1);
    QCOMPARE(f->messageBoxes.boxes[0].text,
             QStringLiteral("ログイン時に起動する設定を削除できませんでした"));
    QVERIFY(f->autostart_menu.checked());
    f->autostart.refuses = false;
    // After the refusal the same click must work again, taking away both entry and mark.
    QVERIFY(f->autostart_menu.click());
    QVERIFY(f->autostart.profiles.isEmpty());
    QVERIFY(!f->autostart_menu.checked());
}

void RememberedWatchTest::profileNames_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("valid");
    QTest::newRow("default") << "default" << true;
    QTest::newRow("with digits, dot, dash, underscore") << "web-1.prod_a" << true;
    // This row and the next pin the limit from both sides: 64 characters pass and 65 fail.
    QTest::newRow("64 characters") << QString(64, u'a') << true;
    QTest::newRow("65 characters") << QString(65, u'a') << false;
    QTest::newRow("empty") << "" << false;
    QTest::newRow("a path") << "../other" << false;
    QTest::newRow("a key path") << "a\\b" << false;
    // A dot is refused in first place only; web-1.prod_a above has one inside and is valid.
    QTest::newRow("hidden file") << ".hidden" << false;
    QTest::newRow("blank") << "a b" << false;
    QTest::newRow("Japanese") << "監視" << false;
    QTest::newRow("line break") << "a\nb" << false;
}

void RememberedWatchTest::profileNames() {
    QFETCH(QString, name);
    QFETCH(bool, valid);
    QCOMPARE(RememberedWatch::isValidProfileName(name), valid);
}

// The guiless main creates a core application without a window system, so the tests can run
// without a display. The moc file is included below because the class with Q_OBJECT is defined in
// this source file and not in a header.
QTEST_GUILESS_MAIN(RememberedWatchTest)
#include "test_remembered_watch.moc"
