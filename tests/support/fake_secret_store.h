#pragma once

#include <QHash>
#include <QList>
#include <QString>
#include <functional>

#include "platform/secret_store.h"

namespace korvex::test {

// A secret store in memory whose answers a test holds back or lets go.
// Every call is recorded; `service` answers every call with that result
// instead of doing it (NoService, Failed), Ok does what is asked.
class FakeSecretStore : public SecretStore {
public:
    struct Call {
        QString what;  // "read", "write", "remove"
        QString key;
        QString secret;  // what a write was given
    };

    void read(const QString& key, ReadDone done) override {
        calls.append({QStringLiteral("read"), key, QString()});
        answer([this, key, done = std::move(done)] {
            if (service != Result::Ok) return done(service, QString());
            if (!secrets.contains(key)) return done(Result::NotFound, QString());
            done(Result::Ok, secrets.value(key));
        });
    }
    void write(const QString& key, const QString& secret, Done done) override {
        calls.append({QStringLiteral("write"), key, secret});
        answer([this, key, secret, done = std::move(done)] {
            if (service == Result::Ok) secrets.insert(key, secret);
            done(service);
        });
    }
    void remove(const QString& key, Done done) override {
        calls.append({QStringLiteral("remove"), key, QString()});
        answer([this, key, done = std::move(done)] {
            if (service != Result::Ok) return done(service);
            done(secrets.remove(key) > 0 ? Result::Ok : Result::NotFound);
        });
    }

    // Lets the answers held back go, in the order of their calls.
    void answerAll() {
        while (!m_held.isEmpty()) m_held.takeFirst()();
    }
    int held() const { return int(m_held.size()); }
    QStringList what() const {
        QStringList list;
        for (const Call& c : calls) list << c.what;
        return list;
    }

    QHash<QString, QString> secrets;
    Result service = Result::Ok;
    // Held back until answerAll(), as a real service answers later.
    bool holdAnswers = false;
    QList<Call> calls;

private:
    void answer(std::function<void()> reply) {
        if (holdAnswers) {
            m_held.append(std::move(reply));
        } else {
            reply();
        }
    }
    QList<std::function<void()>> m_held;
};

}  // namespace korvex::test
