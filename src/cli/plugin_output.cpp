#include "cli/plugin_output.h"

#include <QStringList>

#include "cli/plugin_arguments.h"
#include "shared/host_text.h"

namespace korvex::cli {

namespace {

const QString kPrefix = QStringLiteral("KORVEX ");

// Seconds with milliseconds, always with a point: the engines read
// performance data in the C locale.
QString secondsText(qint64 ms) {
    return QString::number(double(ms) / 1000.0, 'f', 3);
}

QString endpoint(const QString& host, int port) {
    return outputSafe(bracketedHost(host)) + u':' + QString::number(port);
}

// The pane's lines, as many as it shows: split at each line end, the CR of
// a CR LF dropped.
QString transcriptLines(const QString& pane) {
    QStringList lines = pane.split(u'\n');
    if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
    QString text;
    for (QString& line : lines) {
        if (line.endsWith(u'\r')) line.chop(1);
        text += outputSafe(line) + u'\n';
    }
    return text;
}

}  // namespace

QString outputSafe(const QString& text) {
    QString safe;
    safe.reserve(text.size());
    for (const QChar c : text) {
        const char16_t code = c.unicode();
        if (code == u'|') {
            safe += QChar(0x00A6);
        } else if (code == u'\t') {
            safe += c;
        } else if (code < 0x20) {
            safe += QChar(char16_t(0x2400 + code));
        } else if (code == 0x7F) {
            safe += QChar(0x2421);
        } else if (code == 0x2028 || code == 0x2029 || code == 0x85) {
            // Line and paragraph separators and NEL end a line for some readers.
            safe += QChar(0x2424);
        } else {
            safe += c;
        }
    }
    return safe;
}

PluginReport reportOf(const CheckOutcome& outcome, const QString& host, int port, bool verbose) {
    PluginReport report;
    const QString time =
        QStringLiteral("time=") + secondsText(outcome.elapsedMs) + QStringLiteral("s;;;0");
    if (!outcome.started) {
        report.status = kUnknown;
        report.text = kPrefix + QStringLiteral("UNKNOWN - the check did not start: ") +
                      outputSafe(outcome.refusal) + u'\n';
        return report;
    }
    if (outcome.answered) {
        report.status = kOk;
        const QString bytes = QString::number(outcome.bytes);
        // Joined, not arg()'d: a host with a "%1" in it stays as it is.
        report.text = kPrefix + QStringLiteral("OK - ") + endpoint(host, port) +
                      QStringLiteral(" answered ") + bytes + QStringLiteral(" bytes in ") +
                      secondsText(outcome.elapsedMs) + QStringLiteral(" s | ") + time +
                      QStringLiteral(" size=") + bytes + QStringLiteral("B;;;0\n");
    } else {
        report.status = kCritical;
        // No error line: the socket showed a state the window ends a check
        // in without an alarm (1, 2, 9 with no Error event).
        const QString why = outcome.errorLine.isEmpty()
                                ? endpoint(host, port) +
                                      QStringLiteral(" ended the check in socket state ") +
                                      QString::number(int(outcome.lastState))
                                : outputSafe(outcome.errorLine);
        report.text =
            kPrefix + QStringLiteral("CRITICAL - ") + why + QStringLiteral(" | ") + time + u'\n';
    }
    if (verbose) report.text += transcriptLines(outcome.transcript);
    return report;
}

PluginReport refusalReport(const QString& refusal) {
    return {kUnknown,
            kPrefix + QStringLiteral("UNKNOWN - ") + outputSafe(refusal) + u'\n' + usageText()};
}

}  // namespace korvex::cli
