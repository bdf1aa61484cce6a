// A second process on the registry store, for the tests that need one:
//   registry_peer write <db> <prefix> <count> [end-at-once]
//       writes <prefix>0, <prefix>1, ... (count 0: until killed) and prints
//       each index once its write returned; end-at-once ends the process as
//       the program does, with the store still open
//   registry_peer probe <db>                    prints the status of each call
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <unistd.h>

#include <QString>

#include "platform/qt/sqlite_registry.h"
#include "settings/mod_reg.h"

using namespace korvex;

namespace {

// Written keys are spread over a few shared subkeys, so two writers also
// create the same levels at the same time.
QString PeerKey(qint64 i) {
    return QStringLiteral("Software\\Halvorn\\Korvex\\Peer\\Set%1").arg(i % 7);
}

int Write(SqliteRegistry& store, const QString& prefix, qint64 count) {
    Mod_reg reg(store);
    for (qint64 i = 0; count == 0 || i < count; ++i) {
        const QString name = prefix + QString::number(i);
        // The other writer's commits may take long on a loaded disk; a
        // helper waits for them rather than failing.
        const auto wait = reg.LimitLockWait(60000);
        const qint32 status =
            reg.SetStringValue(PeerKey(i), name, QStringLiteral("値 %1 of %2").arg(i).arg(prefix));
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

int Probe(SqliteRegistry& store) {
    Mod_reg reg(store);
    const QString key = QStringLiteral("Software\\Halvorn\\Korvex\\web");
    QString text = QStringLiteral("stale");
    const qint32 create = reg.CreateKey(key);
    const qint32 set = reg.SetStringValue(key, QStringLiteral("Probe"), QStringLiteral("new"));
    const qint32 get = reg.GetStringValue(key, QStringLiteral("Probe"), text);
    std::printf("%d %d %d [%s]\n", create, set, get, text.toUtf8().constData());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 5 && std::strcmp(argv[1], "write") == 0) {
        SqliteRegistry store(QString::fromLocal8Bit(argv[2]));
        const int result = Write(store, QString::fromLocal8Bit(argv[3]), std::atoll(argv[4]));
        if (argc >= 6 && std::strcmp(argv[5], "end-at-once") == 0) {
            std::fflush(nullptr);
            ::_exit(result);
        }
        return result;
    }
    if (argc >= 3 && std::strcmp(argv[1], "probe") == 0) {
        SqliteRegistry store(QString::fromLocal8Bit(argv[2]));
        return Probe(store);
    }
    std::fprintf(stderr,
                 "usage: registry_peer write <db> <prefix> <count> [end-at-once] | probe <db>\n");
    return 2;
}
