#pragma once

#include <QMap>
#include <QString>
#include <QStringList>

namespace korvex::test {

// The keys of a desktop entry file's [Desktop Entry] group, localised keys
// under their full name ("Name[ja]"). Empty when the file cannot be read.
QMap<QString, QString> readDesktopEntry(const QString& file);

// The Exec line as a command: program first, then its arguments, unquoted
// and without field codes (%f, %U, ...) as a launcher with no files passes it.
QStringList execCommand(const QString& exec);

}  // namespace korvex::test
