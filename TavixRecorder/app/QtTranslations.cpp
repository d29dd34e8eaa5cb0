/*
 * Installs Qt's own translation for the machine's user locale, or reports that there is none.
 */
#include "app/QtTranslations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

#include "platform/log/logging.h"
#include "platform/machine/machine.h"

QTranslator* InstallQtTranslations() {
  const QLocale locale(QString::fromStdString(platform::machine::UserLocaleName()));
  const QString folder = QLibraryInfo::location(QLibraryInfo::TranslationsPath);
  // The application is the translator's parent and frees it along with itself. On a failed load it
  // is deleted here at once, so the caller receives either an installed translator or nullptr,
  // never a half-made one.
  auto* translator = new QTranslator(QCoreApplication::instance());
  // Tries the locale's languages from the most to the least specific
  // ("qtbase_zh_CN", then "qtbase_zh").
  if (!translator->load(locale, QStringLiteral("qtbase"), QStringLiteral("_"), folder)) {
    TLOG(1) << "No Qt translation for " << locale.name().toStdString() << " in "
            << folder.toStdString() << ": Qt's own texts stay English";
    delete translator;
    return nullptr;
  }
  QCoreApplication::installTranslator(translator);
  TLOG(1) << "Qt translation loaded: " << translator->filePath().toStdString();
  return translator;
}
