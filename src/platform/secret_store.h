#pragma once

#include <QString>
#include <functional>

namespace korvex {

// The desktop's store of secrets (the Secret Service: GNOME Keyring,
// KWallet, KeePassXC), for what must never go into the settings store, the
// event log or a file of ours: the mail password. A secret is named by its
// key within the program's own service.
//
// Every call answers once through `done`, later from the event loop or at
// once before it returns; a caller makes the call its last step and looks
// at nothing of its own afterwards unless it knows it is still alive.
class SecretStore {
public:
    enum class Result {
        Ok,         // done; a read hands the secret
        NotFound,   // no secret under that key
        NoService,  // no secret service runs (a secret kept for this run only may come with it)
        Failed,     // the service refused or failed (locked, denied, ...)
    };
    using ReadDone = std::function<void(Result result, const QString& secret)>;
    using Done = std::function<void(Result result)>;

    // The key of the mail server's password.
    static inline const QString kSmtpPasswordKey = QStringLiteral("smtp password");

    virtual ~SecretStore() = default;
    virtual void read(const QString& key, ReadDone done) = 0;
    virtual void write(const QString& key, const QString& secret, Done done) = 0;
    virtual void remove(const QString& key, Done done) = 0;
};

// Overwrites a secret's characters where this copy holds them alone, then
// empties it.
inline void wipeSecret(QString& secret) {
    secret.fill(QChar(u'\0'));
    secret.clear();
}

}  // namespace korvex
