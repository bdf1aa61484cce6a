#pragma once

#include <QStringList>
#include <cstdio>
#include <optional>
#include <variant>

#include "check/remembered_watch.h"

namespace korvex {

// Two questions are answered on the terminal before any display is needed:
//   --help, -h    what the program is, its options, what it reads from the environment
//   --version     the program's name and version
// Returns the exit code when it has answered, else nothing.
std::optional<int> answerCommandLine(int argc, char** argv, std::FILE* out = stdout);

// --send-test-mail: a test mail with the stored settings, told on the
// terminal, no display needed (runTestMailCommand).
bool asksForTestMail(int argc, char** argv);

// How this copy starts: its profile and what the command line asks of its watch.
struct StartOptions {
    QString profile = QString::fromLatin1(RememberedWatch::kDefaultProfile);
    WatchOverrides watch;
};

// Read once the QApplication has taken its own options (-platform, -style
// and the like) out of the arguments: --profile NAME, --host HOST,
// --port PORT, --url PATH, --period MINUTES, --start (each value also as
// --name=value). Anything else, or a value that cannot be, is said plainly
// on `err` instead of being ignored, and the exit code to end with is
// returned.
std::variant<StartOptions, int> readStartOptions(const QStringList& arguments,
                                                 std::FILE* err = stderr);

}  // namespace korvex
