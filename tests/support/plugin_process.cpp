/*
 * Runs a program in a small, fixed environment and collects its exit code and output, while the
 * caller's event loop keeps turning.
 */
#include "support/plugin_process.h"

#include <QProcess>
#include <QTest>

namespace korvex::test {

QStringList PluginRun::lines() const {
    QStringList lines = out.split(u'\n');
    // "a\nb\n" splits into "a", "b" and "", and the last is dropped. Empty output gives an empty
    // list.
    if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
    return lines;
}

PluginRun runPlugin(const QString& program, const QStringList& arguments,
                    const QProcessEnvironment& extra, const QStringList& wrapper, int waitMs) {
    QProcessEnvironment env;
    env.insert(QStringLiteral("PATH"), QStringLiteral("/usr/bin:/bin"));
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    const QProcessEnvironment mine = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
        if (mine.contains(QLatin1String(name)))
            env.insert(QLatin1String(name), mine.value(QLatin1String(name)));
    }
    // Inserted last, so `extra` can replace PATH or LC_ALL.
    for (const QString& name : extra.keys()) env.insert(name, extra.value(name));
    QProcess p;
    p.setProcessEnvironment(env);
    p.setStandardInputFile(QProcess::nullDevice());
    if (wrapper.isEmpty())
        p.start(program, arguments);
    else
        p.start(wrapper.first(), wrapper.mid(1) + QStringList{program} + arguments);
    PluginRun run;
    // A program that cannot start leaves exitCode at -1 and both texts empty.
    if (!p.waitForStarted(waitMs)) return run;
    // waitForFinished() would block the event loop; qWaitFor() keeps processing events.
    if (!QTest::qWaitFor([&] { return p.state() == QProcess::NotRunning; }, waitMs)) {
        p.kill();
        p.waitForFinished();
        run.err = QStringLiteral("korvex-check did not end");
        return run;
    }
    run.out = QString::fromUtf8(p.readAllStandardOutput());
    run.err = QString::fromUtf8(p.readAllStandardError());
    // After a crash exitCode stays -1, but the output is kept.
    if (p.exitStatus() == QProcess::NormalExit) run.exitCode = p.exitCode();
    return run;
}

}  // namespace korvex::test
