// A second process on the registry store, for the tests that need one:
//   registry_peer write <db> <prefix> <count> [end-at-once]
//       writes <prefix>0, <prefix>1, ... (count 0: until killed) and prints
//       each index once its write returned; end-at-once ends the process as
//       the program does, with the store still open
//   registry_peer probe <db>                    prints the status of each call
//   registry_peer fill <db>
//       writes until the disk is full, then reads back what was stored and
//       tries a batch; prints the failing write's status, 1 when every
//       stored value read back, the batch commit's status and how many of the
//       batch's values the store kept
//   registry_peer save <db>
//       saves the settings dialog over and over, each time with the values of
//       the next round (FillRound), and prints each round once its OK
//       returned; before that a "w" line as each write returns, so that a
//       test can kill it at any write of a save
//   registry_peer dialog <db>
//       opens the settings dialog, presses OK, and prints what the server
//       box showed, each box as "box <title>: <first line>", and "closed"
//       or "open"
//   registry_peer save-beside <db> <first-round>
//       saves as save does, from round <first-round>, beside another saver:
//       a box (the other one holding the store too long) is told as
//       "box <text>" and its round is not printed, and the saving goes on
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <unistd.h>

#include <QString>

#include "platform/qt/sqlite_registry.h"
#include "settings/mod_reg.h"
#include "settings/option_form.h"
#include "settings/settings_schema.h"
#include "support/fake_controls.h"
#include "support/fake_secret_store.h"
#include "support/option_form_fakes.h"

using namespace korvex;

namespace {

// Written keys are spread over a few shared subkeys, so two writers also
// create the same levels at the same time.
QString peerKey(qint64 i) {
    return QStringLiteral("Software\\Halvorn\\Korvex\\Peer\\Set%1").arg(i % 7);
}

int write(SqliteRegistry& store, const QString& prefix, qint64 count) {
    Mod_reg reg(store);
    for (qint64 i = 0; count == 0 || i < count; ++i) {
        const QString name = prefix + QString::number(i);
        // The other writer's commits may take long on a loaded disk; a
        // helper waits for them rather than failing.
        const auto wait = reg.limitLockWait(60000);
        const qint32 status =
            reg.setStringValue(peerKey(i), name, QStringLiteral("値 %1 of %2").arg(i).arg(prefix));
        if (status != 0) {
            std::printf("fail %lld %d\n", static_cast<long long>(i), status);
            std::fflush(stdout);
            return 1;
        }
        std::printf("%lld\n", static_cast<long long>(i));
        std::fflush(stdout);
    }
    return 0;
}

int probe(SqliteRegistry& store) {
    Mod_reg reg(store);
    const QString key = QStringLiteral("Software\\Halvorn\\Korvex\\web");
    QString text = QStringLiteral("stale");
    const qint32 create = reg.createKey(key);
    const qint32 set = reg.setStringValue(key, QStringLiteral("Probe"), QStringLiteral("new"));
    const qint32 get = reg.getStringValue(key, QStringLiteral("Probe"), text);
    std::printf("%d %d %d [%s]\n", create, set, get, text.toUtf8().constData());
    return 0;
}

int fill(SqliteRegistry& store) {
    Mod_reg reg(store);
    const QString key = QStringLiteral("Software\\Halvorn\\Korvex\\web");
    const QString page(4000, QLatin1Char('x'));
    int stored = 0;
    qint32 full = 0;
    while ((full = reg.setStringValue(key, QStringLiteral("V%1").arg(stored),
                                      page + QString::number(stored))) == 0) {
        if (++stored > 100000) return 1;  // no disk this small
    }
    bool kept = true;
    for (int i = 0; i < stored; ++i) {
        QString text;
        kept = kept && reg.getStringValue(key, QStringLiteral("V%1").arg(i), text) == 0 &&
               text == page + QString::number(i);
    }
    reg.beginTransaction();
    const QString chunk(64000, QLatin1Char('b'));
    for (int i = 0; i < 3; ++i) reg.setStringValue(key, QStringLiteral("B%1").arg(i), chunk);
    const qint32 committed = reg.commitTransaction();
    int batchKept = 0;
    for (int i = 0; i < 3; ++i) {
        QString text;
        reg.getStringValue(key, QStringLiteral("B%1").arg(i), text);
        if (!text.isEmpty()) ++batchKept;
    }
    std::printf("%d %d %d %d\n", full, kept ? 1 : 0, committed, batchKept);
    return 0;
}

// A box's text on one line of the output.
QByteArray oneLine(const QString& text) {
    return QString(text).replace(u'\n', u' ').toUtf8();
}

// Any box means a save that failed: the test must not take it for a kill.
class FailOnBox : public MessageBoxes {
public:
    void show(const QString& text, const QString&, MessageIcon) override {
        std::printf("box %s\n", oneLine(text).constData());
        std::fflush(stdout);
        std::_Exit(1);
    }
};

// A box told, and kept in mind until the round is over.
class TellingBoxes : public MessageBoxes {
public:
    void show(const QString& text, const QString&, MessageIcon) override {
        std::printf("box %s\n", oneLine(text).constData());
        std::fflush(stdout);
        shown = true;
    }
    bool shown = false;
};

// The value of each box of one round, and the entries picked from the lists.
void fillRound(test::FakeTextBox* boxes[8], test::FakeComboBox& com, test::FakeComboBox& speed,
               qint64 round) {
    const char* prefixes[8] = {"server ", "", "to ", "from ", "init ", "cmd ", "tel ", "msg "};
    for (int i = 0; i < 8; ++i) boxes[i]->setText(prefixes[i] + QString::number(round));
    com.setListIndex(int(round % 16));
    speed.setListIndex(int(round % 2));
}

// The store, telling each write that returned.
class TellingWrites : public RegistryApi {
public:
    explicit TellingWrites(RegistryApi& store) : m_store(store) {}
    qint32 RegCreateKeyEx(const QByteArray& subKey, Handle& key) override {
        return m_store.RegCreateKeyEx(subKey, key);
    }
    qint32 RegOpenKeyEx(const QByteArray& subKey, Handle& key) override {
        return m_store.RegOpenKeyEx(subKey, key);
    }
    qint32 RegSetValueEx(Handle key, const QByteArray& valueName, quint32 type, const char* data,
                         quint32 byteCount) override {
        const qint32 status = m_store.RegSetValueEx(key, valueName, type, data, byteCount);
        std::printf("w\n");
        std::fflush(stdout);
        return status;
    }
    qint32 RegQueryValueEx(Handle key, const QByteArray& valueName, quint32& type, char* data,
                           quint32& byteCount) override {
        return m_store.RegQueryValueEx(key, valueName, type, data, byteCount);
    }
    qint32 RegCloseKey(Handle key) override { return m_store.RegCloseKey(key); }
    qint32 RegBeginTransaction() override { return m_store.RegBeginTransaction(); }
    qint32 RegCommitTransaction() override { return m_store.RegCommitTransaction(); }
    int RegSetLockWait(int ms) override { return m_store.RegSetLockWait(ms); }

private:
    RegistryApi& m_store;
};

int save(SqliteRegistry& sqlite, qint64 firstRound, bool beside) {
    TellingWrites store(sqlite);
    FailOnBox failOnBox;
    TellingBoxes tellingBoxes;
    MessageBoxes& boxes = beside ? static_cast<MessageBoxes&>(tellingBoxes) : failOnBox;
    test::FakeWindow mainForm;
    test::FakeSecretStore secrets;
    for (qint64 round = firstRound;; ++round) {
        tellingBoxes.shown = false;
        test::OptionFormFakes d;
        OptionForm form(d.controls(), mainForm,
                        {.registry = store, .messageBoxes = boxes, .secrets = secrets});
        form.load();
        // A value that could not be read is not stored: such a save would
        // not be whole, and an operator told so opens the dialog again.
        if (tellingBoxes.shown) continue;
        test::FakeTextBox* texts[8] = {&d.serverBox,  &d.smtpPortBox, &d.mailToBox, &d.mailFromBox,
                                       &d.initATcomm, &d.cmdATcomm,   &d.telNumber, &d.sendMSG};
        fillRound(texts, d.comPortSet, d.speedSet, round);
        form.storeAndClose();
        if (tellingBoxes.shown) continue;
        std::printf("%lld\n", static_cast<long long>(round));
        std::fflush(stdout);
    }
}

// Every box told, none waiting for a user.
class PrintedBoxes : public MessageBoxes {
public:
    void show(const QString& text, const QString& title, MessageIcon) override {
        std::printf("box %s: %s\n", title.toUtf8().constData(),
                    text.section(u'\n', 0, 0).toUtf8().constData());
    }
};

int dialog(SqliteRegistry& store) {
    PrintedBoxes boxes;
    test::FakeWindow mainForm;
    test::FakeSecretStore secrets;
    test::OptionFormFakes d;
    OptionForm form(d.controls(), mainForm,
                    {.registry = store, .messageBoxes = boxes, .secrets = secrets});
    form.load();
    std::printf("shown %s\n", d.serverBox.text().toUtf8().constData());
    form.storeAndClose();
    std::printf("%s\n", d.Option_Form.unloadCount > 0 ? "closed" : "open");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 5 && std::strcmp(argv[1], "write") == 0) {
        SqliteRegistry store(QString::fromLocal8Bit(argv[2]));
        const int result = write(store, QString::fromLocal8Bit(argv[3]), std::atoll(argv[4]));
        if (argc >= 6 && std::strcmp(argv[5], "end-at-once") == 0) {
            std::fflush(nullptr);
            ::_exit(result);
        }
        return result;
    }
    if (argc >= 3 && std::strcmp(argv[1], "probe") == 0) {
        SqliteRegistry store(QString::fromLocal8Bit(argv[2]));
        return probe(store);
    }
    if (argc >= 3 && std::strcmp(argv[1], "dialog") == 0) {
        SqliteRegistry store(QString::fromLocal8Bit(argv[2]));
        return dialog(store);
    }
    if (argc >= 3 && std::strcmp(argv[1], "fill") == 0) {
        SqliteRegistry store(QString::fromLocal8Bit(argv[2]));
        return fill(store);
    }
    if (argc >= 3 && std::strcmp(argv[1], "save") == 0) {
        SqliteRegistry store(QString::fromLocal8Bit(argv[2]));
        return save(store, 1, false);
    }
    if (argc >= 4 && std::strcmp(argv[1], "save-beside") == 0) {
        SqliteRegistry store(QString::fromLocal8Bit(argv[2]));
        return save(store, std::atoll(argv[3]), true);
    }
    std::fprintf(stderr,
                 "usage: registry_peer write <db> <prefix> <count> [end-at-once] | probe <db> |"
                 " fill <db> | dialog <db> | save <db> | save-beside <db> <first-round>\n");
    return 2;
}
