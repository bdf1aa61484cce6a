#include "app/command_line.h"

#include <cstring>

#include "shared/version.h"

namespace korvex {

namespace {

constexpr const char* kProgramName = "korvex-web-checker";

void printHelp(std::FILE* out) {
    std::fprintf(
        out,
        "Usage: %s [--help | --version]\n"
        "\n"
        "Korvex Web Checker watches one web server and raises an alarm (beeps, a pop-up,\n"
        "an error mail, a modem dial-out) when it cannot be reached. Everything else is\n"
        "set in its window. Several copies may run at once, one per watched server.\n"
        "\n"
        "  -h, --help     show this text and exit\n"
        "      --version  show the version and exit\n"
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

std::optional<int> refuseLeftoverArguments(const QStringList& arguments, std::FILE* err) {
    if (arguments.size() <= 1) return std::nullopt;
    std::fprintf(err, "%s: unknown argument '%s'\nTry '%s --help' for more information.\n",
                 kProgramName, arguments.at(1).toLocal8Bit().constData(), kProgramName);
    return 2;
}

}  // namespace korvex
