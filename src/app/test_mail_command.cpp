#include "app/test_mail_command.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QTimer>
#include <cstring>

#include "alarm/test_mail.h"
#include "app/local_mail_name.h"
#include "platform/qt/keychain_secret_store.h"
#include "platform/qt/qt_tcp_client.h"
#include "platform/qt/qt_timer.h"
#include "platform/qt/sqlite_registry.h"
#include "platform/qt/system_clock.h"
#include "settings/settings_readers.h"
#include "shared/version.h"

namespace korvex {

namespace {

// No window waits on it: another copy holding the store is waited for a
// while, and the keyring (which may ask to be unlocked) as long as a mail
// waits for it.
constexpr int kStoreWaitMs = 5000;

int told(std::FILE* out, const SmtpDialogue::Outcome& o) {
    using Kind = SmtpDialogue::Outcome::Kind;
    switch (o.kind) {
        case Kind::Sent:
            std::fprintf(out, "accepted: %s\n", qUtf8Printable(o.reply));
            return 0;
        case Kind::Refused:
            std::fprintf(out, "refused at %s: %s\n", qUtf8Printable(o.step),
                         qUtf8Printable(o.reply));
            return 1;
        case Kind::Failed:
        case Kind::GivenUp:
            break;
    }
    std::fprintf(out, "failed at %s: %s\n", qUtf8Printable(o.step),
                 qUtf8Printable(o.errorLine.isEmpty() ? QStringLiteral("given up") : o.errorLine));
    return 1;
}

}  // namespace

int runTestMailCommand(int argc, char** argv, std::FILE* out, std::FILE* err) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--send-test-mail") == 0) continue;
        std::fprintf(err,
                     "%s: --send-test-mail takes no other argument ('%s')\n"
                     "Try '%s --help' for more information.\n",
                     kProgramName, argv[i], kProgramName);
        return 2;
    }
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Korvex Web Checker"));

    SystemClock clock;
    SqliteRegistry registry(SqliteRegistry::defaultPath());
    KeychainSecretStore keychain;
    LocalMailName clientName;
    QtTcpClient socket;
    QtTimer timer;
    TestMail testMail(socket, timer,
                      {.clock = clock, .clientName = [&clientName] { return clientName.name(); }},
                      kAppVersion);

    // A store never made is read as empty, and not made by the reading.
    MailSettings mail;
    mail.missing = true;
    if (QFileInfo::exists(registry.path())) mail = loadMailSettings(registry, kStoreWaitMs);
    if (mail.unreadable) {
        std::fprintf(out, "failed at settings: %s\n",
                     qUtf8Printable(SmtpDialogue::unreadSettingsLine(mail.readStatus)));
        return 1;
    }
    int code = 1;
    const auto send = [&] {
        testMail.send(mail, [&](const SmtpDialogue::Outcome& outcome) {
            code = told(out, outcome);
            app.exit(code);
        });
        // Not kept beyond the dialogue, which holds its own copy.
        wipeSecret(mail.password);
    };
    if (!SmtpDialogue::needsPassword(mail)) {
        send();
        return app.exec();
    }
    bool answered = false;
    keychain.read(SecretStore::kSmtpPasswordKey,
                  [&](SecretStore::Result result, const QString& secret) {
                      if (answered) return;
                      answered = true;
                      // Without one the dialogue refuses the login and says so.
                      if (result == SecretStore::Result::NoService) {
                          std::fprintf(err,
                                       "%s: no secret service answers on the D-Bus session bus "
                                       "(is this the desktop's session?): no password\n",
                                       kProgramName);
                      }
                      mail.password = secret;
                      send();
                  });
    QTimer::singleShot(SmtpDialogue::kPasswordWaitMs, &app, [&] {
        if (answered) return;
        answered = true;
        std::fprintf(out, "failed at settings: %s\n",
                     qUtf8Printable(SmtpDialogue::keyringSilentLine()));
        app.exit(1);
    });
    return app.exec();
}

}  // namespace korvex
