#include "platform/qt/sqlite_registry.h"

#include <QDir>
#include <QStandardPaths>

namespace korvex {

QString SqliteRegistry::DefaultPath() {
    const QByteArray named = qgetenv("KORVEX_REGISTRY");
    if (!named.isEmpty()) return QString::fromLocal8Bit(named);
    QString config = QString::fromLocal8Bit(qgetenv("XDG_CONFIG_HOME"));
    if (config.isEmpty()) config = QDir::homePath() + QStringLiteral("/.config");
    return config + QStringLiteral("/korvex/registry.db");
}

SqliteRegistry::SqliteRegistry(QString path) : m_path(std::move(path)) {}
SqliteRegistry::~SqliteRegistry() = default;
qint32 SqliteRegistry::RegCreateKeyEx(const QByteArray&, Handle&) { return kAccessDenied; }
qint32 SqliteRegistry::RegSetValueEx(Handle, const QByteArray&, quint32, const char*, quint32) {
    return kAccessDenied;
}
qint32 SqliteRegistry::RegQueryValueEx(Handle, const QByteArray&, quint32&, char*, quint32&) {
    return kAccessDenied;
}
qint32 SqliteRegistry::RegCloseKey(Handle) { return 0; }

}  // namespace korvex
