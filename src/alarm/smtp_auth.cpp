#include "alarm/smtp_auth.h"

namespace korvex::smtp_auth {

QByteArray plainResponse(const QString& user, const QString& password) {
    QByteArray message;
    message += '\0';
    message += user.toUtf8();
    message += '\0';
    message += password.toUtf8();
    const QByteArray encoded = message.toBase64();
    // The plain form is a copy of the password: not left in memory.
    message.fill('\0');
    return encoded;
}

QByteArray loginResponse(const QString& text) {
    return text.toUtf8().toBase64();
}

bool sendable(const QString& text) {
    return !text.contains(QChar(u'\0'));
}

}  // namespace korvex::smtp_auth
