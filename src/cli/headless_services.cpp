#include "cli/headless_services.h"

namespace korvex::cli {

void SilentMessageBoxes::show(const QString& text, const QString&, MessageIcon) {
    texts << text;
}

qint32 NoRegistry::RegCreateKeyEx(const QByteArray&, Handle& key) {
    key = 1;
    return kSuccess;
}

qint32 NoRegistry::RegSetValueEx(Handle, const QByteArray&, quint32, const char*, quint32) {
    return kAccessDenied;
}

qint32 NoRegistry::RegQueryValueEx(Handle, const QByteArray&, quint32&, char*, quint32& byteCount) {
    byteCount = 0;
    return kFileNotFound;
}

qint32 NoRegistry::RegCloseKey(Handle) {
    return kSuccess;
}

}  // namespace korvex::cli
