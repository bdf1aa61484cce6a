#include "app/toolkit_translation.h"

#include <QCoreApplication>
#include <QTranslator>

namespace korvex {

namespace {

// The first of the user's languages decides (LANGUAGE before LC_MESSAGES
// and LANG): a German desktop keeps Qt's English rather than mixing in a
// third language.
bool wantsJapanese(const QLocale& locale) {
    const QStringList languages = locale.uiLanguages();
    return !languages.isEmpty() && QLocale(languages.first()).language() == QLocale::Japanese;
}

}  // namespace

QTranslator* installToolkitTranslation(QCoreApplication& app, const QLocale& locale,
                                       const QString& folder) {
    if (!wantsJapanese(locale)) return nullptr;
    auto* translator = new QTranslator(&app);
    if (!translator->load(QStringLiteral("qtbase_ja"), folder) ||
        !QCoreApplication::installTranslator(translator)) {
        delete translator;
        return nullptr;
    }
    return translator;
}

}  // namespace korvex
