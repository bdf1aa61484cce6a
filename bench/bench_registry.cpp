// The settings dialog's store traffic on the SQLite registry: the ten reads
// when it opens and the ten writes of OK (one transaction), on a fresh file
// and on a file holding many keys; beside them ten writes committed one by
// one, as a program without the transaction would. Prints the median, lowest and highest of each,
// in ms.
//
//   bench_registry [rounds] [keys]   (defaults 31 and 5000; the store lies in
//                                     a temporary folder on $TMPDIR's disk)
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>

#include <sqlite3.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QList>
#include <QTemporaryDir>

#include "platform/qt/sqlite_registry.h"
#include "settings/mod_reg.h"
#include "settings/settings_schema.h"

using namespace korvex;

namespace {

const QList<QString> kNames = {
    settings::kSmtpServer, settings::kSmtpPort, settings::kMailTo, settings::kMailFrom,
    settings::kComNum,     settings::kComSpeed, settings::kInitAt, settings::kCmdMode,
    settings::kTelNum,     settings::kSendMsg,
};

QString ValueFor(int round, int i) {
    return QStringLiteral("設定 %1 / round %2 — mail.example.test").arg(i).arg(round);
}

void Check(qint32 status, const char* what) {
    if (status == 0) return;
    std::fprintf(stderr, "%s failed: %d\n", what, status);
    std::exit(1);
}

// Ten writes, each committed on its own; fails loudly, since a failed write
// is no figure.
void WriteTenSingly(Mod_reg& reg, int round) {
    for (int i = 0; i < kNames.size(); ++i)
        Check(reg.setStringValue(settings::kSettingsKey, kNames[i], ValueFor(round, i)), "write");
}

// Ten writes as OK stores them: one transaction.
void WriteTen(Mod_reg& reg, int round) {
    Check(reg.beginTransaction(), "begin");
    WriteTenSingly(reg, round);
    Check(reg.commitTransaction(), "commit");
}

void ReadTen(Mod_reg& reg) {
    for (const QString& name : kNames) {
        QString text;
        const qint32 status = reg.getStringValue(settings::kSettingsKey, name, text);
        if (status != 0) {
            std::fprintf(stderr, "read failed: %d\n", status);
            std::exit(1);
        }
    }
}

double TimeMs(const std::function<void()>& work) {
    QElapsedTimer timer;
    timer.start();
    work();
    return double(timer.nsecsElapsed()) / 1e6;
}

void Report(const char* what, QList<double> samples) {
    std::sort(samples.begin(), samples.end());
    const double median = samples[samples.size() / 2];
    std::printf("%-52s median %8.3f ms   min %8.3f   max %8.3f   (n=%lld)\n", what, median,
                samples.first(), samples.last(), static_cast<long long>(samples.size()));
}

// A store with `keys` keys of four values each beside the settings key.
void Fill(const QString& path, int keys) {
    SqliteRegistry store(path);
    Mod_reg reg(store);
    // One transaction: the filling is not what is measured.
    Check(reg.beginTransaction(), "begin");
    for (int k = 0; k < keys; ++k) {
        const QString key =
            QStringLiteral("Software\\Vendor%1\\Product%2\\Settings").arg(k % 97).arg(k);
        for (int v = 0; v < 4; ++v) {
            if (reg.setStringValue(key, QStringLiteral("Value%1").arg(v),
                                   QStringLiteral("data %1 %2").arg(k).arg(v)) != 0) {
                std::fprintf(stderr, "fill failed\n");
                std::exit(1);
            }
        }
    }
    Check(reg.commitTransaction(), "commit");
    WriteTen(reg, -1);
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 31;
    const int keys = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5000;
    QTemporaryDir dir;
    if (!dir.isValid()) return 1;

    // Fresh file: every round starts on a file that does not exist yet. The
    // first write opens the store and makes its tables.
    QList<double> freshFirstWrites, freshWrites, freshSingleWrites, freshReads;
    for (int r = 0; r < rounds; ++r) {
        const QString path = dir.filePath(QStringLiteral("fresh%1.db").arg(r));
        SqliteRegistry store(path);
        Mod_reg reg(store);
        freshFirstWrites << TimeMs([&] { WriteTen(reg, r); });
        freshWrites << TimeMs([&] { WriteTen(reg, r + 1); });
        freshSingleWrites << TimeMs([&] { WriteTenSingly(reg, r + 2); });
        freshReads << TimeMs([&] { ReadTen(reg); });
    }

    QElapsedTimer fillTimer;
    fillTimer.start();
    const QString many = dir.filePath(QStringLiteral("many.db"));
    Fill(many, keys);
    const double fillSeconds = double(fillTimer.elapsed()) / 1000.0;

    // Many keys: the dialog's reads and writes on an open store, and the
    // same with the open (a program start) counted in.
    QList<double> manyOpenReads, manyReads, manyWrites;
    {
        SqliteRegistry store(many);
        Mod_reg reg(store);
        ReadTen(reg);
        for (int r = 0; r < rounds; ++r) {
            manyReads << TimeMs([&] { ReadTen(reg); });
            manyWrites << TimeMs([&] { WriteTen(reg, r); });
        }
    }
    for (int r = 0; r < rounds; ++r) {
        manyOpenReads << TimeMs([&] {
            SqliteRegistry store(many);
            Mod_reg reg(store);
            ReadTen(reg);
        });
    }

    std::printf("registry store benchmark: %d rounds, SQLite %s, folder %s\n", rounds,
                sqlite3_libversion(), qPrintable(dir.path()));
    Report("fresh file: ten writes, opening the store (OK)", freshFirstWrites);
    Report("fresh file: ten writes, store open (OK)", freshWrites);
    Report("fresh file: ten writes committed one by one", freshSingleWrites);
    Report("fresh file: ten reads (dialog opens)", freshReads);
    std::printf("many keys: %d keys x 4 values + the settings key, filled in %.1f s\n", keys,
                fillSeconds);
    Report("many keys: ten writes, store open (OK)", manyWrites);
    Report("many keys: ten reads (dialog opens)", manyReads);
    Report("many keys: open the store + ten reads", manyOpenReads);
    const bool fast = *std::max_element(freshFirstWrites.begin(), freshFirstWrites.end()) < 100 &&
                      *std::max_element(manyWrites.begin(), manyWrites.end()) < 100;
    std::printf("ten writes under 100 ms in every round: %s\n", fast ? "yes" : "NO");
    return fast ? 0 : 1;
}
