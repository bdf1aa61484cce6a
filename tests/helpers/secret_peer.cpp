// The desktop's secret store as a copy of the program sees it, for the tests
// that need another process (the program run again after a restart):
//   secret_peer read|write|remove SERVICE KEY [SECRET]
// prints the answer ("ok", "not-found", "no-service", "failed") and, for a
// read that found one, the secret on the next line.
#include <QCoreApplication>
#include <QTimer>
#include <cstdio>

#include "platform/qt/keychain_secret_store.h"

using korvex::SecretStore;

namespace {

const char* nameOf(SecretStore::Result result) {
    switch (result) {
        case SecretStore::Result::Ok:
            return "ok";
        case SecretStore::Result::NotFound:
            return "not-found";
        case SecretStore::Result::NoService:
            return "no-service";
        case SecretStore::Result::Failed:
            break;
    }
    return "failed";
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    if (args.size() < 3) {
        std::fputs("usage: secret_peer read|write|remove SERVICE KEY [SECRET]\n", stderr);
        return 2;
    }
    korvex::KeychainSecretStore store(args[1]);
    const auto done = [](SecretStore::Result result, const QString& secret = {}) {
        std::printf("%s\n", nameOf(result));
        if (!secret.isEmpty()) std::printf("%s\n", secret.toUtf8().constData());
        std::fflush(stdout);
        QCoreApplication::exit(0);
    };
    QTimer::singleShot(0, [&] {
        if (args[0] == QLatin1String("read")) {
            store.read(args[2], done);
        } else if (args[0] == QLatin1String("write")) {
            store.write(args[2], args.value(3), [done](SecretStore::Result r) { done(r); });
        } else {
            store.remove(args[2], [done](SecretStore::Result r) { done(r); });
        }
    });
    return app.exec();
}
