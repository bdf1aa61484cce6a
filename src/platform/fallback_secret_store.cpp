#include "platform/fallback_secret_store.h"

namespace korvex {

FallbackSecretStore::~FallbackSecretStore() {
    for (QString& secret : m_kept) wipeSecret(secret);
}

void FallbackSecretStore::forget(const QString& key) {
    const auto kept = m_kept.find(key);
    if (kept == m_kept.end()) return;
    wipeSecret(*kept);
    m_kept.erase(kept);
}

// The answers come back through the service: this object outlives every
// call made on it (it lives as long as the program).
void FallbackSecretStore::read(const QString& key, ReadDone done) {
    m_service.read(key, [this, key, done = std::move(done)](Result result, const QString& secret) {
        // A service that came after the secret was typed does not hold it.
        const auto kept = m_kept.constFind(key);
        if (result == Result::NoService || (result == Result::NotFound && kept != m_kept.cend())) {
            done(Result::NoService, kept != m_kept.cend() ? *kept : QString());
            return;
        }
        done(result, secret);
    });
}

void FallbackSecretStore::write(const QString& key, const QString& secret, Done done) {
    m_service.write(key, secret, [this, key, secret, done = std::move(done)](Result result) {
        if (result == Result::NoService) {
            m_kept.insert(key, secret);
        } else if (result == Result::Ok) {
            // The service holds it now; a copy here would only outlive it.
            forget(key);
        }
        done(result);
    });
}

void FallbackSecretStore::remove(const QString& key, Done done) {
    forget(key);
    m_service.remove(key, std::move(done));
}

}  // namespace korvex
