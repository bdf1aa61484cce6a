#pragma once

#include <QHash>
#include <QString>

#include "platform/secret_store.h"

namespace korvex {

// A secret store that keeps, where no secret service runs, what is written
// in this process's memory for this run only: never on disk. Every answer is
// that of the service it stands before, except that with no service a read
// hands the secret kept here (NoService, with the secret or an empty text).
// A service that comes later is used from then on.
class FallbackSecretStore : public SecretStore {
public:
    explicit FallbackSecretStore(SecretStore& service) : m_service(service) {}
    ~FallbackSecretStore() override;
    FallbackSecretStore(const FallbackSecretStore&) = delete;
    FallbackSecretStore& operator=(const FallbackSecretStore&) = delete;

    void read(const QString& key, ReadDone done) override;
    void write(const QString& key, const QString& secret, Done done) override;
    void remove(const QString& key, Done done) override;

private:
    void forget(const QString& key);

    SecretStore& m_service;
    QHash<QString, QString> m_kept;
};

}  // namespace korvex
