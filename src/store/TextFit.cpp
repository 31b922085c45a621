/*
 * Collects up to two problems, the length and the characters that cannot be stored, and joins them
 * with "; ", so an empty result means the text fits.
 */
#include "store/TextFit.h"

#include <QStringList>

#include "platform/Cp1252.h"
#include "platform/DelphiFormat.h"

QString TextFitProblem(const QString& value, int maxChars) {
  QStringList problems;
  // Length is counted in UTF-16 units, so a character outside the basic plane counts as two.
  if (maxChars > 0 && value.size() > maxChars)
    problems << QStringLiteral("testo troppo lungo (%1 caratteri, al massimo %2)")
                    .arg(FormatFloat(QStringLiteral(",0"), double(value.size())),
                         FormatFloat(QStringLiteral(",0"), double(maxChars)));
  // The characters that cannot be stored, each named once, in the order met.
  QString bad;
  for (qsizetype i = 0; i < value.size(); ++i) {
    char byte;
    const QChar c = value.at(i);
    if (Cp1252::encodeChar(c, byte)) continue;
    QString ch(c);
    // A surrogate pair is named as one character; a lone surrogate is named by itself.
    if (c.isHighSurrogate() && i + 1 < value.size() && value.at(i + 1).isLowSurrogate()) ch += value.at(++i);
    if (bad.contains(ch)) continue;
    if (!bad.isEmpty()) bad += QStringLiteral(" ");
    bad += ch;
  }
  if (!bad.isEmpty()) problems << QStringLiteral("caratteri che non possono essere memorizzati: ") + bad;
  return problems.join(QStringLiteral("; "));
}
