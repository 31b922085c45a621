#pragma once
// Qt's own texts (file dialogs, a field's context menu, the standard
// buttons Qt draws) in Italian, like the rest of the program.
#include <QString>

class QCoreApplication;
class QTranslator;

// Loads Qt's Italian translation (Debian's package qt6-translations-l10n)
// into the application and returns the translator (owned by the
// application). nullptr when it is not installed: the texts stay in
// English, and the reason is written on stderr.
QTranslator* InstallQtItalianTranslation(QCoreApplication& app);

// Where the translation is looked for: Qt's own folder of translations.
QString QtTranslationsFolder();

// Makes Italian (Italy) the program's own locale for what Qt shows: dates,
// numbers and sizes in Qt's dialogs and widgets read in Italian whatever
// the machine's locale. No value the program stores, exchanges or parses
// passes through it: those keep the notation of platform/DelphiFormat.h.
void UseItalianLocale();
