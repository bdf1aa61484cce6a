#pragma once

#include <QString>
#include <QStringList>

namespace korvex::cli {

// The command line of korvex-check, as monitoring engines give it:
//   korvex-check -H HOST [-p PORT] [-u PATH] [-t SECONDS] [-v]
// with the long forms --hostname, --port, --url, --timeout, --verbose (a
// value after a blank or an equals sign; a short option's also right after
// it, -p8080), and --help (-h) and --version (-V).
struct PluginArguments {
    enum class Action {
        Check,
        Help,
        Version,
        Refuse,  // not understood; `refusal` says why
    };
    Action action = Action::Check;
    QString refusal;

    QString host;
    QString port = QStringLiteral("80");  // as given; the window's default
    QString path = QStringLiteral("/index.html");
    double timeoutSeconds = 21;  // a connection attempt's own give-up time
    int verbose = 0;
};

// The arguments after the program's name.
PluginArguments parsePluginArguments(const QStringList& arguments);

// The whole check's bound in milliseconds, rounded up.
int timeoutMs(const PluginArguments& arguments);

// "korvex-check" and its version.
QString versionText(const QString& version);
// The usage lines a refusal ends with.
QString usageText();
QString helpText(const QString& version);

}  // namespace korvex::cli
