#include <QCoreApplication>
#include <cstdio>
#include <cstdlib>

#include "cli/plugin_arguments.h"
#include "cli/plugin_check.h"
#include "cli/plugin_output.h"
#include "platform/qt/qt_tcp_client.h"
#include "platform/qt/qt_timer.h"
#include "platform/qt/system_clock.h"
#include "platform/qt/uchardet_guesser.h"
#include "shared/numbers.h"
#include "shared/version.h"

using namespace korvex;
using namespace korvex::cli;

namespace {

int print(const PluginReport& report) {
    const QByteArray bytes = report.text.toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    std::fflush(stdout);
    return report.status;
}

}  // namespace

int main(int argc, char** argv) {
    // Read before Qt starts: a refusal, the help and the version need none of it.
    QStringList list;
    for (int i = 1; i < argc; ++i) list << QString::fromLocal8Bit(argv[i]);
    const PluginArguments arguments = parsePluginArguments(list);
    const QString version = kAppVersion;
    switch (arguments.action) {
        case PluginArguments::Action::Refuse:
            return print(refusalReport(arguments.refusal));
        case PluginArguments::Action::Help:
            return print({kOk, helpText(version)});
        case PluginArguments::Action::Version:
            return print({kOk, versionText(version)});
        case PluginArguments::Action::Check:
            break;
    }

    QCoreApplication app(argc, argv);
    QtTcpClient socket;
    QtTimer deadline, pageHold;
    SystemClock clock;
    UchardetGuesser guesser;
    PluginCheck check({.socket = socket,
                       .deadline = deadline,
                       .pageHold = pageHold,
                       .clock = clock,
                       .encodingGuesser = guesser});
    const QString timeoutText = QStringLiteral("Check did not finish within %1 s")
                                    .arg(QString::number(arguments.timeoutSeconds, 'g', 10));
    // -I is where to connect, -H then the server's name; either alone is both.
    const bool apart = !arguments.address.isEmpty() && !arguments.host.isEmpty();
    const CheckTarget target{
        .host = arguments.address.isEmpty() ? arguments.host : arguments.address,
        .port = arguments.port,
        .path = arguments.path,
        .tls = arguments.tls,
        .serverName = apart ? arguments.host : QString(),
        .tlsName = arguments.sni,
        .family = arguments.family,
    };
    // The window's rules unless -e takes the status line's judgement over.
    CheckAsked asked;
    asked.rules.judgeStatus = arguments.expect.isEmpty();
    asked.certificateOnly = arguments.certificateOnly();
    asked.bodyText = arguments.bodyText.toUtf8();
    asked.certWarnDays = arguments.warnDays;
    asked.transcript = arguments.verbose > 0;
    check.start(target, asked, timeoutMs(arguments), timeoutText,
                [] { QCoreApplication::exit(0); });
    if (check.running()) app.exec();
    const CheckOutcome outcome = check.outcome();
    const int status = print(reportOf(outcome, arguments.server(), portFromText(arguments.port),
                                      arguments.verbose > 0, reportRulesOf(arguments)));
    // A host lookup given up on may still wait in the resolver, and Qt waits
    // for its lookup threads at exit; the engine waits for the process, so
    // the bound would not hold. The line is out: nothing else is left to do.
    if (outcome.timedOut) std::_Exit(status);
    return status;
}
