#pragma once

#include <QString>

#include "platform/registry_api.h"

struct sqlite3;

namespace korvex {

// The registry on one SQLite file, shared by every running copy.
class SqliteRegistry : public RegistryApi {
public:
    // KORVEX_REGISTRY, else $XDG_CONFIG_HOME/korvex/registry.db
    // (~/.config/korvex/registry.db).
    static QString DefaultPath();

    explicit SqliteRegistry(QString path = DefaultPath());
    ~SqliteRegistry() override;
    SqliteRegistry(const SqliteRegistry&) = delete;
    SqliteRegistry& operator=(const SqliteRegistry&) = delete;

    QString path() const { return m_path; }

    qint32 RegCreateKeyEx(const QByteArray& subKey, Handle& key) override;
    qint32 RegSetValueEx(Handle key, const QByteArray& valueName, quint32 type, const char* data,
                         quint32 byteCount) override;
    qint32 RegQueryValueEx(Handle key, const QByteArray& valueName, quint32& type, char* data,
                           quint32& byteCount) override;
    qint32 RegCloseKey(Handle key) override;

private:
    QString m_path;
    sqlite3* m_db = nullptr;
};

}  // namespace korvex
