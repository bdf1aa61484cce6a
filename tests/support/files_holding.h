#pragma once

#include <QDirIterator>
#include <QFile>
#include <QStringList>

namespace korvex::test {

// The files under `folder`, hidden ones and those in sub-folders too, that
// hold `bytes`: where a secret must not be found on disk.
inline QStringList filesHolding(const QString& folder, const QByteArray& bytes) {
    QStringList found;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile file(it.next());
        if (file.open(QIODevice::ReadOnly) && file.readAll().contains(bytes))
            found << file.fileName();
    }
    return found;
}

}  // namespace korvex::test
