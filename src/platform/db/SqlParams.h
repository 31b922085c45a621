#pragma once
// Named parameters in SQL text: ":NAME" markers become positional "?"
// markers. A colon inside a quoted literal ('...'), a double-quoted
// identifier ("...") or a comment (-- ... end of line, /* ... */) is not a
// marker, nor is "::" or a colon not followed by a name character. The same
// name may appear more than once; names compare without regard to case and
// are kept upper-cased.
#include <QString>
#include <QStringList>

namespace db {

struct ParsedSql {
  QString sql;            // the text with every marker replaced by "?"
  QStringList positions;  // one upper-cased name per "?", in text order
  QStringList names;      // distinct names, in order of first appearance
};

ParsedSql parseNamedParams(const QString& sql);

}  // namespace db
