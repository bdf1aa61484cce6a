#include "cli/plugin_arguments.h"

#include <cmath>
#include <optional>

#include "shared/numbers.h"

namespace korvex::cli {

namespace {

// A bound that still fits a timer's milliseconds.
constexpr double kLongestTimeoutSeconds = 2147483;

enum class Takes { nothing, value, valueAfterEquals };

struct Option {
    char16_t letter;  // 0: a long form only
    QLatin1StringView name;
    Takes takes;
};

// The long forms only have letters of their own, never check_http's.
constexpr char16_t kSni = 1;
constexpr char16_t kContinue = 2;

constexpr Option kOptions[] = {
    {u'H', QLatin1StringView("hostname"), Takes::value},
    {u'I', QLatin1StringView("IP-address"), Takes::value},
    {u'p', QLatin1StringView("port"), Takes::value},
    {u'u', QLatin1StringView("url"), Takes::value},
    {u't', QLatin1StringView("timeout"), Takes::value},
    {u'v', QLatin1StringView("verbose"), Takes::nothing},
    {u'S', QLatin1StringView("ssl"), Takes::nothing},
    {kSni, QLatin1StringView("sni"), Takes::valueAfterEquals},
    {u'C', QLatin1StringView("certificate"), Takes::value},
    {kContinue, QLatin1StringView("continue-after-certificate"), Takes::nothing},
    {u'w', QLatin1StringView("warning"), Takes::value},
    {u'c', QLatin1StringView("critical"), Takes::value},
    {u'e', QLatin1StringView("expect"), Takes::value},
    {u's', QLatin1StringView("string"), Takes::value},
    {u'4', QLatin1StringView("use-ipv4"), Takes::nothing},
    {u'6', QLatin1StringView("use-ipv6"), Takes::nothing},
    {u'h', QLatin1StringView("help"), Takes::nothing},
    {u'V', QLatin1StringView("version"), Takes::nothing},
};

const Option* byLetter(QChar letter) {
    if (letter.unicode() < u' ') return nullptr;
    for (const Option& option : kOptions) {
        if (QChar(option.letter) == letter) return &option;
    }
    return nullptr;
}

const Option* byName(QStringView name) {
    for (const Option& option : kOptions) {
        if (name == option.name) return &option;
    }
    return nullptr;
}

// How the refusals name an option: by its letter where it has one.
QString nameOf(const Option& option) {
    return option.letter > u' ' ? u'-' + QString(QChar(option.letter))
                                : QStringLiteral("--") + option.name;
}

std::optional<double> seconds(const QString& text) {
    bool ok = false;
    const double value = text.trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(value) || value <= 0) return std::nullopt;
    return value;
}

// A threshold: seconds from 0 on.
std::optional<double> threshold(const QString& text) {
    bool ok = false;
    const double value = text.trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(value) || value < 0 || value > kLongestTimeoutSeconds)
        return std::nullopt;
    return value;
}

std::optional<int> days(const QString& text) {
    bool ok = false;
    const QString trimmed = text.trimmed();
    const int value = trimmed.toInt(&ok);
    if (!ok || value < 0 || trimmed.startsWith(u'+')) return std::nullopt;
    return value;
}

PluginArguments refused(const QString& why) {
    PluginArguments arguments;
    arguments.action = PluginArguments::Action::Refuse;
    arguments.refusal = why;
    return arguments;
}

}  // namespace

PluginArguments parsePluginArguments(const QStringList& list) {
    PluginArguments arguments;
    bool help = false;
    bool version = false;
    bool serverGiven = false;
    bool portGiven = false;
    QString refusal;

    // One option with its value; false (and the refusal said) when the value
    // is unusable.
    const auto take = [&](const Option& option, const QString& value) {
        switch (option.letter) {
            case u'H':
                arguments.host = value;
                serverGiven = serverGiven || !value.isEmpty();
                break;
            case u'I':
                arguments.address = value;
                serverGiven = serverGiven || !value.isEmpty();
                break;
            case u'p':
                arguments.port = value;
                portGiven = true;
                break;
            case u'u':
                arguments.path = value;
                break;
            case u't': {
                const std::optional<double> bound = seconds(value);
                if (!bound) {
                    refusal =
                        QStringLiteral("-t needs a number of seconds above 0, not '%1'").arg(value);
                    return false;
                }
                if (*bound > kLongestTimeoutSeconds) {
                    refusal = QStringLiteral("-t allows at most %1 seconds, not '%2'")
                                  .arg(QString::number(kLongestTimeoutSeconds, 'f', 0), value);
                    return false;
                }
                arguments.timeoutSeconds = *bound;
                break;
            }
            case u'v':
                ++arguments.verbose;
                break;
            case u'S':
                arguments.tls = true;
                break;
            case kSni:
                // check_http's --sni only switches SNI on, as it always is
                // here; a name after "=" is the one to send.
                if (!value.isEmpty()) arguments.sni = value;
                break;
            case u'C': {
                const QStringList parts = value.split(u',');
                const std::optional<int> warn = days(parts.value(0));
                const std::optional<int> crit = parts.size() > 1 ? days(parts[1]) : 0;
                if (parts.size() > 2 || !warn || !crit) {
                    refusal = QStringLiteral(
                                  "-C needs whole days from 0 on, DAYS or DAYS,CRIT_DAYS, not '%1'")
                                  .arg(value);
                    return false;
                }
                arguments.tls = true;
                arguments.certDaysGiven = true;
                arguments.warnDays = *warn;
                arguments.critDays = *crit;
                break;
            }
            case kContinue:
                arguments.continueAfterCertificate = true;
                break;
            case u'w':
            case u'c': {
                const std::optional<double> bound = threshold(value);
                if (!bound) {
                    refusal = QStringLiteral("-%1 needs a number of seconds from 0 on, not '%2'")
                                  .arg(QChar(option.letter), value);
                    return false;
                }
                (option.letter == u'w' ? arguments.warningSeconds : arguments.criticalSeconds) =
                    *bound;
                break;
            }
            case u'e':
                // As check_http reads it: texts parted by commas, any of them.
                arguments.expect = value.split(u',', Qt::SkipEmptyParts);
                if (arguments.expect.isEmpty()) {
                    refusal = QStringLiteral("-e needs a text the status line is to hold");
                    return false;
                }
                break;
            case u's':
                if (value.isEmpty()) {
                    refusal = QStringLiteral("-s needs a text the body is to hold");
                    return false;
                }
                arguments.bodyText = value;
                break;
            case u'4':
                arguments.family = AddressFamily::IPv4;
                break;
            case u'6':
                arguments.family = AddressFamily::IPv6;
                break;
            case u'h':
                help = true;
                break;
            case u'V':
                version = true;
                break;
        }
        return true;
    };

    for (qsizetype i = 0; i < list.size(); ++i) {
        const QString& argument = list.at(i);
        if (argument.startsWith(QLatin1String("--")) && argument.size() > 2) {
            const qsizetype equals = argument.indexOf(u'=');
            const QString name = argument.mid(2, equals < 0 ? -1 : equals - 2);
            const Option* option = byName(name);
            if (!option) return refused(QStringLiteral("unknown option '%1'").arg(argument));
            QString value;
            if (equals >= 0) {
                if (option->takes == Takes::nothing)
                    return refused(QStringLiteral("option --%1 takes no value").arg(name));
                value = argument.mid(equals + 1);
            } else if (option->takes == Takes::value) {
                if (i + 1 >= list.size())
                    return refused(QStringLiteral("option --%1 needs a value").arg(name));
                value = list.at(++i);
            }
            if (!take(*option, value)) return refused(refusal);
            continue;
        }
        if (!argument.startsWith(u'-') || argument.size() < 2)
            return refused(QStringLiteral("unexpected argument '%1'").arg(argument));
        // Short options as getopt reads them: flags may stand together
        // (-vv), and a value may follow its letter at once (-p8080).
        for (qsizetype at = 1; at < argument.size(); ++at) {
            const Option* option = byLetter(argument.at(at));
            if (!option) {
                return refused(QStringLiteral("unknown option '-%1'").arg(argument.at(at)));
            }
            if (option->takes != Takes::value) {
                take(*option, QString());
                continue;
            }
            QString value = argument.mid(at + 1);
            if (value.isEmpty()) {
                if (i + 1 >= list.size())
                    return refused(QStringLiteral("option %1 needs a value").arg(nameOf(*option)));
                value = list.at(++i);
            }
            if (!take(*option, value)) return refused(refusal);
            break;
        }
    }
    if (help) {
        arguments.action = PluginArguments::Action::Help;
        return arguments;
    }
    if (version) {
        arguments.action = PluginArguments::Action::Version;
        return arguments;
    }
    if (!serverGiven) return refused(QStringLiteral("no host given (-H)"));
    // HTTPS has a port of its own, as check_http takes it for -S and -C.
    if (arguments.tls && !portGiven) arguments.port = QStringLiteral("443");
    // The window's reading of its port box, so both take the same texts.
    if (portFromText(arguments.port) == 0) {
        return refused(
            QStringLiteral("-p needs a port number from 1 to 65535, not '%1'").arg(arguments.port));
    }
    if (arguments.continueAfterCertificate && !arguments.certDaysGiven)
        return refused(QStringLiteral("--continue-after-certificate goes with -C"));
    return arguments;
}

int timeoutMs(const PluginArguments& arguments) {
    return int(std::ceil(arguments.timeoutSeconds * 1000));
}

QString versionText(const QString& version) {
    return QStringLiteral("korvex-check ") + version + u'\n';
}

QString usageText() {
    return QStringLiteral(
        "Usage: korvex-check -H HOST [-p PORT] [-u PATH] [-t SECONDS] [-v]\n"
        "           [-I ADDRESS] [-S] [--sni[=NAME]] [-4] [-6] [-w SECONDS] [-c SECONDS]\n"
        "           [-e STRING[,STRING...]] [-s STRING]\n"
        "       korvex-check -H HOST -C DAYS[,CRIT_DAYS] [--continue-after-certificate]\n"
        "           [-p PORT] [-I ADDRESS] [--sni[=NAME]] [-4] [-6] [-t SECONDS] [-v]\n"
        "       korvex-check --help\n"
        "       korvex-check --version\n");
}

QString helpText(const QString& version) {
    return versionText(version) + u'\n' +
           QStringLiteral(
               "Checks a web server as Korvex Web Checker's window does, for Nagios, Icinga,\n"
               "Naemon and other engines that run such checks: it connects to the server,\n"
               "sends \"GET PATH HTTP/1.0\" with its User-Agent line and reads the answer\n"
               "until the server closes the connection or the answer is whole. An answer\n"
               "of 5xx, or one without a status line, fails the check, as in the window.\n"
               "\n") +
           usageText() +
           QStringLiteral(
               "\n"
               "Options:\n"
               "  -H, --hostname=HOST   the server's name (required unless -I is given); with\n"
               "                        -I it goes in the Host line, as SNI and as the name\n"
               "                        the certificate must have\n"
               "  -I, --IP-address=ADDRESS  the address (or name) to connect to instead\n"
               "  -p, --port=PORT       its TCP port, 1 to 65535 (default: 80, with TLS 443)\n"
               "  -u, --url=PATH        the path asked for, sent as given (default: /index.html)\n"
               "  -t, --timeout=SECONDS the longest the whole check may take, connecting\n"
               "                        included (default: 21)\n"
               "  -S, --ssl             TLS: SNI sent, the certificate checked against the\n"
               "                        system's trust store and for the host's name; one\n"
               "                        with 14 or fewer whole days left is WARNING\n"
               "      --sni[=NAME]      send NAME as SNI and check the certificate for it\n"
               "                        (without a name: SNI is always sent)\n"
               "  -C, --certificate=DAYS[,CRIT_DAYS]\n"
               "                        TLS, and only the certificate checked: WARNING with\n"
               "                        DAYS or fewer whole days left, CRITICAL with CRIT_DAYS\n"
               "                        or fewer (default 0: less than a day)\n"
               "      --continue-after-certificate  with -C, check the page too\n"
               "  -w, --warning=SECONDS  WARNING when the check takes longer\n"
               "  -c, --critical=SECONDS CRITICAL when the check takes longer\n"
               "  -e, --expect=STRING[,STRING...]  the status line must hold one of them, in\n"
               "                        place of the rule above (any status below 500)\n"
               "  -s, --string=STRING   the body must hold it\n"
               "  -4, --use-ipv4        connect over IPv4 only\n"
               "  -6, --use-ipv6        connect over IPv6 only\n"
               "  -v, --verbose         also show what the window's monitor pane would show\n"
               "  -h, --help            show this text\n"
               "  -V, --version         show the version\n"
               "\n"
               "Exit status:\n"
               "  0 OK        the server answered and closed the connection, or its answer\n"
               "              came whole\n"
               "  1 WARNING   the check took longer than -w, or the certificate expires\n"
               "              soon\n"
               "  2 CRITICAL  the connection failed (host not found, refused, reset, timed\n"
               "              out, or not finished within -t) or TLS did; the answer was\n"
               "              5xx, had no status line, lacked -e or -s; the check took\n"
               "              longer than -c; the certificate is within CRIT_DAYS\n"
               "  3 UNKNOWN   the arguments were not understood\n"
               "A failed connection shows the window's error line, its Windows socket\n"
               "error number and text; every other line names the server as HOST:PORT.\n"
               "\n"
               "Examples:\n"
               "  korvex-check -H 127.0.0.1 -p 8080 -u /index.html -t 10\n"
               "  korvex-check -H www.example.org -S -w 2 -c 5 -s '</html>'\n"
               "  korvex-check -H www.example.org -C 30,7\n");
}

}  // namespace korvex::cli
