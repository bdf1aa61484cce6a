#pragma once

#include <QLibraryInfo>
#include <QLocale>
#include <QString>

class QCoreApplication;
class QTranslator;

namespace korvex {

// Qt's own texts -- the message boxes' buttons, the text boxes' context
// menus -- in Japanese beside the program's, when the user's language is
// Japanese and Qt's translation is installed (qt6-translations-l10n).
// Returns the translator installed on the application, or nullptr.
QTranslator* installToolkitTranslation(
    QCoreApplication& app, const QLocale& locale = QLocale::system(),
    const QString& folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath));

}  // namespace korvex
