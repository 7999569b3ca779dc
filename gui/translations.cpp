/*
 * Sets the default locale and then installs Qt's translator; the locale stays Russian even when
 * the translation fails to load.
 */
#include "translations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>
#include <cstdio>

namespace fnstand::gui {

bool installRussianTranslations(QCoreApplication& app) {
  const QLocale russian(QLocale::Russian, QLocale::Russia);
  QLocale::setDefault(russian);
  const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
  // The application owns the translator, which must live as long as it is installed; a failed one
  // is deleted at once.
  auto* translator = new QTranslator(&app);
  if (!translator->load(russian, QStringLiteral("qtbase"), QStringLiteral("_"), folder)) {
    delete translator;
    std::fprintf(stderr, "fnstand: Qt's Russian translations are not in %s (package qt6-translations-l10n)\n",
                 qPrintable(folder));
    return false;
  }
  QCoreApplication::installTranslator(translator);
  return true;
}

}  // namespace fnstand::gui
