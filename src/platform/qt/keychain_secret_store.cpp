#include "platform/qt/keychain_secret_store.h"

#include <qt6keychain/keychain.h>

namespace korvex {

namespace {

SecretStore::Result resultOf(const QKeychain::Job& job) {
    switch (job.error()) {
        case QKeychain::NoError:
            return SecretStore::Result::Ok;
        case QKeychain::EntryNotFound:
            return SecretStore::Result::NotFound;
        case QKeychain::NoBackendAvailable:
        case QKeychain::NotImplemented:
            return SecretStore::Result::NoService;
        default:
            return SecretStore::Result::Failed;
    }
}

// A job of ours: never QtKeychain's own fallback, which writes the secret in
// clear into a settings file.
template <typename JobType>
JobType* makeJob(const QString& service, const QString& key) {
    auto* job = new JobType(service);
    job->setAutoDelete(true);
    job->setInsecureFallback(false);
    job->setKey(key);
    return job;
}

}  // namespace

KeychainSecretStore::KeychainSecretStore(QString service) : m_service(std::move(service)) {}

void KeychainSecretStore::read(const QString& key, ReadDone done) {
    auto* job = makeJob<QKeychain::ReadPasswordJob>(m_service, key);
    QObject::connect(job, &QKeychain::Job::finished, &m_context,
                     [job, done = std::move(done)](QKeychain::Job*) {
                         const Result result = resultOf(*job);
                         done(result, result == Result::Ok ? job->textData() : QString());
                     });
    job->start();
}

void KeychainSecretStore::write(const QString& key, const QString& secret, Done done) {
    auto* job = makeJob<QKeychain::WritePasswordJob>(m_service, key);
    job->setTextData(secret);
    QObject::connect(job, &QKeychain::Job::finished, &m_context,
                     [job, done = std::move(done)](QKeychain::Job*) { done(resultOf(*job)); });
    job->start();
}

void KeychainSecretStore::remove(const QString& key, Done done) {
    auto* job = makeJob<QKeychain::DeletePasswordJob>(m_service, key);
    QObject::connect(job, &QKeychain::Job::finished, &m_context,
                     [job, done = std::move(done)](QKeychain::Job*) { done(resultOf(*job)); });
    job->start();
}

}  // namespace korvex
