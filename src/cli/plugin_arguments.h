#pragma once

#include <QString>
#include <QStringList>
#include <optional>

#include "platform/tcp_client.h"

namespace korvex::cli {

// The command line of korvex-check, as monitoring engines give it, with
// check_http's letters where it has the same option:
//   korvex-check -H HOST [-I ADDRESS] [-p PORT] [-u PATH] [-t SECONDS] [-v]
//                [-S] [--sni[=NAME]] [-4] [-6] [-w SECONDS] [-c SECONDS]
//                [-e STRING[,STRING...]] [-s STRING]
//   korvex-check -H HOST -C DAYS[,CRIT_DAYS] [--continue-after-certificate] ...
// with the long forms --hostname, --IP-address, --port, --url, --timeout,
// --verbose, --ssl, --certificate, --warning, --critical, --expect,
// --string, --use-ipv4, --use-ipv6 (a value after a blank or an equals sign;
// a short option's also right after it, -p8080), and --help (-h) and
// --version (-V).
struct PluginArguments {
    enum class Action {
        Check,
        Help,
        Version,
        Refuse,  // not understood; `refusal` says why
    };
    Action action = Action::Check;
    QString refusal;

    // The server: -H, its name (the Host line, SNI and the certificate's),
    // and -I, the address connected to; either alone is both.
    QString host;
    QString address;
    QString port = QStringLiteral("80");  // as given; the window's default, 443 with TLS
    QString path = QStringLiteral("/index.html");
    double timeoutSeconds = 21;  // a connection attempt's own give-up time
    int verbose = 0;

    bool tls = false;  // -S, or -C
    QString sni;       // --sni=NAME: SNI and the certificate's name, over -H
    AddressFamily family = AddressFamily::Any;
    // -C: a certificate with this many whole days left or fewer is WARNING,
    // with critDays or fewer CRITICAL; only the certificate is checked
    // unless continueAfterCertificate. Without -C a TLS check warns as the
    // window does (certDaysGiven false).
    bool certDaysGiven = false;
    int warnDays = 14;
    int critDays = -1;  // never
    bool continueAfterCertificate = false;
    // -w, -c: the check's time, in seconds, beyond which it is WARNING or
    // CRITICAL.
    std::optional<double> warningSeconds;
    std::optional<double> criticalSeconds;
    // -e: texts of which the status line must hold one, in place of the
    // window's rule (any status below 500).
    QStringList expect;
    // -s: a text the body must hold, as bytes of UTF-8.
    QString bodyText;

    // What the engine's lines name: -H, else -I.
    const QString& server() const { return host.isEmpty() ? address : host; }
    // Only the certificate is checked, no request made.
    bool certificateOnly() const { return certDaysGiven && !continueAfterCertificate; }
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
