/*
 * Turns the result of a finished check, or a refused command line, into the exit status and text a
 * monitoring engine reads. A check's outcome passes through one decision chain: not started, error
 * line, ended without an answer or certificate, then the limits and texts the options asked for.
 * That chain settles a status and a reason, which are joined with performance data into the first
 * line, and the transcript follows when asked for. Text from outside is escaped as each piece is
 * built, before the joining. Nothing is kept between calls.
 */
#include "cli/plugin_output.h"

#include <QStringList>

#include "cli/plugin_arguments.h"
#include "shared/host_text.h"
#include "shared/numbers.h"

namespace korvex::cli {

namespace {

const QString kPrefix = QStringLiteral("KORVEX ");

QString endpoint(const QString& host, int port) {
    return outputSafe(bracketedHost(host)) + u':' + QString::number(port);
}

// The pane's lines, as many as it shows: split at each line end, the CR of
// a CR LF dropped.
QString transcriptLines(const QString& pane) {
    QStringList lines = pane.split(u'\n');
    // A pane ending in a line end splits into one empty piece too many: "a\r\nb\r\n" gives "a\r",
    // "b\r" and "". Only that last piece goes; blank lines inside the pane stay. An empty pane
    // gives no lines at all.
    if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
    QString text;
    for (QString& line : lines) {
        // Dropped before the escaping, which would otherwise show the CR as a visible U+240D at
        // the end of the line.
        if (line.endsWith(u'\r')) line.chop(1);
        text += outputSafe(line) + u'\n';
    }
    return text;
}

}  // namespace

QString outputSafe(const QString& text) {
    QString safe;
    // Each UTF-16 unit is replaced by exactly one unit, so the result is as long as the input.
    safe.reserve(text.size());
    for (const QChar c : text) {
        const char16_t code = c.unicode();
        if (code == u'|') {
            safe += QChar(0x00A6);
        } else if (code == u'\t') {
            // Tested before the range below, which would otherwise turn the tab into a picture as
            // well.
            safe += c;
        } else if (code < 0x20) {
            // A line feed, code 10, becomes U+240A, and a NUL becomes U+2400.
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

// certDaysGiven is not carried over: without -C the defaults, 14 and -1, serve as the limits.
ReportRules reportRulesOf(const PluginArguments& arguments) {
    ReportRules rules;
    rules.warningSeconds = arguments.warningSeconds;
    rules.criticalSeconds = arguments.criticalSeconds;
    rules.timeoutSeconds = arguments.timeoutSeconds;
    rules.tls = arguments.tls;
    rules.warnDays = arguments.warnDays;
    rules.critDays = arguments.critDays;
    rules.expect = arguments.expect;
    rules.bodyText = arguments.bodyText;
    return rules;
}

// With default rules there are no time limits, no wanted texts and tls is false, so no certificate
// is judged.
PluginReport reportOf(const CheckOutcome& outcome, const QString& host, int port, bool verbose) {
    return reportOf(outcome, host, port, verbose, ReportRules());
}

namespace {

// Indexed by PluginStatus, so the order must follow the enum's values 0 to 3.
const char* const kStatusWords[] = {"OK", "WARNING", "CRITICAL", "UNKNOWN"};

// A threshold as given, in the C locale: "2", "0.5".
QString thresholdText(const std::optional<double>& seconds) {
    // An absent limit gives an empty string, which leaves its place between the semicolons empty.
    return seconds ? QString::number(*seconds, 'g', 10) : QString();
}

// The certificate's days as the lines say them.
QString certificateText(const CheckOutcome& outcome) {
    const QString left = outcome.expiry.daysLeft > 0
                             ? QStringLiteral("in %1 day%2")
                                   .arg(outcome.expiry.daysLeft)
                                   .arg(outcome.expiry.daysLeft == 1 ? "" : "s")
                             : QStringLiteral("in less than a day");
    return QStringLiteral("certificate '") + outputSafe(certificateName(outcome.certificate)) +
           QStringLiteral("' expires ") + left + QStringLiteral(" (") +
           notAfterText(outcome.certificate) + u')';
}

}  // namespace

PluginReport reportOf(const CheckOutcome& outcome, const QString& host, int port, bool verbose,
                      const ReportRules& rules) {
    PluginReport report;
    const bool thresholds = rules.warningSeconds || rules.criticalSeconds;
    // The fields are value, warning, critical and minimum. With -w 2 and -c 5, 12 ms reads
    // "time=0.012s;2;5;0", and the timeout is added below as the maximum.
    QString time = QStringLiteral("time=") + secondsText(outcome.elapsedMs) + u's' + u';' +
                   thresholdText(rules.warningSeconds) + u';' +
                   thresholdText(rules.criticalSeconds) + QStringLiteral(";0");
    if (thresholds) time += u';' + QString::number(rules.timeoutSeconds, 'g', 10);
    const QString size =
        QStringLiteral(" size=") + QString::number(outcome.bytes) + QStringLiteral("B;;;0");
    const QString server = endpoint(host, port);
    // Nothing was measured, so this line carries no performance data.
    if (!outcome.started) {
        report.status = kUnknown;
        report.text = kPrefix + QStringLiteral("UNKNOWN - the check did not start: ") +
                      outputSafe(outcome.refusal) + u'\n';
        return report;
    }

    QString why;
    QString perfdata = time;
    if (!outcome.errorLine.isEmpty()) {
        report.status = kCritical;
        // The connection's own failures read as the window's error line, as
        // engines have had them; TLS's (WinINet's 12000s), and what the rules
        // made of an answer, name the server.
        const bool named =
            outcome.judged || (outcome.errorNumber >= 12000 && outcome.errorNumber < 13000);
        why = (named ? server + u' ' : QString()) + outputSafe(outcome.errorLine);
        // A judged error means an answer came, so its size is reported; a failed connection has
        // the time alone.
        if (outcome.judged) perfdata += size;
    } else if (!outcome.answered && !outcome.certificateRead) {
        // No error line: the socket showed a state the window ends a check
        // in without an alarm (1, 2, 9 with no Error event).
        report.status = kCritical;
        why = server + QStringLiteral(" ended the check in socket state ") +
              QString::number(int(outcome.lastState));
    } else {
        // The worst of what the options look at; of two as bad, the first.
        report.status = kOk;
        // Strictly greater keeps the first of two equal reasons, so the order of the calls below
        // decides which is shown. A certificate WARNING gives way to a later CRITICAL for time.
        const auto judge = [&](PluginStatus status, const QString& reason) {
            if (status > report.status) {
                report.status = status;
                why = server + u' ' + reason;
            }
        };
        // A check that read only the certificate gets here unanswered, and has no size, status
        // line or body to look at.
        if (outcome.answered) {
            perfdata += size;
            const QString statusLine = QString::fromUtf8(outcome.statusLine);
            if (!rules.expect.isEmpty()) {
                bool held = false;
                // One match anywhere in the line is enough, case included: "200,301" accepts
                // "HTTP/1.1 301 Moved".
                for (const QString& text : rules.expect) held = held || statusLine.contains(text);
                if (!held) {
                    judge(kCritical, QStringLiteral("status line '") + outputSafe(statusLine) +
                                         QStringLiteral("' holds none of '") +
                                         outputSafe(rules.expect.join(u',')) + u'\'');
                }
            }
            if (!rules.bodyText.isEmpty() && !outcome.bodyFound) {
                judge(kCritical, QStringLiteral("answered ") + QString::number(outcome.bytes) +
                                     QStringLiteral(" bytes without '") +
                                     outputSafe(rules.bodyText) + QStringLiteral("' in the body"));
            }
        }
        if (rules.tls && !outcome.certificate.isNull()) {
            // The critical limit comes first, since a certificate inside it may be inside the
            // warning limit too.
            if (outcome.expiry.within(rules.critDays))
                judge(kCritical, certificateText(outcome));
            else if (outcome.expiry.within(rules.warnDays))
                judge(kWarning, certificateText(outcome));
        }
        const double seconds = double(outcome.elapsedMs) / 1000.0;
        const QString took = QStringLiteral("took ") + secondsText(outcome.elapsedMs) +
                             QStringLiteral(" s, more than the ");
        // Only a longer time counts: with a limit of 2, 2000 ms passes and 2001 ms does not.
        if (rules.criticalSeconds && seconds > *rules.criticalSeconds) {
            judge(kCritical, took + QStringLiteral("critical ") +
                                 thresholdText(rules.criticalSeconds) + QStringLiteral(" s"));
        } else if (rules.warningSeconds && seconds > *rules.warningSeconds) {
            judge(kWarning, took + QStringLiteral("warning ") +
                                thresholdText(rules.warningSeconds) + QStringLiteral(" s"));
        }
        // Still OK means judge() took no reason, so `why` is empty and is filled here.
        if (report.status == kOk) {
            // Joined, not arg()'d: a host with a "%1" in it stays as it is.
            why = outcome.answered
                      ? server + QStringLiteral(" answered ") + QString::number(outcome.bytes) +
                            QStringLiteral(" bytes in ") + secondsText(outcome.elapsedMs) +
                            QStringLiteral(" s")
                      : server + u' ' + certificateText(outcome);
        }
    }
    // Escaping the joined line instead would also replace the '|' that starts the performance data
    // and the closing line end.
    report.text = kPrefix + QLatin1String(kStatusWords[report.status]) + QStringLiteral(" - ") +
                  why + QStringLiteral(" | ") + perfdata + u'\n';
    if (verbose) report.text += transcriptLines(outcome.transcript);
    return report;
}

PluginReport refusalReport(const QString& refusal) {
    // Only the refusal is escaped, which keeps it on the first line; the usage follows as it is.
    return {kUnknown,
            kPrefix + QStringLiteral("UNKNOWN - ") + outputSafe(refusal) + u'\n' + usageText()};
}

}  // namespace korvex::cli
