#pragma once

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

namespace korvex::test {

// What a run of korvex-check gave.
struct PluginRun {
    int exitCode = -1;  // -1: it did not end normally
    QString out;        // standard output
    QString err;
    QStringList lines() const;  // of the output, the last empty one dropped
};

// korvex-check (`program`) as an engine starts it: no display, no desktop
// session, no terminal, only PATH and LC_ALL, what a sanitizer build needs,
// and `extra` (SSL_CERT_FILE for a test's own CA). `wrapper`, when given, is
// a command line that starts the program in its turn. The caller's event
// loop runs meanwhile, so its own peers answer; bounded by `waitMs`.
PluginRun runPlugin(const QString& program, const QStringList& arguments,
                    const QProcessEnvironment& extra = {}, const QStringList& wrapper = {},
                    int waitMs = 30000);

}  // namespace korvex::test
