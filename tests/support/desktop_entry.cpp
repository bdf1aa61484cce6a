#include "support/desktop_entry.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>

namespace korvex::test {

QMap<QString, QString> readDesktopEntry(const QString& file) {
    QMap<QString, QString> keys;
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly | QIODevice::Text)) return keys;
    bool inGroup = false;
    const QStringList lines = QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'));
    for (const QString& line : lines) {
        if (line.startsWith(QLatin1Char('#')) || line.trimmed().isEmpty()) continue;
        if (line.startsWith(QLatin1Char('['))) {
            inGroup = line.trimmed() == QLatin1String("[Desktop Entry]");
            continue;
        }
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        if (inGroup && equals > 0)
            keys.insert(line.left(equals).trimmed(), line.mid(equals + 1).trimmed());
    }
    return keys;
}

QStringList execCommand(const QString& exec) {
    QStringList words = QProcess::splitCommand(exec);
    static const QRegularExpression fieldCode(QStringLiteral("^%[fFuUdDnNickvm]$"));
    words.removeIf([](const QString& w) { return fieldCode.match(w).hasMatch(); });
    for (QString& w : words) w.replace(QLatin1String("%%"), QLatin1String("%"));
    return words;
}

}  // namespace korvex::test
