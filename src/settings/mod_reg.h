#pragma once

#include <QString>

#include "platform/registry_api.h"

namespace korvex {

// The registry module: stateless string-value access under HKEY_LOCAL_MACHINE.
// Every function opens the key itself and returns a status; none raises.
class Mod_reg {
public:
    static constexpr qint32 kInvalidKey = 1010;

    // The longest the program waits for another program's lock on the store
    // in one dialog action (its opening, its OK) and in one reading of the
    // mail or the modem settings; an alarm reads both, a second in all.
    static constexpr int kDialogLockWaitMs = 1000;
    static constexpr int kReadingLockWaitMs = 500;

    // While it lives, the calls wait for a lock `ms` in all; then the bound
    // before it holds again.
    class LockWait {
    public:
        LockWait(RegistryApi& api, int ms) : m_api(api), m_replaced(api.RegSetLockWait(ms)) {}
        ~LockWait() { m_api.RegSetLockWait(m_replaced); }
        LockWait(const LockWait&) = delete;
        LockWait& operator=(const LockWait&) = delete;

    private:
        RegistryApi& m_api;
        int m_replaced;
    };
    [[nodiscard]] LockWait limitLockWait(int ms) { return LockWait(m_api, ms); }

    explicit Mod_reg(RegistryApi& api) : m_api(api) {}

    qint32 createKey(const QString& keyPath);
    qint32 setStringValue(const QString& keyPath, const QString& valueName, const QString& text);
    // Whether the key exists; it creates nothing.
    bool keyExists(const QString& keyPath);
    // Reads as the registry module does; a store this user may not write is
    // read all the same, through a key opened for reading only. `stored`,
    // when given, gets the value's data bytes exactly as they are stored
    // once they were read (a value of two bytes or more), so that a caller
    // can write back unchanged what it did not change.
    qint32 getStringValue(const QString& keyPath, const QString& valueName, QString& text,
                          QByteArray* stored = nullptr);
    // Stores exactly these data bytes, as GetStringValue handed them out.
    qint32 setValueBytes(const QString& keyPath, const QString& valueName, const QByteArray& bytes);

    // The writes between the two are stored together or not at all.
    qint32 beginTransaction() { return m_api.RegBeginTransaction(); }
    qint32 commitTransaction() { return m_api.RegCommitTransaction(); }

    // Japanese text for a registry status; empty for one the table lacks.
    static QString registryErrorText(qint32 status);

private:
    RegistryApi& m_api;
};

}  // namespace korvex
