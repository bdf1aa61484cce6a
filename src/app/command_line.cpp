#include "app/command_line.h"

#include <cstring>

#include "shared/version.h"

namespace korvex {

namespace {

void printHelp(std::FILE* out) {
    std::fprintf(
        out,
        "Usage: %s [--profile NAME] [--host HOST] [--port PORT] [--url PATH]\n"
        "       [--period MINUTES] [--start] | --send-test-mail | --help | --version\n"
        "\n"
        "Korvex Web Checker watches one web server and raises an alarm (beeps, a pop-up,\n"
        "an error mail, a modem dial-out) when it cannot be reached. Several copies may\n"
        "run at once, one per watched server; each remembers its watch (the server, the\n"
        "period and the switches of its window) under its profile's name.\n"
        "\n"
        "      --profile NAME   the copy's profile (default: default): letters, digits,\n"
        "                       '.', '_' and '-'\n"
        "      --host HOST      the server to watch (a URL fills the port and path too)\n"
        "      --port PORT      its port\n"
        "      --url PATH       the path the check asks for\n"
        "      --period MINUTES check every MINUTES minutes (ticks the periodic check)\n"
        "      --start          start the check, or the series, at once\n"
        "      --send-test-mail send a test mail with the stored mail settings and the\n"
        "                       password in the desktop's keyring, print how it went\n"
        "                       and exit: 0 accepted, 1 refused or failed (no display\n"
        "                       needed; the keyring needs the desktop's D-Bus session)\n"
        "  -h, --help           show this text and exit\n"
        "      --version        show the version and exit\n"
        "\n"
        "Qt's own options (-platform, -display, -style, ...) are accepted as well.\n"
        "\n"
        "Environment:\n"
        "  KORVEX_REGISTRY  the settings store (default: "
        "$XDG_CONFIG_HOME/korvex/registry.db,\n"
        "                   else ~/.config/korvex/registry.db)\n"
        "  KORVEX_COMn      the device of the modem's port COMn (default: /dev/ttyS(n-1))\n",
        kProgramName);
}

}  // namespace

std::optional<int> answerCommandLine(int argc, char** argv, std::FILE* out) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            printHelp(out);
            return 0;
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            std::fprintf(out, "%s %s\n", kProgramName, qUtf8Printable(kAppVersion));
            return 0;
        }
    }
    return std::nullopt;
}

bool asksForTestMail(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--send-test-mail") == 0) return true;
    }
    return false;
}

std::variant<StartOptions, int> readStartOptions(const QStringList& arguments, std::FILE* err) {
    StartOptions options;
    const auto refuse = [err](const QString& why) {
        std::fprintf(err, "%s: %s\nTry '%s --help' for more information.\n", kProgramName,
                     why.toLocal8Bit().constData(), kProgramName);
        return 2;
    };
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        QString name = arguments.at(i);
        std::optional<QString> value;
        const qsizetype eq = name.indexOf(u'=');
        if (name.startsWith(QLatin1String("--")) && eq > 0) {
            value = name.mid(eq + 1);
            name.truncate(eq);
        }
        if (name == QLatin1String("--start")) {
            if (value) return refuse(QStringLiteral("--start takes no value"));
            options.watch.start = true;
            continue;
        }
        std::optional<QString>* target = nullptr;
        QString profile;
        if (name == QLatin1String("--host")) target = &options.watch.host;
        if (name == QLatin1String("--port")) target = &options.watch.port;
        if (name == QLatin1String("--url")) target = &options.watch.url;
        if (name == QLatin1String("--period")) target = &options.watch.period;
        const bool isProfile = name == QLatin1String("--profile");
        if (!target && !isProfile) return refuse(QStringLiteral("unknown argument '%1'").arg(name));
        if (!value) {
            if (i + 1 >= arguments.size())
                return refuse(QStringLiteral("%1 needs a value").arg(name));
            value = arguments.at(++i);
        }
        if (isProfile) {
            if (!RememberedWatch::isValidProfileName(*value)) {
                return refuse(QStringLiteral("'%1' is no profile name: 1 to 64 letters, digits, "
                                             "'.', '_' or '-', not starting with '.'")
                                  .arg(*value));
            }
            options.profile = *value;
        } else {
            *target = *value;
        }
    }
    return options;
}

}  // namespace korvex
