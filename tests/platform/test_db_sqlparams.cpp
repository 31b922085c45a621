// Named parameter markers in SQL text.
#include <gtest/gtest.h>

#include "platform/db/SqlParams.h"

using db::parseNamedParams;

namespace {

struct ParamCase {
  const char* sql;
  const char* expected;
  QStringList positions;
  QStringList names;
};

class SqlParamsTable : public ::testing::TestWithParam<ParamCase> {};

TEST_P(SqlParamsTable, MarkersBecomePositional) {
  const ParamCase& c = GetParam();
  const db::ParsedSql p = parseNamedParams(QString::fromUtf8(c.sql));
  EXPECT_EQ(p.sql, QString::fromUtf8(c.expected));
  EXPECT_EQ(p.positions, c.positions);
  EXPECT_EQ(p.names, c.names);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SqlParamsTable,
    ::testing::Values(
        ParamCase{"select * from ITER where ISTANZA_ID=:ISTANZA_ID order by ITER_ID",
                  "select * from ITER where ISTANZA_ID=? order by ITER_ID",
                  {"ISTANZA_ID"}, {"ISTANZA_ID"}},
        // Same name twice, in different case: one name, two positions.
        ParamCase{"where A=:x or B=:X and C=:y", "where A=? or B=? and C=?",
                  {"X", "X", "Y"}, {"X", "Y"}},
        // A colon inside a literal is text, also after a doubled quote.
        ParamCase{"where A=':NOT' and B='it''s :NOT' and C=:P",
                  "where A=':NOT' and B='it''s :NOT' and C=?", {"P"}, {"P"}},
        // Double-quoted identifiers are not scanned either.
        ParamCase{"select \"A:B\" from T where \"x\"\"y:z\"=:V",
                  "select \"A:B\" from T where \"x\"\"y:z\"=?", {"V"}, {"V"}},
        // Comments keep their colons.
        ParamCase{"select 1 -- :C\r\nfrom T where A=:D /* :E\n:F */ and B=:G",
                  "select 1 -- :C\r\nfrom T where A=? /* :E\n:F */ and B=?", {"D", "G"},
                  {"D", "G"}},
        // Names run over letters, digits, "_" and "$"; a colon before a digit
        // or a blank is no marker.
        ParamCase{"values(:ID_2$x, :1, : A, :_b)", "values(?, :1, : A, ?)", {"ID_2$X", "_B"},
                  {"ID_2$X", "_B"}},
        // An unterminated literal or comment swallows the rest.
        ParamCase{"select ':A", "select ':A", {}, {}},
        ParamCase{"select /* :A", "select /* :A", {}, {}},
        ParamCase{"", "", {}, {}}));

}  // namespace
