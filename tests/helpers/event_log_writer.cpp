// Writes numbered lines into an event log, as a copy of the program would:
//   event_log_writer PATH COUNT TAG [MAX_BYTES [KEPT_FILES]]
// With "--wait" first it says "ready" and waits for a line on its standard
// input before it writes, so that the test can start several at once.

#include <QCoreApplication>
#include <QStringList>
#include <cstdio>

#include "platform/qt/file_event_log.h"

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    const bool wait = !args.isEmpty() && args.first() == QLatin1String("--wait");
    if (wait) args.removeFirst();
    if (args.size() < 3) {
        std::fputs("usage: event_log_writer [--wait] PATH COUNT TAG [MAX_BYTES [KEPT_FILES]]\n",
                   stderr);
        return 2;
    }
    const int count = args[1].toInt();
    const QString tag = args[2];
    const qint64 maxBytes =
        args.size() > 3 ? args[3].toLongLong() : korvex::FileEventLog::kMaxBytes;
    const int kept = args.size() > 4 ? args[4].toInt() : korvex::FileEventLog::kKeptFiles;
    korvex::FileEventLog log(args[0], maxBytes, kept);
    if (wait) {
        std::puts("ready");
        std::fflush(stdout);
        char line[16];
        if (!std::fgets(line, sizeof line, stdin)) return 3;
    }
    // Long enough that a torn or interleaved line shows: 80 bytes a line.
    const QString filler(66, u'x');
    for (int i = 0; i < count; ++i)
        log.record(
            QStringLiteral("%1 %2 %3 end").arg(tag).arg(i, 6, 10, QLatin1Char('0')).arg(filler));
    return 0;
}
