#include "shared/host_text.h"

namespace korvex {

QString bracketedHost(const QString& host) {
    if (host.startsWith(u'[') && host.endsWith(u']')) return host;
    // Only an IPv6 address has a colon; without brackets its last group
    // would read as the port.
    return host.contains(u':') ? u'[' + host + u']' : host;
}

}  // namespace korvex
