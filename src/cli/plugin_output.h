#pragma once

#include <QString>
#include <QStringList>
#include <optional>

#include "cli/plugin_arguments.h"
#include "cli/plugin_check.h"

namespace korvex::cli {

// The engines' exit codes.
enum PluginStatus { kOk = 0, kWarning = 1, kCritical = 2, kUnknown = 3 };

struct PluginReport {
    PluginStatus status = kUnknown;
    QString text;  // what goes to standard output, line ends included
};

// A text from outside (a host as configured, the server's answer) as it may
// stand in the plugin's output: the engines cut the status line at its first
// line end and read everything after a '|' as performance data, and a NUL
// would end their reading altogether. Line ends and other control characters
// show as their Unicode control pictures (U+2400 + code, U+2421 for DEL),
// '|' as the broken bar U+00A6; tabs stay.
QString outputSafe(const QString& text);

// What the engine's options ask of the report beyond the window's check.
struct ReportRules {
    std::optional<double> warningSeconds;   // -w
    std::optional<double> criticalSeconds;  // -c
    double timeoutSeconds = 0;  // the time's maximum in the performance data, with -w or -c
    bool tls = false;
    int warnDays = 14;   // a certificate with these whole days left or fewer is WARNING
    int critDays = -1;   // or CRITICAL; -1: never
    QStringList expect;  // -e
    QString bodyText;    // -s
};
ReportRules reportRulesOf(const PluginArguments& arguments);

// The status line with its performance data, and with `verbose` the monitor
// pane's lines after it:
//   KORVEX OK - 127.0.0.1:8080 answered 1234 bytes in 0.012 s | time=0.012s;;;0 size=1234B;;;0
//   KORVEX CRITICAL - (1) 10061Connection refused | time=0.001s;;;0
//   KORVEX CRITICAL - 127.0.0.1:8080 (1) 503 Service Unavailable | time=0.002s;;;0 size=497B;;;0
//   KORVEX WARNING - 127.0.0.1:8443 certificate 'localhost' expires in 5 days (2027-01-01
//     00:00 UTC) | time=0.009s;;;0 size=612B;;;0
// A failed connection (a Windows socket error, 10000 to 11999) shows the
// window's error line alone, as it always has; every other line names the
// server first.
PluginReport reportOf(const CheckOutcome& outcome, const QString& host, int port, bool verbose,
                      const ReportRules& rules);
PluginReport reportOf(const CheckOutcome& outcome, const QString& host, int port, bool verbose);

// A command line that was not understood: UNKNOWN, why, and the usage.
PluginReport refusalReport(const QString& refusal);

}  // namespace korvex::cli
