#pragma once

#include <cstdio>

namespace korvex {

// korvex-web-checker --send-test-mail: the settings dialog's test mail with
// the stored settings and the password the desktop's secret store keeps,
// for a terminal or a script, with no display. It makes its own
// QCoreApplication (call it before any other) and prints one line on `out`:
//   accepted: <the server's reply to the message>
//   refused at <step>: <the server's reply>
//   failed at <step>: (2) <number><description>
// Returns the exit code: 0 accepted, 1 refused or failed, 2 for arguments
// it does not take.
int runTestMailCommand(int argc, char** argv, std::FILE* out = stdout, std::FILE* err = stderr);

}  // namespace korvex
