#pragma once

#include <QObject>
#include <QString>

#include "platform/secret_store.h"

namespace korvex {

// The desktop's Secret Service (GNOME Keyring, KWallet, KeePassXC) through
// QtKeychain. Never falls back to a file of its own: where no service runs
// every call answers NoService, and FallbackSecretStore keeps the secret in
// memory instead. Each call answers from the event loop; a call whose store
// is gone by then answers no more.
class KeychainSecretStore : public SecretStore {
public:
    // The service the secrets are kept under, as the keyring shows it.
    static inline const QString kService = QStringLiteral("Korvex Web Checker");

    explicit KeychainSecretStore(QString service = kService);

    void read(const QString& key, ReadDone done) override;
    void write(const QString& key, const QString& secret, Done done) override;
    void remove(const QString& key, Done done) override;

private:
    QString m_service;
    // The jobs' answers come only while this lives.
    QObject m_context;
};

}  // namespace korvex
