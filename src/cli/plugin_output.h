#pragma once

#include <QString>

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

// The status line with its performance data, and with `verbose` the monitor
// pane's lines after it:
//   KORVEX OK - 127.0.0.1:8080 answered 1234 bytes in 0.012 s | time=0.012s;;;0 size=1234B;;;0
//   KORVEX CRITICAL - (1) 10061Connection refused | time=0.001s;;;0
PluginReport reportOf(const CheckOutcome& outcome, const QString& host, int port, bool verbose);

// A command line that was not understood: UNKNOWN, why, and the usage.
PluginReport refusalReport(const QString& refusal);

}  // namespace korvex::cli
