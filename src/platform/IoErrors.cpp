/*
 * Joins disk-full message lines with CR LF and drops the empty ones.
 */
#include "platform/IoErrors.h"

QString DiskFullLine(const QString& where) { return QStringLiteral("Disco pieno: ") + where; }

QString MessageWithCause(const QString& message, const QString& cause, const QString& detail) {
  QString text = message;
  // Each empty line is skipped on its own: message A, an empty cause and detail B give A, CR LF,
  // B.
  for (const QString& line : {cause, detail})
    if (!line.isEmpty()) text += QStringLiteral("\r\n") + line;
  return text;
}
