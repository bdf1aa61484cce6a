#include "platform/qt/xdg_autostart.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QSaveFile>
#include <QStandardPaths>

#include "platform/qt/xdg_folders.h"
#include "shared/version.h"

namespace korvex {

namespace {

// One argument of an Exec key as the desktop's launchers read it:
// quoted where it holds a reserved character, with ", `, $ and \ escaped
// inside the quotes; then the string escape of every backslash, as any
// value of the file has it.
QString execArgument(const QString& argument) {
    static const QString reserved = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`");
    bool quote = argument.isEmpty();
    for (const QChar c : argument) quote = quote || reserved.contains(c);
    QString text;
    if (!quote) {
        text = argument;
    } else {
        text = u'"';
        for (const QChar c : argument) {
            if (c == u'"' || c == u'`' || c == u'$' || c == u'\\') text += u'\\';
            text += c;
        }
        text += u'"';
    }
    return text.replace(u'\\', QStringLiteral("\\\\"));
}

}  // namespace

XdgAutostart::XdgAutostart(QString folder, QString program)
    : m_folder(std::move(folder)), m_program(std::move(program)) {}

QString XdgAutostart::defaultFolder() {
    return xdgConfigHome() + QStringLiteral("/autostart");
}

QString XdgAutostart::defaultProgram() {
    const QString self = QCoreApplication::applicationFilePath();
    const QString found = QStandardPaths::findExecutable(QString::fromLatin1(kProgramName));
    if (!found.isEmpty() &&
        QFileInfo(found).canonicalFilePath() == QFileInfo(self).canonicalFilePath())
        return QString::fromLatin1(kProgramName);
    return self;
}

QString XdgAutostart::entryFile(const QString& profile) {
    return QString::fromLatin1(kProgramName) + u'-' + profile + QStringLiteral(".desktop");
}

QString XdgAutostart::entryText(const QString& program, const QString& profile,
                                const QString& icon) {
    QString text = QStringLiteral(
                       "[Desktop Entry]\n"
                       "Type=Application\n"
                       "Name=Korvex Web Checker (%1)\n"
                       "Name[ja]=Korvex Web チェッカー (%1)\n"
                       "Comment=Starts the watch of the profile %1 at login\n"
                       "Comment[ja]=プロファイル %1 の監視をログイン時に開始します\n")
                       .arg(profile);
    text += QStringLiteral("Exec=") + execArgument(program) + QStringLiteral(" --profile ") +
            execArgument(profile) + QStringLiteral(" --start\n");
    if (!icon.isEmpty()) text += QStringLiteral("Icon=") + icon + u'\n';
    text += QStringLiteral("Terminal=false\nX-GNOME-Autostart-enabled=true\n");
    return text;
}

bool XdgAutostart::enabled(const QString& profile) const {
    return QFileInfo(QDir(m_folder).filePath(entryFile(profile))).isFile();
}

bool XdgAutostart::setEnabled(const QString& profile, bool on) {
    const QString path = QDir(m_folder).filePath(entryFile(profile));
    if (!on) return !QFileInfo::exists(path) || QFile::remove(path);
    if (!QDir().mkpath(m_folder)) return false;
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return false;
    file.write(entryText(m_program, profile, QGuiApplication::desktopFileName()).toUtf8());
    return file.commit();
}

}  // namespace korvex
