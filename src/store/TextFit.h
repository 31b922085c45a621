#pragma once
// Whether a text can be stored whole in a text column of the database: no
// longer than the column, and only characters that the database's code page
// (Windows-1252) holds. A text that does not fit is refused with a message
// before anything is saved; it is never cut or changed on the way.
#include <QString>

// Empty when value fits a column of maxChars characters (0: no length
// limit); otherwise the reason, in Italian, e.g. "testo troppo lungo (1.030
// caratteri, al massimo 1.024)" or "caratteri che non possono essere
// memorizzati: Ω".
QString TextFitProblem(const QString& value, int maxChars);
