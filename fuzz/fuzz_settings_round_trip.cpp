// The settings dialog, its real widgets on the offscreen platform, opened
// on arbitrary stored bytes and closed with OK, nothing changed. A value
// that reads as a text comes out byte for byte as it went in (invalid
// UTF-8, zero bytes, CR and LF, no terminating zero, a megabyte); one that
// reads as nothing is stored as the default the dialog shows for it. A
// second opening and OK change nothing at all.
//
// Input: records to the end. Each is one byte naming the value (its
// remainder by 17, in the dialog's order), one byte n, two bytes of length
// and that many bytes; for n from F0 on the bytes are repeated to 2^(n-EB)
// bytes (32 bytes to a megabyte) when that is longer. The last record of a
// value wins; a value without one is not stored.

#include <QApplication>
#include <QPushButton>
#include <QWidget>

#include "fuzz_input.h"
#include "fuzz_widgets.h"
#include "settings/mod_reg.h"
#include "settings/settings_schema.h"
#include "support/fake_controls.h"
#include "support/fake_registry.h"
#include "support/fake_secret_store.h"
#include "support/fake_services.h"
#include "support/virtual_loop.h"
#include "ui/option_form_widget.h"

using namespace korvex::fuzz;

namespace {

// ---- The dialog as the main window opens it, on a store in memory.
namespace s = korvex::settings;
const QStringList kNames = {
    s::kSmtpServer,   s::kSmtpPort,      s::kMailTo,      s::kMailFrom,     s::kComNum,
    s::kComSpeed,     s::kInitAt,        s::kCmdMode,     s::kTelNum,       s::kSendMsg,
    s::kSmtpSecurity, s::kSmtpUser,      s::kAlarmRepeat, s::kCertWarnDays, s::kJudgeStatus,
    s::kJudge4xx3xx,  s::kPlainHostLine,
};
const QByteArray kKey = s::kSettingsKey.toUtf8();
constexpr qsizetype kMegabyte = 1 << 20;
// ----

struct Value {
    bool exists = false;
    QByteArray bytes;
};

Value valueOf(korvex::test::FakeRegistry& store, const QString& name) {
    return {store.hasValue(kKey, name.toUtf8()), store.bytes(kKey, name.toUtf8())};
}

QString shown(const QByteArray& bytes) {
    QString text;
    for (const char c : bytes.first(std::min<qsizetype>(bytes.size(), 24)))
        text += QString::number(quint8(c), 16).rightJustified(2, u'0') + u' ';
    return QStringLiteral("%1 bytes: %2").arg(bytes.size()).arg(text);
}

// Opens the dialog, presses OK; true when it closed.
bool openAndOk(korvex::test::FakeRegistry& store) {
    korvex::test::VirtualLoop loop;
    korvex::test::FakeMessageBoxes boxes(loop);
    korvex::test::FakeSecretStore secrets;
    korvex::test::FakeWindow mainForm;
    QWidget* dialog = korvex::showOptionFormWidget(mainForm, store, boxes, secrets);
    dialog->findChild<QPushButton*>(QStringLiteral("Command1"))->click();
    const bool closed = !dialog->isVisible();
    if (!closed) delete dialog;
    // No event loop runs here: what the widgets posted would pile up.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
    return closed;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    korvex::fuzz::startWidgets("fuzz_settings_round_trip");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Reader input(data, size);
    korvex::test::FakeRegistry store;
    while (!input.atEnd()) {
        const QString& name = kNames[input.byte() % kNames.size()];
        const quint8 repeat = input.byte();
        const int power = repeat >= 0xF0 ? repeat - 0xEB : 0;
        QByteArray bytes = input.bytes(input.word());
        if (!bytes.isEmpty()) {
            const qsizetype length = std::min(qsizetype(1) << power, kMegabyte);
            while (bytes.size() < length)
                bytes += bytes.first(std::min(bytes.size(), length - bytes.size()));
        }
        korvex::Mod_reg(store).setValueBytes(s::kSettingsKey, name, bytes);
    }
    QList<Value> before;
    QList<bool> readsAsText;
    for (const QString& name : kNames) {
        before << valueOf(store, name);
        QString text;
        korvex::Mod_reg(store).getStringValue(s::kSettingsKey, name, text);
        readsAsText << !text.isEmpty();
    }

    const bool closed = openAndOk(store);
    QList<Value> after;
    for (int i = 0; i < kNames.size(); ++i) {
        after << valueOf(store, kNames[i]);
        const Value& was = before[i];
        const Value& now = after[i];
        const QString detail = kNames[i] + QStringLiteral(": ") + shown(was.bytes) +
                               QStringLiteral(" became ") + shown(now.bytes);
        if (!closed || readsAsText[i]) {
            // Refused (a value too long for its peer) or a text left as it
            // was shown: nothing changes.
            check(now.exists == was.exists && now.bytes == was.bytes, "stored bytes changed",
                  detail);
        } else {
            check(now.exists, "a value shown as its default was not stored", detail);
        }
    }
    // What one round trip left, the next leaves as it is.
    openAndOk(store);
    for (int i = 0; i < kNames.size(); ++i) {
        const Value again = valueOf(store, kNames[i]);
        check(again.exists == after[i].exists && again.bytes == after[i].bytes,
              "a second round trip changed the stored bytes",
              kNames[i] + QStringLiteral(": ") + shown(after[i].bytes) +
                  QStringLiteral(" became ") + shown(again.bytes));
    }
    return 0;
}
