#pragma once

#include <QStringList>
#include <cstdio>
#include <optional>

namespace korvex {

// The program takes no arguments of its own beyond these two questions,
// answered on the terminal before any display is needed:
//   --help, -h    what the program is and what it reads from the environment
//   --version     the program's name and version
// Returns the exit code when it has answered, else nothing.
std::optional<int> answerCommandLine(int argc, char** argv, std::FILE* out = stdout);

// Run once the QApplication has taken its own options (-platform, -style
// and the like) out of the arguments: anything left is a mistake, said
// plainly instead of being ignored. Returns the exit code to end with, or
// nothing when no argument is left.
std::optional<int> refuseLeftoverArguments(const QStringList& arguments, std::FILE* err = stderr);

}  // namespace korvex
