#include "alarm/smtp_extensions.h"

namespace korvex {

SmtpExtensions SmtpExtensions::fromEhlo(const SmtpReply& reply) {
    SmtpExtensions offered;
    // The first line is the server's name and greeting, never an extension.
    for (qsizetype i = 1; i < reply.lines.size(); ++i) {
        const QStringList words = reply.lines[i].split(u' ', Qt::SkipEmptyParts);
        if (words.isEmpty()) continue;
        QString keyword = words.first().toUpper();
        QStringList parameters = words.mid(1);
        // "AUTH=LOGIN PLAIN": how servers wrote it before RFC 2554 was done;
        // some still do, beside the standard line.
        if (keyword.startsWith(QLatin1String("AUTH="))) {
            parameters.prepend(keyword.mid(5));
            keyword = QStringLiteral("AUTH");
        }
        if (keyword == QLatin1String("STARTTLS")) offered.startTls = true;
        if (keyword == QLatin1String("AUTH")) {
            for (const QString& mechanism : parameters) {
                const QString name = mechanism.toUpper();
                if (!name.isEmpty() && !offered.authMechanisms.contains(name))
                    offered.authMechanisms << name;
            }
        }
    }
    return offered;
}

SmtpExtensions::Login SmtpExtensions::login() const {
    if (authMechanisms.contains(QLatin1String("PLAIN"))) return Login::Plain;
    if (authMechanisms.contains(QLatin1String("LOGIN"))) return Login::Login;
    return Login::None;
}

}  // namespace korvex
