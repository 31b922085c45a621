// Version-1 files that already carry some of the columns a later version
// adds (a partial upgrade by hand or by an older program): the upgrade adds
// only what is missing and leaves a file equal to a freshly made one.
#include <QStringList>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "platform/db/FbDatabase.h"
#include "platform/db/FbQuery.h"
#include "store/StoreTestSupport.h"
#include "store/uSQLConst.h"

namespace {

// Rows of a select on the system tables, each as its values joined by "|".
QStringList rows(db::FbDatabase& database, const QString& sql) {
  db::FbQuery q(database);
  q.setSql(sql);
  q.open();
  QStringList out;
  while (!q.eof()) {
    QStringList values;
    for (int i = 0; i < int(q.columns().size()); ++i) {
      const db::FbValue& v = q.value(i);
      switch (v.kind) {
        case db::FbValue::Kind::Null: values << QStringLiteral("<null>"); break;
        case db::FbValue::Kind::Text: values << v.s.trimmed(); break;
        case db::FbValue::Kind::Bytes: values << QString::fromUtf8(v.b).trimmed(); break;
        case db::FbValue::Kind::Double: values << QString::number(v.d); break;
        default: values << QString::number(v.i); break;
      }
    }
    out << values.join(u'|');
    q.next();
  }
  return out;
}

// The schema as the system tables hold it, in an order of its own, without
// the names the engine makes up (domains of columns, NOT NULL constraints).
QStringList schema(db::FbDatabase& database) {
  QStringList s;
  s << QStringLiteral("-- tables")
    << rows(database,
            "select RDB$RELATION_NAME from RDB$RELATIONS where coalesce(RDB$SYSTEM_FLAG,0)=0 order by 1");
  s << QStringLiteral("-- columns")
    << rows(database,
            "select r.RDB$RELATION_NAME, r.RDB$FIELD_NAME, f.RDB$FIELD_TYPE, f.RDB$FIELD_SUB_TYPE, "
            "f.RDB$FIELD_LENGTH, f.RDB$CHARACTER_LENGTH, f.RDB$FIELD_SCALE, f.RDB$SEGMENT_LENGTH, "
            "coalesce(r.RDB$NULL_FLAG,0), r.RDB$DEFAULT_SOURCE "
            "from RDB$RELATION_FIELDS r join RDB$FIELDS f on f.RDB$FIELD_NAME=r.RDB$FIELD_SOURCE "
            "join RDB$RELATIONS t on t.RDB$RELATION_NAME=r.RDB$RELATION_NAME "
            "where coalesce(t.RDB$SYSTEM_FLAG,0)=0 order by 1, 2");
  s << QStringLiteral("-- indices")
    << rows(database,
            "select i.RDB$INDEX_NAME, i.RDB$RELATION_NAME, coalesce(i.RDB$UNIQUE_FLAG,0), "
            "coalesce(i.RDB$INDEX_INACTIVE,0), coalesce(i.RDB$INDEX_TYPE,0), s.RDB$FIELD_POSITION, s.RDB$FIELD_NAME "
            "from RDB$INDICES i join RDB$INDEX_SEGMENTS s on s.RDB$INDEX_NAME=i.RDB$INDEX_NAME "
            "where coalesce(i.RDB$SYSTEM_FLAG,0)=0 order by 1, 6");
  s << QStringLiteral("-- keys")
    << rows(database,
            "select c.RDB$CONSTRAINT_NAME, c.RDB$CONSTRAINT_TYPE, c.RDB$RELATION_NAME, c.RDB$INDEX_NAME "
            "from RDB$RELATION_CONSTRAINTS c join RDB$RELATIONS t on t.RDB$RELATION_NAME=c.RDB$RELATION_NAME "
            "where coalesce(t.RDB$SYSTEM_FLAG,0)=0 and c.RDB$CONSTRAINT_TYPE<>'NOT NULL' order by 1");
  s << QStringLiteral("-- triggers")
    << rows(database,
            "select RDB$TRIGGER_NAME, RDB$RELATION_NAME, RDB$TRIGGER_TYPE, RDB$TRIGGER_SEQUENCE, "
            "coalesce(RDB$TRIGGER_INACTIVE,0), RDB$TRIGGER_SOURCE from RDB$TRIGGERS "
            "where coalesce(RDB$SYSTEM_FLAG,0)=0 order by 1");
  s << QStringLiteral("-- generators")
    << rows(database,
            "select RDB$GENERATOR_NAME from RDB$GENERATORS where coalesce(RDB$SYSTEM_FLAG,0)=0 order by 1");
  return s;
}

// VERSIONI as "id|comment|dated" rows.
QStringList versions(db::FbDatabase& database) {
  return rows(database, "select VERSIONE_ID, COMMENTO, iif(DATA is null, 'no date', 'dated') from VERSIONI order by 1");
}

}  // namespace

// Each of the columns of version 2 present or missing in a version-1 file:
// the upgrade succeeds, says which steps had work to do, and the file ends
// up with the schema of a fresh one.
TEST(UpgradePartial, Version1WithSomeLaterColumnsUpgradesToAFreshSchema) {
  QStringList fresh;
  {
    // A copy: the fresh file itself is shared with the other tests.
    QTemporaryDir dir;
    db::FbDatabase database;
    database.open(storetest::CreateDatabaseFile(dir.path(), DBVERSIONE), QStringLiteral("SYSDBA"),
                  QString::fromLatin1(DEFAULT_DB_PASSWORD));
    fresh = schema(database);
    ASSERT_TRUE(versions(database).contains(QStringLiteral("3|Versione 3|dated")));
  }
  ASSERT_TRUE(fresh.contains(QStringLiteral("GEN_PROC_VER_ALLEGATI_ID")));
  const struct {
    const char* table;
    const char* definition;
  } columns[] = {
      {"ISTANZE", "W_USER_NAME VARCHAR(64)"},
      {"ITER", "VR_DATA BLOB SUB_TYPE 1 SEGMENT SIZE 16384"},
      {"ITER", "STATUS_HASH VARCHAR(32)"},
      {"NODI", "W_INFO_COMPILAZIONE VARCHAR(128)"},
  };
  // Every mix of the four: bit i set means columns[i] is already there.
  for (int present = 0; present < 16; ++present) {
    SCOPED_TRACE(present);
    storetest::StoreEnv env(1, false);
    QStringList prepare;
    for (int i = 0; i < 4; ++i)
      if (present & (1 << i))
        prepare << QStringLiteral("ALTER TABLE %1 ADD %2").arg(QLatin1String(columns[i].table),
                                                                QLatin1String(columns[i].definition));
    if (!prepare.isEmpty()) storetest::RunSql(env.dbPath(), prepare);

    ASSERT_EQ(env.open(), DbOpenResult::Opened);
    EXPECT_TRUE(env.boxes.boxes().isEmpty());
    EXPECT_EQ(AppSettings.DB.Version, DBVERSIONE);
    EXPECT_EQ(env.upgradeLog.last(), QStringLiteral("Aggiornamento eseguito con successo."));
    // A step with a column still to add runs (" => OK"); one with nothing
    // left to add is logged as done before (" => OK*").
    const auto step = [](bool allThere) { return QString::fromLatin1(allThere ? " => OK*" : " => OK"); };
    EXPECT_TRUE(env.upgradeLog.contains(QStringLiteral("Aggiornamento tabella ISTANZE") + step(present & 1)));
    EXPECT_TRUE(env.upgradeLog.contains(QStringLiteral("Aggiornamento tabella ITER") + step((present & 6) == 6)));
    EXPECT_TRUE(env.upgradeLog.contains(QStringLiteral("Aggiornamento tabella NODI") + step(present & 8)));

    const QStringList upgraded = schema(env.dm().Database);
    EXPECT_EQ(upgraded, fresh) << upgraded.join(u'\n').toStdString();
    // The row of the version the file had stays; the upgrade records the
    // row of the version it reached, as a fresh file has it.
    EXPECT_EQ(versions(env.dm().Database), QStringList({"1|Versione 1|dated", "3|Versione 3|dated"}));
    // The columns added work as the program uses them.
    db::FbQuery q(env.dm().Database);
    q.setSql("select VR_DATA, STATUS_HASH from ITER");
    q.open();
    EXPECT_TRUE(q.eof());
  }
}
