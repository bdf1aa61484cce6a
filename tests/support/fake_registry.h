#pragma once

#include <QByteArray>
#include <QHash>
#include <QMap>

#include "platform/registry_api.h"

namespace korvex::test {

// An in-memory store with the statuses of the real one. Key paths and value
// names compare without regard to case. Set a status below to make every
// call of that kind fail with it.
class FakeRegistry : public RegistryApi {
public:
    qint32 RegCreateKeyEx(const QByteArray& subKey, Handle& key) override;
    qint32 RegOpenKeyEx(const QByteArray& subKey, Handle& key) override;
    qint32 RegSetValueEx(Handle key, const QByteArray& valueName, quint32 type, const char* data,
                         quint32 byteCount) override;
    qint32 RegQueryValueEx(Handle key, const QByteArray& valueName, quint32& type, char* data,
                           quint32& byteCount) override;
    qint32 RegCloseKey(Handle key) override;
    // A commit that fails puts back what the store held at the begin.
    qint32 RegBeginTransaction() override;
    qint32 RegCommitTransaction() override;

    // Test access to the stored bytes (terminating zero included).
    bool hasKey(const QByteArray& path) const { return m_keys.contains(path.toLower()); }
    bool hasValue(const QByteArray& path, const QByteArray& name) const;
    QByteArray bytes(const QByteArray& path, const QByteArray& name) const;
    // Stores a text as the module would: with its zero, or no bytes when empty.
    void put(const QByteArray& path, const QByteArray& name, const QByteArray& text);

    // Fails RegCreateKeyEx and RegOpenKeyEx alike: a store that cannot be
    // opened at all.
    qint32 createStatus = 0;
    // A store this user may not write: RegCreateKeyEx gives 5, RegOpenKeyEx
    // opens what exists for reading.
    bool readOnly = false;
    qint32 setStatus = 0;
    qint32 queryStatus = 0;
    // The reads of these values (lower case) fail with their status, once
    // their size is known: another program in the middle of a change.
    QHash<QByteArray, qint32> failingReads;
    qint32 beginStatus = 0;
    qint32 commitStatus = 0;
    int createCalls = 0;
    int setCalls = 0;
    int openHandles = 0;
    int transactions = 0;  // begun
    int commits = 0;
    int setsOutsideTransaction = 0;
    bool inTransaction = false;

private:
    // The key at `path` (lower case) and every key above it.
    void makeLevels(const QByteArray& path);

    QMap<QByteArray, QMap<QByteArray, QByteArray>> m_keys;  // lower-case path -> name -> bytes
    QMap<QByteArray, QMap<QByteArray, QByteArray>> m_atBegin;
    QMap<Handle, QByteArray> m_handles;
    QList<Handle> m_readOnlyHandles;
    Handle m_nextHandle = 1;
};

}  // namespace korvex::test
