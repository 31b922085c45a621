#include "platform/QtTranslation.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>
#include <cstdio>

QString QtTranslationsFolder() { return QLibraryInfo::path(QLibraryInfo::TranslationsPath); }

QTranslator* InstallQtItalianTranslation(QCoreApplication& app) {
  // "qt_it" gathers the catalogues of every Qt module (qtbase_it and the
  // others); the translator lives as long as the application.
  auto* translator = new QTranslator(&app);
  if (!translator->load(QStringLiteral("qt_it"), QtTranslationsFolder())) {
    delete translator;
    std::fprintf(stderr, "qorp: traduzione italiana di Qt non trovata in %s: i testi di Qt restano in inglese.\n",
                 QtTranslationsFolder().toLocal8Bit().constData());
    return nullptr;
  }
  QCoreApplication::installTranslator(translator);
  return translator;
}

void UseItalianLocale() { QLocale::setDefault(QLocale(QLocale::Italian, QLocale::Italy)); }
