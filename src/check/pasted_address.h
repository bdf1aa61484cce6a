#pragma once

#include <QString>
#include <optional>

namespace korvex {

// What the host box holds when a URL ("http://host:8080/path",
// "https://host/path") or "host:port" ("www:8080", "[::1]:8080") was pasted
// into it, split into what the host, port and URL boxes take.
struct PastedAddress {
    QString host;      // without brackets: "::1"
    QString port;      // as the port box takes it; empty: the box stays as it is
    QString path;      // the request's target; empty: the URL box stays as it is
    bool tls = false;  // pasted as "https://"
};

// None when the text is a host name or an address as it stands ("www",
// "::1", "[::1]"), or nothing this could split.
std::optional<PastedAddress> pastedAddress(const QString& hostText);

}  // namespace korvex
