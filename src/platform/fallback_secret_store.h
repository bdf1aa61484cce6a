#pragma once

#include <QHash>
#include <QString>

#include "platform/secret_store.h"

namespace korvex {

// A secret store that keeps, where no secret service runs, what is written
// in this process's memory for this run only: never on disk. Every answer is
// that of the service it stands before, except that a read hands the secret
// kept here, as NoService, where no service runs (an empty text when none is
// kept) or where one that came later does not hold it. Writes go to a
// service that comes later, and what it takes is no longer kept here.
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
