#pragma once

#include <QString>

namespace korvex::settings {

// The COM port a "COM num" text stands for, as the dial-out opens it: the
// number at the start of the text (after blanks), rounded half to even, 0
// when there is none or it does not fit a 16-bit number. "03" and "3 " are
// port 3.
qint16 ComPortNumber(const QString& comNum);

}  // namespace korvex::settings
