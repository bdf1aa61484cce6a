#pragma once

#include <QString>
#include <optional>

namespace korvex {

// Numbers the logic reads from typed texts and from the clock.

// Rounds to the nearest whole number, a half to the even one.
qint64 roundHalfEven(double value);

// Milliseconds as seconds with three decimals and a point whatever the
// locale ("0.570"), as the event log and the engines read them.
QString secondsText(qint64 ms);

// A port typed as text: a whole decimal number of a TCP port (1 to 65535),
// or 0 when the text is none. Leading zeros and blanks around the number
// (half or full width) are allowed; digits may be full width, as an IME
// types them ("８０８０").
int portFromText(const QString& text);

// The period box's minutes as whole seconds (rounded half to even): a
// decimal number with an optional sign and fraction ("60", "1.5", "-5",
// "1e2"), blanks around it, its digits, point and sign also full width
// ("１", "０．５"). None when the text is no number or the seconds do not fit
// a 32-bit count.
std::optional<qint32> periodSecondsFromText(const QString& text);

// The COM port a "COM num" text stands for, as the dial-out opens it and the
// settings dialog shows it: the number at the start of the text (after
// blanks), rounded half to even, 0 when there is none or it does not fit a
// 16-bit number. "03" and "3 " are port 3.
qint16 comPortNumber(const QString& comNum);

}  // namespace korvex
