#pragma once

#include <QString>

namespace korvex {

// A host as it stands before ":port" in what the program shows and logs:
// an IPv6 address in brackets ("[::1]"), once, however it was typed ("::1"
// or "[::1]"); a name or an IPv4 address as it is.
QString bracketedHost(const QString& host);

}  // namespace korvex
