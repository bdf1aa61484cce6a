#pragma once

#include <QByteArray>
#include <QtGlobal>

namespace korvex {

// The three registry calls the settings module needs, shaped like their
// Windows originals (ANSI forms) so the module can follow them step by step.
// Every key path is relative to the one root the store holds
// (HKEY_LOCAL_MACHINE). Statuses are Win32 numbers.
class RegistryApi {
public:
    using Handle = qint64;

    // Every status a store gives. The settings' warning box has a text for
    // each, so a new one needs its text there too.
    static constexpr qint32 kSuccess = 0;
    static constexpr qint32 kFileNotFound = 2;  // value missing
    static constexpr qint32 kAccessDenied = 5;  // the store may not be written
    static constexpr qint32 kInvalidHandle = 6;
    static constexpr qint32 kNotEnoughMemory = 14;
    static constexpr qint32 kInvalidParameter = 87;
    static constexpr qint32 kDiskFull = 112;
    static constexpr qint32 kBadPathname = 161;
    static constexpr qint32 kBusy = 170;       // another program holds the store's lock
    static constexpr qint32 kMoreData = 234;   // buffer too small
    static constexpr qint32 kBadDb = 1009;     // store damaged or not a store
    static constexpr qint32 kIoFailed = 1016;  // reading or writing the file failed
    static constexpr quint32 kRegSz = 1;

    virtual ~RegistryApi() = default;

    // RegCreateKeyExA with KEY_ALL_ACCESS: creates every missing level or
    // opens the key; on 0, `key` is a handle valid until RegCloseKey.
    virtual qint32 RegCreateKeyEx(const QByteArray& subKey, Handle& key) = 0;

    // RegOpenKeyExA with KEY_READ: opens an existing key for reading only,
    // so that a store this user may not write is still read. 2 when the key,
    // or the store itself, does not exist; nothing is created. A store that
    // can always be written may open its keys as RegCreateKeyEx does.
    virtual qint32 RegOpenKeyEx(const QByteArray& subKey, Handle& key) {
        return RegCreateKeyEx(subKey, key);
    }

    // RegSetValueExA: stores exactly `byteCount` bytes from `data`.
    virtual qint32 RegSetValueEx(Handle key, const QByteArray& valueName, quint32 type,
                                 const char* data, quint32 byteCount) = 0;

    // RegQueryValueExA. In: `byteCount` is the capacity of `data`. Out:
    // capacity 0 (or too small) -> 234 with the needed count; missing value
    // -> 2 and the count left 0; a value with no data bytes -> 0 and 0;
    // enough room -> the bytes copied, the count copied, bytes after untouched.
    virtual qint32 RegQueryValueEx(Handle key, const QByteArray& valueName, quint32& type,
                                   char* data, quint32& byteCount) = 0;

    virtual qint32 RegCloseKey(Handle key) = 0;

    // The writes up to RegCommitTransaction are kept together or not at all:
    // a crash or a kill leaves either none or every one of them. A write in
    // it that fails is not kept; whether the others still are, the commit
    // tells: 0 once they are stored, else its status and none of them is.
    virtual qint32 RegBeginTransaction() { return kSuccess; }
    virtual qint32 RegCommitTransaction() { return kSuccess; }

    // How long the calls that follow may wait, in all, for a lock another
    // program holds on the store before they give up with kBusy; kEachCall
    // lets every call wait a short while of its own. Returns the setting it
    // replaces, with what is left of it, so that a caller can put it back.
    static constexpr int kEachCall = -1;
    virtual int RegSetLockWait(int ms) {
        Q_UNUSED(ms);
        return kEachCall;
    }
};

}  // namespace korvex
