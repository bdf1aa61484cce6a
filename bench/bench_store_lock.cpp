// How long the user-interface thread is held by the settings store while
// another program holds the store's lock: the dialog opening (ten reads), its
// OK (ten writes), ticking Mail (four reads) and one alarm's reads (mail and
// modem, ten reads), on the real dialog and store. (The dialog reads and
// writes seventeen values now; the names below keep the ten of the first
// figures.) The lock is held the
// whole time, either by a writer in the middle of its write (reads go on,
// writes wait) or by an exclusive holder (everything waits). Boxes the
// actions show close at once and are not counted.
//
//   QT_QPA_PLATFORM=offscreen build/bench/bench_store_lock [rounds]   (default 3)
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>

#include <sqlite3.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QList>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QWidget>

#include "platform/qt/sqlite_registry.h"
#include "settings/mod_reg.h"
#include "settings/settings_readers.h"
#include "settings/settings_schema.h"
#include "ui/option_form_widget.h"
#include "ui/widget_window.h"

using namespace korvex;

namespace {

// Closes every box at once; keeps the count and the first text.
class CountingBoxes : public MessageBoxes {
public:
    void show(const QString& text, const QString&, MessageIcon) override {
        if (count++ == 0) first = text;
    }
    int count = 0;
    QString first;
};

// Another program's connection holding the lock until it is let go.
class Holder {
public:
    Holder(const QString& path, const char* begin) {
        if (sqlite3_open(QFile::encodeName(path).constData(), &m_db) != SQLITE_OK ||
            sqlite3_exec(m_db, begin, nullptr, nullptr, nullptr) != SQLITE_OK) {
            std::fprintf(stderr, "could not take the lock: %s\n", sqlite3_errmsg(m_db));
            std::exit(1);
        }
    }
    ~Holder() {
        sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
        sqlite3_close(m_db);
    }
    Holder(const Holder&) = delete;
    Holder& operator=(const Holder&) = delete;

private:
    sqlite3* m_db = nullptr;
};

// The desktop's secret store is not what is measured: none runs.
class NoSecrets : public SecretStore {
public:
    void read(const QString&, ReadDone done) override { done(Result::NoService, QString()); }
    void write(const QString&, const QString&, Done done) override { done(Result::NoService); }
    void remove(const QString&, Done done) override { done(Result::NoService); }
};

struct Sample {
    double ms;
    int boxes;
    QString firstBox;
};

void Report(const char* what, QList<Sample> samples) {
    std::sort(samples.begin(), samples.end(),
              [](const Sample& a, const Sample& b) { return a.ms < b.ms; });
    const Sample& median = samples[samples.size() / 2];
    std::printf("  %-34s median %9.1f ms  min %9.1f  max %9.1f  boxes %2d  %s\n", what, median.ms,
                samples.first().ms, samples.last().ms, median.boxes,
                qPrintable(median.firstBox.left(24).replace(u'\n', u' ')));
    std::fflush(stdout);
}

Sample Time(CountingBoxes& boxes, const std::function<void()>& action) {
    boxes.count = 0;
    boxes.first.clear();
    QElapsedTimer timer;
    timer.start();
    action();
    return {double(timer.nsecsElapsed()) / 1e6, boxes.count, boxes.first};
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    QTemporaryDir dir;
    if (!dir.isValid()) return 1;
    const QString path = dir.filePath(QStringLiteral("registry.db"));

    SqliteRegistry registry(path);
    CountingBoxes boxes;
    NoSecrets secrets;
    QWidget mainWidget;
    WidgetWindow mainForm(&mainWidget);
    // The store exists and is open, as in a running program.
    QPointer<QWidget> dialog = showOptionFormWidget(mainForm, registry, boxes, secrets);
    dialog->findChild<QPushButton*>(QStringLiteral("Command1"))->click();
    QApplication::processEvents();

    std::printf("settings store under another program's lock: %d rounds, SQLite %s\n", rounds,
                sqlite3_libversion());
    const struct {
        const char* name;
        const char* begin;
    } holders[] = {
        {"a writer in the middle of its write", "BEGIN IMMEDIATE"},
        {"an exclusive holder", "BEGIN EXCLUSIVE"},
    };
    for (const auto& holder : holders) {
        std::printf("%s:\n", holder.name);
        QList<Sample> opening, ok, mail, alarm;
        for (int r = 0; r < rounds; ++r) {
            Holder lock(path, holder.begin);
            opening << Time(
                boxes, [&] { dialog = showOptionFormWidget(mainForm, registry, boxes, secrets); });
            ok << Time(boxes, [&] {
                dialog->findChild<QPushButton*>(QStringLiteral("Command1"))->click();
            });
            // An OK that could not store keeps the dialog open with its edits.
            delete dialog.data();
            QApplication::processEvents();
            mail << Time(boxes, [&] { loadMailSettings(registry, boxes); });
            alarm << Time(boxes, [&] {
                loadMailSettings(registry, boxes);
                loadModemSettings(registry, boxes);
            });
        }
        Report("dialog opens (ten reads)", opening);
        Report("OK (ten writes)", ok);
        Report("ticking Mail (four reads)", mail);
        Report("one alarm's reads (mail and modem)", alarm);
    }
    return 0;
}
