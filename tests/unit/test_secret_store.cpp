/*
 * Runs a FallbackSecretStore in front of a service that works, is absent, refuses or answers late.
 * Each test lays a new FallbackSecretStore over a FakeSecretStore, sets how the fake answers, and
 * looks at the results and at the fake's own secrets. The helpers turn the callback interface into
 * a returned Answer, which works while the fake answers inside the call. The test of late answers
 * therefore passes callbacks of its own.
 */
#include <QtTest>

#include "platform/fallback_secret_store.h"
#include "support/fake_secret_store.h"

using namespace korvex;
using namespace korvex::test;

namespace {

using Result = SecretStore::Result;
const QString kKey = SecretStore::kSmtpPasswordKey;

// Starts as Failed and not come, so a callback that never ran cannot pass for Ok, NotFound or
// NoService.
struct Answer {
    bool came = false;
    Result result = Result::Failed;
    QString secret;
};

Answer readFrom(SecretStore& store) {
    Answer answer;
    // The callback writes to a local by reference, so it must run before this function returns; a
    // held answer would reach a variable that is gone.
    store.read(kKey, [&answer](Result result, const QString& secret) {
        answer = {true, result, secret};
    });
    return answer;
}

Answer writeTo(SecretStore& store, const QString& secret) {
    Answer answer;
    store.write(kKey, secret, [&answer](Result result) { answer = {true, result, {}}; });
    return answer;
}

Answer removeFrom(SecretStore& store) {
    Answer answer;
    store.remove(kKey, [&answer](Result result) { answer = {true, result, {}}; });
    return answer;
}

}  // namespace

class SecretStoreTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void withAServiceEverythingIsItsOwn();
    void withoutAServiceTheSecretIsKeptForThisRun();
    void aServiceThatComesLaterTakesTheNextWrite();
    void aRefusingServiceKeepsNothing();
    void answersComeWhenTheServiceGivesThem();
};

void SecretStoreTest::withAServiceEverythingIsItsOwn() {
    FakeSecretStore service;
    FallbackSecretStore store(service);
    QCOMPARE(readFrom(store).result, Result::NotFound);
    QCOMPARE(writeTo(store, QStringLiteral("s3cret!")).result, Result::Ok);
    QCOMPARE(service.secrets.value(kKey), QStringLiteral("s3cret!"));
    const Answer read = readFrom(store);
    QCOMPARE(read.result, Result::Ok);
    QCOMPARE(read.secret, QStringLiteral("s3cret!"));
    QCOMPARE(removeFrom(store).result, Result::Ok);
    QVERIFY(service.secrets.isEmpty());
    QCOMPARE(readFrom(store).result, Result::NotFound);
}

void SecretStoreTest::withoutAServiceTheSecretIsKeptForThisRun() {
    FakeSecretStore service;
    service.service = Result::NoService;
    FallbackSecretStore store(service);
    Answer read = readFrom(store);
    QCOMPARE(read.result, Result::NoService);
    // NoService comes with or without a secret: empty here, the typed one after the write. A
    // caller has to look at both.
    QCOMPARE(read.secret, QString());
    QCOMPARE(writeTo(store, QStringLiteral("s3cret!")).result, Result::NoService);
    read = readFrom(store);
    QCOMPARE(read.result, Result::NoService);
    QCOMPARE(read.secret, QStringLiteral("s3cret!"));
    // Another copy of the store (the next run) knows nothing of it.
    FallbackSecretStore nextRun(service);
    QCOMPARE(readFrom(nextRun).secret, QString());
    // The result is still NoService, yet the copy kept for this run is dropped.
    QCOMPARE(removeFrom(store).result, Result::NoService);
    QCOMPARE(readFrom(store).secret, QString());
}

void SecretStoreTest::aServiceThatComesLaterTakesTheNextWrite() {
    FakeSecretStore service;
    service.service = Result::NoService;
    FallbackSecretStore store(service);
    writeTo(store, QStringLiteral("typed before"));
    service.service = Result::Ok;
    // The service has none: the one typed in this run still serves.
    Answer read = readFrom(store);
    QCOMPARE(read.result, Result::NoService);
    QCOMPARE(read.secret, QStringLiteral("typed before"));
    QCOMPARE(writeTo(store, QStringLiteral("typed after")).result, Result::Ok);
    read = readFrom(store);
    QCOMPARE(read.result, Result::Ok);
    QCOMPARE(read.secret, QStringLiteral("typed after"));
    // Taken by the service, it is kept here no more.
    service.secrets.clear();
    // A copy still kept would come back here as NoService with its text, as "typed before" did
    // above.
    QCOMPARE(readFrom(store).result, Result::NotFound);
}

void SecretStoreTest::aRefusingServiceKeepsNothing() {
    FakeSecretStore service;
    service.service = Result::Failed;
    FallbackSecretStore store(service);
    QCOMPARE(writeTo(store, QStringLiteral("s3cret!")).result, Result::Failed);
    // Turning the refusal into NoService makes the read show what the store itself kept: after
    // Failed, nothing.
    service.service = Result::NoService;
    QCOMPARE(readFrom(store).secret, QString());
}

void SecretStoreTest::answersComeWhenTheServiceGivesThem() {
    FakeSecretStore service;
    service.holdAnswers = true;
    FallbackSecretStore store(service);
    // Both answers must live until answerAll, since the callbacks write to them by reference.
    Answer written;
    store.write(kKey, QStringLiteral("s3cret!"), [&written](Result result) {
        written = {true, result, {}};
    });
    QVERIFY(!written.came);
    Answer answer;
    // Asked while the write is still unanswered, the read must yet end with the written secret.
    store.read(kKey, [&answer](Result result, const QString& secret) {
        answer = {true, result, secret};
    });
    QVERIFY(!answer.came);
    service.answerAll();
    QVERIFY(written.came);
    QCOMPARE(written.result, Result::Ok);
    QVERIFY(answer.came);
    QCOMPARE(answer.result, Result::Ok);
    QCOMPARE(answer.secret, QStringLiteral("s3cret!"));
}

QTEST_GUILESS_MAIN(SecretStoreTest)
#include "test_secret_store.moc"
