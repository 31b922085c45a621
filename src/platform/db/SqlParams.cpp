/*
 * Scans SQL text one character at a time, copying it unchanged except for named markers. Each
 * marker becomes "?", and its upper-cased name is recorded once per position and once in names.
 * Quoted text, comments and "::" are copied whole, so a colon inside them never starts a marker.
 */
#include "platform/db/SqlParams.h"

namespace db {

namespace {
bool isNameStart(QChar c) { return c.isLetter() || c == u'_'; }
bool isNameChar(QChar c) { return c.isLetterOrNumber() || c == u'_' || c == u'$'; }
}  // namespace

ParsedSql parseNamedParams(const QString& sql) {
  ParsedSql out;
  const qsizetype n = sql.size();
  out.sql.reserve(n);
  qsizetype i = 0;
  while (i < n) {
    const QChar c = sql.at(i);
    if (c == u'\'' || c == u'"') {
      // Quoted literal or identifier; a doubled quote stays inside.
      qsizetype j = i + 1;
      while (j < n) {
        if (sql.at(j) == c) {
          if (j + 1 < n && sql.at(j + 1) == c) {
            j += 2;
            continue;
          }
          break;
        }
        ++j;
      }
      // An unterminated quote copies everything to the end of the text. A doubled quote such as
      // 'it''s :x' stays inside one literal.
      const qsizetype end = j < n ? j + 1 : n;
      out.sql += sql.mid(i, end - i);
      i = end;
    } else if (c == u'-' && i + 1 < n && sql.at(i + 1) == u'-') {
      qsizetype j = i + 2;
      while (j < n && sql.at(j) != u'\n' && sql.at(j) != u'\r') ++j;
      out.sql += sql.mid(i, j - i);
      i = j;
    } else if (c == u'/' && i + 1 < n && sql.at(i + 1) == u'*') {
      const qsizetype close = sql.indexOf(QStringLiteral("*/"), i + 2);
      const qsizetype end = close < 0 ? n : close + 2;
      out.sql += sql.mid(i, end - i);
      i = end;
    } else if (c == u':' && i + 1 < n && sql.at(i + 1) == u':') {
      out.sql += QStringLiteral("::");
      i += 2;
    } else if (c == u':' && i + 1 < n && isNameStart(sql.at(i + 1))) {
      // A name must start with a letter or underscore but may go on with digits and "$". So ":ID2"
      // records ID2, while ":1" is copied as it stands.
      qsizetype j = i + 1;
      while (j < n && isNameChar(sql.at(j))) ++j;
      const QString name = sql.mid(i + 1, j - i - 1).toUpper();
      out.sql += u'?';
      out.positions << name;
      if (!out.names.contains(name)) out.names << name;
      i = j;
    } else {
      out.sql += c;
      ++i;
    }
  }
  return out;
}

}  // namespace db
