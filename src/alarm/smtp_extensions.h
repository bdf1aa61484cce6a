#pragma once

#include <QString>
#include <QStringList>

#include "alarm/smtp_reply_reader.h"

namespace korvex {

// What a mail server offers in its answer to EHLO (RFC 5321, 4.1.1.1): the
// first line names the server, each line after it one extension, its
// keyword first and its parameters after blanks; keywords in any case.
struct SmtpExtensions {
    // The login mechanisms this program speaks (RFC 4954, RFC 4616).
    enum class Login { None, Plain, Login };

    bool startTls = false;       // RFC 3207
    QStringList authMechanisms;  // as offered, in upper case

    static SmtpExtensions fromEhlo(const SmtpReply& reply);
    // PLAIN where offered, else LOGIN, else none.
    Login login() const;
};

}  // namespace korvex
