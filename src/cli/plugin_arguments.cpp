#include "cli/plugin_arguments.h"

#include <cmath>
#include <optional>

#include "shared/numbers.h"

namespace korvex::cli {

namespace {

// A bound that still fits a timer's milliseconds.
constexpr double kLongestTimeoutSeconds = 2147483;

struct Option {
    char16_t letter;
    QLatin1StringView name;
    bool takesValue;
};

constexpr Option kOptions[] = {
    {u'H', QLatin1StringView("hostname"), true}, {u'p', QLatin1StringView("port"), true},
    {u'u', QLatin1StringView("url"), true},      {u't', QLatin1StringView("timeout"), true},
    {u'v', QLatin1StringView("verbose"), false}, {u'h', QLatin1StringView("help"), false},
    {u'V', QLatin1StringView("version"), false},
};

const Option* byLetter(QChar letter) {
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

std::optional<double> seconds(const QString& text) {
    bool ok = false;
    const double value = text.trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(value) || value <= 0) return std::nullopt;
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
    bool hostGiven = false;
    QString refusal;

    // One option with its value; false (and the refusal said) when the value
    // is unusable.
    const auto take = [&](const Option& option, const QString& value) {
        switch (option.letter) {
            case u'H':
                arguments.host = value;
                hostGiven = true;
                break;
            case u'p':
                arguments.port = value;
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
                if (!option->takesValue)
                    return refused(QStringLiteral("option --%1 takes no value").arg(name));
                value = argument.mid(equals + 1);
            } else if (option->takesValue) {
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
            if (!option->takesValue) {
                take(*option, QString());
                continue;
            }
            QString value = argument.mid(at + 1);
            if (value.isEmpty()) {
                if (i + 1 >= list.size()) {
                    return refused(
                        QStringLiteral("option -%1 needs a value").arg(QChar(option->letter)));
                }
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
    if (!hostGiven || arguments.host.isEmpty())
        return refused(QStringLiteral("no host given (-H)"));
    // The window's reading of its port box, so both take the same texts.
    if (portFromText(arguments.port) == 0) {
        return refused(
            QStringLiteral("-p needs a port number from 1 to 65535, not '%1'").arg(arguments.port));
    }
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
        "       korvex-check --help\n"
        "       korvex-check --version\n");
}

QString helpText(const QString& version) {
    return versionText(version) + u'\n' +
           QStringLiteral(
               "Checks a web server as Korvex Web Checker's window does, for Nagios, Icinga,\n"
               "Naemon and other engines that run such checks: it connects to the server,\n"
               "sends \"GET PATH HTTP/1.0\" with its User-Agent line and reads the answer\n"
               "until the server closes the connection. The answer itself is not judged.\n"
               "\n") +
           usageText() +
           QStringLiteral(
               "\n"
               "Options:\n"
               "  -H, --hostname=HOST   the server's name or address (required)\n"
               "  -p, --port=PORT       its TCP port, 1 to 65535 (default: 80)\n"
               "  -u, --url=PATH        the path asked for, sent as given (default: /index.html)\n"
               "  -t, --timeout=SECONDS the longest the whole check may take, connecting\n"
               "                        included (default: 21)\n"
               "  -v, --verbose         also show what the window's monitor pane would show\n"
               "  -h, --help            show this text\n"
               "  -V, --version         show the version\n"
               "\n"
               "Exit status:\n"
               "  0 OK        the server answered and closed the connection\n"
               "  2 CRITICAL  the connection failed (host not found, refused, reset, timed\n"
               "              out, or not finished within -t); the line gives the error\n"
               "              number and its text as the window's error line does\n"
               "  3 UNKNOWN   the arguments were not understood\n"
               "\n"
               "Example:\n"
               "  korvex-check -H 127.0.0.1 -p 8080 -u /index.html -t 10\n");
}

}  // namespace korvex::cli
