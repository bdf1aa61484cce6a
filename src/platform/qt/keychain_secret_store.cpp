#include "platform/qt/keychain_secret_store.h"

#include <qt6keychain/keychain.h>
#include <QDBusConnection>
#include <QDBusConnectionInterface>

namespace korvex {

namespace {

// The names a secret service answers under, running or to be started by
// the bus.
const QString kSecretServices[] = {
    QStringLiteral("org.freedesktop.secrets"),
    QStringLiteral("org.kde.kwalletd6"),
    QStringLiteral("org.kde.kwalletd5"),
};

// Whether the session bus has any secret service to ask.
bool serviceOnTheBus() {
    const QDBusConnection bus = QDBusConnection::sessionBus();
    QDBusConnectionInterface* names = bus.isConnected() ? bus.interface() : nullptr;
    if (names == nullptr) return false;
    const QStringList activatable = names->activatableServiceNames().value();
    for (const QString& name : kSecretServices) {
        if (names->isServiceRegistered(name).value() || activatable.contains(name)) return true;
    }
    return false;
}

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
            // Through libsecret a service that is not there is just an
            // error of the bus: ask the bus whether there is one.
            return serviceOnTheBus() ? SecretStore::Result::Failed : SecretStore::Result::NoService;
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
