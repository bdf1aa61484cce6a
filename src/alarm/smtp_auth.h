#pragma once

#include <QByteArray>
#include <QString>

namespace korvex::smtp_auth {

// The texts a login sends, each one line of base64 (RFC 4954, 4).

// AUTH PLAIN's response: no authorisation identity, the user, the password,
// each after a NUL (RFC 4616, 2), in UTF-8.
QByteArray plainResponse(const QString& user, const QString& password);
// One answer to AUTH LOGIN's prompts: the user, then the password.
QByteArray loginResponse(const QString& text);
// Whether a text can be sent in a login at all: PLAIN divides its parts by
// NUL, so none may hold one.
bool sendable(const QString& text);

}  // namespace korvex::smtp_auth
