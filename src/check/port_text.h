#pragma once

#include <QString>

namespace korvex {

// A port typed as text: a whole decimal number of a TCP port (1 to 65535),
// or 0 when the text is none. Leading zeros and blanks around the number
// (half or full width) are allowed; digits may be full width, as an IME
// types them ("８０８０").
int PortFromText(const QString& text);

}  // namespace korvex
