#include "platform/qt/xdg_folders.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>

#include <sys/stat.h>

namespace korvex {

namespace {

QString xdgHome(const char* variable, const QString& underHome) {
    const QString named = QFile::decodeName(qgetenv(variable));
    return QDir::isAbsolutePath(named) ? named : QDir::homePath() + underHome;
}

}  // namespace

QString xdgConfigHome() {
    return xdgHome("XDG_CONFIG_HOME", QStringLiteral("/.config"));
}

QString xdgStateHome() {
    return xdgHome("XDG_STATE_HOME", QStringLiteral("/.local/state"));
}

bool makePrivateFolders(const QString& folder) {
    if (QFileInfo(folder).isDir()) return true;
    const QString parent = QFileInfo(folder).path();
    if (parent != folder && !makePrivateFolders(parent)) return false;
    if (::mkdir(QFile::encodeName(folder).constData(), 0700) == 0) return true;
    if (errno != EEXIST) return false;
    // Made by another copy at the same moment, or a file in the way.
    if (QFileInfo(folder).isDir()) return true;
    errno = ENOTDIR;
    return false;
}

}  // namespace korvex
