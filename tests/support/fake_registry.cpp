#include "support/fake_registry.h"

#include <cstring>

namespace korvex::test {

qint32 FakeRegistry::RegCreateKeyEx(const QByteArray& subKey, Handle& key) {
    ++createCalls;
    if (createStatus != 0) return createStatus;
    if (readOnly) return kAccessDenied;
    const QByteArray path = subKey.toLower();
    // Every level comes into being, as with the registry.
    makeLevels(path);
    key = m_nextHandle++;
    m_handles.insert(key, path);
    ++openHandles;
    return 0;
}

qint32 FakeRegistry::RegOpenKeyEx(const QByteArray& subKey, Handle& key) {
    if (createStatus != 0) return createStatus;
    const QByteArray path = subKey.toLower();
    if (!m_keys.contains(path)) return kFileNotFound;
    key = m_nextHandle++;
    m_handles.insert(key, path);
    m_readOnlyHandles.append(key);
    ++openHandles;
    return 0;
}

qint32 FakeRegistry::RegSetValueEx(Handle key, const QByteArray& valueName, quint32,
                                   const char* data, quint32 byteCount) {
    ++setCalls;
    if (!inTransaction) ++setsOutsideTransaction;
    if (setStatus != 0) return setStatus;
    if (!m_handles.contains(key)) return 6;  // invalid handle
    if (m_readOnlyHandles.contains(key)) return kAccessDenied;
    m_keys[m_handles.value(key)].insert(valueName.toLower(), QByteArray(data, byteCount));
    return 0;
}

qint32 FakeRegistry::RegQueryValueEx(Handle key, const QByteArray& valueName, quint32& type,
                                     char* data, quint32& byteCount) {
    if (!m_handles.contains(key)) return 6;
    const auto& values = m_keys.value(m_handles.value(key));
    const auto it = values.constFind(valueName.toLower());
    if (it == values.constEnd()) return 2;
    type = kRegSz;
    const quint32 needed = quint32(it->size());
    if (byteCount < needed) {
        byteCount = needed;
        return needed == 0 ? 0 : kMoreData;
    }
    if (queryStatus != 0) return queryStatus;
    if (const auto failing = failingReads.constFind(valueName.toLower());
        failing != failingReads.constEnd())
        return *failing;
    if (needed > 0) std::memcpy(data, it->constData(), needed);
    byteCount = needed;
    return 0;
}

qint32 FakeRegistry::RegCloseKey(Handle key) {
    if (m_handles.remove(key) > 0) --openHandles;
    m_readOnlyHandles.removeAll(key);
    return 0;
}

qint32 FakeRegistry::RegBeginTransaction() {
    ++transactions;
    if (beginStatus != 0) return beginStatus;
    inTransaction = true;
    m_atBegin = m_keys;
    return 0;
}

qint32 FakeRegistry::RegCommitTransaction() {
    ++commits;
    inTransaction = false;
    if (commitStatus != 0) m_keys = m_atBegin;
    return commitStatus;
}

bool FakeRegistry::hasValue(const QByteArray& path, const QByteArray& name) const {
    return m_keys.value(path.toLower()).contains(name.toLower());
}

QByteArray FakeRegistry::bytes(const QByteArray& path, const QByteArray& name) const {
    return m_keys.value(path.toLower()).value(name.toLower());
}

void FakeRegistry::makeLevels(const QByteArray& path) {
    QByteArray level;
    for (const QByteArray& part : path.split('\\')) {
        level = level.isEmpty() ? part : level + '\\' + part;
        if (!m_keys.contains(level)) m_keys.insert(level, {});
    }
}

void FakeRegistry::put(const QByteArray& path, const QByteArray& name, const QByteArray& text) {
    QByteArray stored = text;
    if (!stored.isEmpty()) stored.append('\0');
    // Every level, as a write would make them, even while the store is
    // read-only to the program.
    makeLevels(path.toLower());
    m_keys[path.toLower()].insert(name.toLower(), stored);
}

}  // namespace korvex::test
