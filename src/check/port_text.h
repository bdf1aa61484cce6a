#pragma once

#include <QString>

namespace korvex {

// A port typed as text: a whole decimal number of a TCP port (1 to 65535,
// leading zeros and surrounding blanks allowed), or 0 when the text is none.
int PortFromText(const QString& text);

}  // namespace korvex
