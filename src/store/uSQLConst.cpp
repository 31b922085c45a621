/*
 * Builds the schema SQL as text and runs none of it: the first-version script, the ordered upgrade
 * list, the VERSIONI and CONF inserts, and the selects on the system tables that test whether an
 * object exists. Each TUpgradeStatement pairs its SQL with the TSchemaObject entries it makes. It
 * may also carry a runWhen select over the RDB$ tables and, for added columns, the table and the
 * column definitions. The upgrade list is built once into a static vector and returned by
 * reference, so every caller sees the same order.
 */
#include "store/uSQLConst.h"

#include "platform/DelphiFormat.h"

// Status columns are VARCHAR: a padded CHAR would compare "B  " against "B"
// in the letter tests and change the status hashes.
QStringList SchemaVersion1Statements() {
  // Tables come first, then the six generators for the keys of PROC, PROC_VER, NODI, ISTANZE, ITER
  // and FIELDS_IST. CONF, INDICE and VERSIONI get no generator, and ITER_IST gets no key. Unlike
  // the upgrade statements, none of these texts ends in a semicolon. The columns that version 2
  // adds (ISTANZE.W_USER_NAME, ITER.VR_DATA and STATUS_HASH, NODI.W_INFO_COMPILAZIONE) are absent
  // here; only the upgrade list adds them.
  return {
      QStringLiteral("CREATE TABLE PROC (\r"
                     "PROC_ID INTEGER NOT NULL,\r"
                     "SYNC VARCHAR(1),\r"
                     "W_PROC_ID INTEGER,\r"
                     "W_CODICE VARCHAR(64),\r"
                     "W_TITOLO VARCHAR(1024),\r"
                     "W_VER_ID INTEGER,\r"
                     "W_VER_NUM VARCHAR(32),\r"
                     "W_VER_DATA DATE,\r"
                     "W_VER_NOTE VARCHAR(4096),\r"
                     "CONSTRAINT PK_PROC PRIMARY KEY (PROC_ID))"),
      QStringLiteral("CREATE TABLE PROC_VER (\r"
                     "PROC_VER_ID INTEGER NOT NULL,\r"
                     "PROC_ID INTEGER,\r"
                     "W_PROC_VER_ID INTEGER,\r"
                     "W_VER VARCHAR(32),\r"
                     "W_VER_DATA DATE,\r"
                     "W_NOTE VARCHAR(4096),\r"
                     "CONSTRAINT PK_PROC_VER PRIMARY KEY (PROC_VER_ID))"),
      QStringLiteral("CREATE TABLE NODI (\r"
                     "NODO_ID INTEGER NOT NULL,\r"
                     "PARENT_ID INTEGER,\r"
                     "PROC_ID INTEGER,\r"
                     "PROC_VER_ID INTEGER,\r"
                     "W_TRANSACTION_NUM VARCHAR(64),\r"
                     "W_NODO_ID INTEGER,\r"
                     "W_REFNODO_ID INTEGER,\r"
                     "W_ORD INTEGER,\r"
                     "W_DOC_ID INTEGER,\r"
                     "W_TITOLO VARCHAR(1024),\r"
                     "W_TRIGGER BLOB SUB_TYPE 1 SEGMENT SIZE 16384,\r"
                     "W_SKIP BLOB SUB_TYPE 1 SEGMENT SIZE 16384,\r"
                     "W_IF_COND BLOB SUB_TYPE 1 SEGMENT SIZE 16384,\r"
                     "W_FILE_NOME VARCHAR(256),\r"
                     "W_DOC BLOB SUB_TYPE 0 SEGMENT SIZE 16384,\r"
                     "W_XDOC BLOB SUB_TYPE 0 SEGMENT SIZE 16384,\r"
                     "W_TRIGGER_FIELDS BLOB SUB_TYPE 1 SEGMENT SIZE 16384,\r"
                     "CONSTRAINT PK_NODI PRIMARY KEY (NODO_ID))"),
      QStringLiteral("CREATE TABLE ISTANZE (\r"
                     "ISTANZA_ID INTEGER NOT NULL,\r"
                     "PROC_ID INTEGER,\r"
                     "PROC_VER_ID INTEGER,\r"
                     "DATA_CREAZIONE TIMESTAMP,\r"
                     "DATA_UMODIFICA TIMESTAMP,\r"
                     "OGGETTO BLOB SUB_TYPE 1 SEGMENT SIZE 16384,\r"
                     "ITER_ID INTEGER,\r"
                     "STATO VARCHAR(3),\r"
                     "W_TRANSACTION_NUM VARCHAR(64),\r"
                     "VR_DATA BLOB SUB_TYPE 1 SEGMENT SIZE 16384,\r"
                     "W_TRIGGER_FIELDS BLOB SUB_TYPE 1 SEGMENT SIZE 16384,\r"
                     "CONSTRAINT PK_ISTANZE PRIMARY KEY (ISTANZA_ID))"),
      QStringLiteral("CREATE TABLE ITER (\r"
                     "ITER_ID INTEGER NOT NULL,\r"
                     "ISTANZA_ID INTEGER,\r"
                     "ORD INTEGER,\r"
                     "NODO_ID INTEGER,\r"
                     "DOC_GEN BLOB SUB_TYPE 0 SEGMENT SIZE 16384,\r"
                     "STATUS VARCHAR(1),\r"
                     "TITOLO VARCHAR(1024),\r"
                     "DATA_UMODIFICA TIMESTAMP,\r"
                     "CONSTRAINT PK_ITER PRIMARY KEY (ITER_ID))"),
      // The first version had no NOT NULL here and none of the indexes
      // below: the upgrade adds them.
      QStringLiteral("CREATE TABLE ITER_IST (\r"
                     "ITER_ID INTEGER)"),
      QStringLiteral("CREATE TABLE FIELDS_IST (\r"
                     "FIELDS_IST_ID INTEGER NOT NULL,\r"
                     "ISTANZA_ID INTEGER,\r"
                     "FIELD_NAME VARCHAR(255),\r"
                     "FIELD_TYPE VARCHAR(16),\r"
                     "FIELD_PROPS BLOB SUB_TYPE 1 SEGMENT SIZE 16384,\r"
                     "FROM_DOC VARCHAR(1),\r"
                     "FROM_TRIGGER VARCHAR(1),\r"
                     "CONSTRAINT PK_FIELDS_IST PRIMARY KEY (FIELDS_IST_ID))"),
      QStringLiteral("CREATE TABLE CONF (\r"
                     "PARAM VARCHAR(64) NOT NULL,\r"
                     "VAL_TYPE VARCHAR(8),\r"
                     "VAL_STR VARCHAR(1024),\r"
                     "VAL_INT INTEGER,\r"
                     "VAL_FLT DOUBLE PRECISION,\r"
                     "CONSTRAINT PK_CONF PRIMARY KEY (PARAM))"),
      QStringLiteral("CREATE TABLE INDICE (\r"
                     "W_INDICE_ID INTEGER NOT NULL,\r"
                     "W_PARENT_ID INTEGER,\r"
                     "W_ORD INTEGER,\r"
                     "W_TITOLO VARCHAR(1024),\r"
                     "W_CODICE_RACCOLTA VARCHAR(64),\r"
                     "W_PROC_ID INTEGER,\r"
                     "W_PROC_CODICE VARCHAR(64),\r"
                     "W_PROC_TITOLO VARCHAR(1024),\r"
                     "CONSTRAINT PK_INDICE PRIMARY KEY (W_INDICE_ID))"),
      QStringLiteral("CREATE TABLE VERSIONI (\r"
                     "VERSIONE_ID INTEGER NOT NULL,\r"
                     "COMMENTO VARCHAR(256),\r"
                     "DATA DATE,\r"
                     "CONSTRAINT PK_VERSIONI PRIMARY KEY (VERSIONE_ID))"),
      QStringLiteral("CREATE GENERATOR GEN_PROC_ID"),
      QStringLiteral("CREATE GENERATOR GEN_PROC_VER_ID"),
      QStringLiteral("CREATE GENERATOR GEN_NODI_ID"),
      QStringLiteral("CREATE GENERATOR GEN_ISTANZE_ID"),
      QStringLiteral("CREATE GENERATOR GEN_ITER_ID"),
      QStringLiteral("CREATE GENERATOR GEN_FIELDS_IST_ID"),
  };
}

// Prefixes each definition with ADD, joins them with a comma and a carriage return, and ends with
// a semicolon. For example, ("ITER", {"VR_DATA BLOB ...", "STATUS_HASH VARCHAR(32)"}) gives "ALTER
// TABLE ITER\rADD VR_DATA BLOB ...,\rADD STATUS_HASH VARCHAR(32);". An empty list leaves no ADD
// clause: "ALTER TABLE ITER\r;".
QString AddColumnsSql(const QString& table, const QStringList& columnDefinitions) {
  QStringList adds;
  for (const QString& c : columnDefinitions) adds << QStringLiteral("ADD ") + c;
  return QStringLiteral("ALTER TABLE ") + table + u'\r' + adds.join(QStringLiteral(",\r")) + u';';
}

namespace {
// A statement that adds columns to a table: each column is added only when
// the table lacks it.
TUpgradeStatement addColumnsStatement(int version, const QString& table, const QStringList& columns,
                                      const QString& description) {
  // The objects start empty and runWhen stays empty, so the statement itself is not gated; the
  // column objects are filled from the definitions below.
  TUpgradeStatement s{version, AddColumnsSql(table, columns), description, {}};
  // The column name is the first space-separated word of the definition: "STATUS_HASH VARCHAR(32)"
  // gives STATUS_HASH, which is the name the Column check looks up.
  for (const QString& c : columns)
    s.objects.push_back({TSchemaObject::Kind::Column, table, c.section(u' ', 0, 0)});
  // These are set after construction because table and addColumns come after runWhen and
  // commitAfter in the aggregate. Keeping the full definitions is what lets only the missing
  // columns be added.
  s.table = table;
  s.addColumns = columns;
  return s;
}

// Puts both names into the text instead of binding parameters, so the select can serve as a
// runWhen with nothing to bind. It compares without TRIM, which relies on padded CHAR comparison
// of the system-table names.
QString columnExistsSql(const QString& table, const QString& column) {
  return QStringLiteral("SELECT 1 FROM RDB$RELATION_FIELDS WHERE RDB$RELATION_NAME='%1' AND RDB$FIELD_NAME='%2'")
      .arg(table, column);
}
}  // namespace

// The three locals feed the ITER_IST steps. They are rebuilt on every call, but they are read only
// when the static vector is first initialised.
const std::vector<TUpgradeStatement>& MetaDataUpgradeStatements() {
  using K = TSchemaObject::Kind;
  // All six ITER_IST steps name this one object: the NOT NULL flag that SchemaObjectExistsSql
  // tests with RDB$NULL_FLAG=1.
  const TSchemaObject iterIstNotNull{K::NotNull, QStringLiteral("ITER_IST"), QStringLiteral("ITER_ID")};
  // Returns a row while ITER_ID exists and is still nullable; COALESCE treats an unset flag as 0.
  // It gates steps 1/6 and 2/6, so both are skipped once the old ITER_ID is gone or has been
  // replaced.
  const QString iterIstNullable = QStringLiteral(
      "SELECT 1 FROM RDB$RELATION_FIELDS WHERE RDB$RELATION_NAME='ITER_IST' AND RDB$FIELD_NAME='ITER_ID' "
      "AND COALESCE(RDB$NULL_FLAG,0)=0");
  // Returns a row only while both ITER_ID_NN and the old ITER_ID exist, and gates the copy (3/6)
  // and the drop (4/6). Traced on a version-1 file: ITER_ID is nullable, so null rows are deleted
  // and ITER_ID_NN is added with default 0. Both columns now exist, so values are copied and
  // ITER_ID is dropped. ITER_ID_NN still exists, so 5/6 renames it; the renamed column keeps the
  // default, so 6/6 drops it. If a run stopped after 4/6, only 5/6 and 6/6 find work.
  const QString iterIstCopyAndOld =
      columnExistsSql(QStringLiteral("ITER_IST"), QStringLiteral("ITER_ID_NN")) +
      QStringLiteral(" AND EXISTS(") + columnExistsSql(QStringLiteral("ITER_IST"), QStringLiteral("ITER_ID")) +
      u')';
  // Initialised once, on the first call, in this order: the version 2 column additions, then for
  // version 3 the PROC_VER_ALLEGATI generator, table, key and trigger, the ITER_IST rebuild and
  // three indexes. The generator comes before the trigger that calls GEN_ID on it, and the table
  // before its key. The ITER_IST index comes after the rebuild, so it is made on the final ITER_ID
  // column.
  static const std::vector<TUpgradeStatement> statements = {
      addColumnsStatement(2, QStringLiteral("ISTANZE"), {QStringLiteral("W_USER_NAME VARCHAR(64)")},
                          QStringLiteral("Aggiornamento tabella ISTANZE")),
      addColumnsStatement(2, QStringLiteral("ITER"),
                          {QStringLiteral("VR_DATA BLOB SUB_TYPE 1 SEGMENT SIZE 16384"),
                           QStringLiteral("STATUS_HASH VARCHAR(32)")},
                          QStringLiteral("Aggiornamento tabella ITER")),
      addColumnsStatement(2, QStringLiteral("NODI"), {QStringLiteral("W_INFO_COMPILAZIONE VARCHAR(128)")},
                          QStringLiteral("Aggiornamento tabella NODI")),
      {3, QStringLiteral("CREATE GENERATOR GEN_PROC_VER_ALLEGATI_ID;"),
       QStringLiteral("Creazione tabella PROC_VER_ALLEGATI - GEN"),
       {{K::Generator, QString(), QStringLiteral("GEN_PROC_VER_ALLEGATI_ID")}}},
      {3,
       QStringLiteral("CREATE TABLE PROC_VER_ALLEGATI (\r"
                      "PROC_VER_ALLEGATO_ID INTEGER NOT NULL,\r"
                      "PROC_VER_ID INTEGER NOT NULL,\r"
                      "NOME_FILE VARCHAR(256),\r"
                      "DESCRIZIONE VARCHAR(256),\r"
                      "DATA DATE,\r"
                      "DATA_FILE BLOB SUB_TYPE 0 SEGMENT SIZE 16384,\r"
                      "TRANSACTION_NUM VARCHAR(64));"),
       QStringLiteral("Creazione tabella PROC_VER_ALLEGATI - FIELDS"),
       {{K::Table, QStringLiteral("PROC_VER_ALLEGATI"), QString()},
        {K::Column, QStringLiteral("PROC_VER_ALLEGATI"), QStringLiteral("PROC_VER_ALLEGATO_ID")},
        {K::Column, QStringLiteral("PROC_VER_ALLEGATI"), QStringLiteral("PROC_VER_ID")},
        {K::Column, QStringLiteral("PROC_VER_ALLEGATI"), QStringLiteral("NOME_FILE")},
        {K::Column, QStringLiteral("PROC_VER_ALLEGATI"), QStringLiteral("DESCRIZIONE")},
        {K::Column, QStringLiteral("PROC_VER_ALLEGATI"), QStringLiteral("DATA")},
        {K::Column, QStringLiteral("PROC_VER_ALLEGATI"), QStringLiteral("DATA_FILE")},
        {K::Column, QStringLiteral("PROC_VER_ALLEGATI"), QStringLiteral("TRANSACTION_NUM")}}},
      {3,
       QStringLiteral("ALTER TABLE PROC_VER_ALLEGATI ADD CONSTRAINT PK_PROC_VER_ALLEGATI PRIMARY KEY "
                      "(PROC_VER_ALLEGATO_ID);"),
       QStringLiteral("Creazione tabella PROC_VER_ALLEGATI - PK"),
       {{K::PrimaryKey, QStringLiteral("PROC_VER_ALLEGATI"), QStringLiteral("PROC_VER_ALLEGATO_ID")}}},
      {3,
       QStringLiteral("CREATE OR ALTER TRIGGER PROC_VER_ALLEGATI_BI FOR PROC_VER_ALLEGATI\r"
                      "ACTIVE BEFORE INSERT POSITION 0\r"
                      "AS\r"
                      "BEGIN\r"
                      "  IF (NEW.PROC_VER_ALLEGATO_ID IS NULL) THEN\r"
                      "    NEW.PROC_VER_ALLEGATO_ID = GEN_ID(GEN_PROC_VER_ALLEGATI_ID,1);\r"
                      "END"),
       QStringLiteral("Creazione tabella PROC_VER_ALLEGATI - TRIG"),
       {{K::Trigger, QStringLiteral("PROC_VER_ALLEGATI"), QStringLiteral("PROC_VER_ALLEGATI_BI")}}},
      // ITER_IST.ITER_ID becomes NOT NULL. The engine cannot change the
      // nullability of a column: a NOT NULL copy of it takes its place. A
      // row without ITER_ID cannot be reached by the program (it finds these
      // rows only by ITER_ID) and is removed first. Each step runs only
      // while its work is still to do.
      {3, QStringLiteral("DELETE FROM ITER_IST WHERE ITER_ID IS NULL;"),
       QStringLiteral("Aggiornamento tabella ITER_IST - ITER_ID NOT NULL (1/6)"),
       {iterIstNotNull},
       iterIstNullable},
      {3, QStringLiteral("ALTER TABLE ITER_IST ADD ITER_ID_NN INTEGER DEFAULT 0 NOT NULL;"),
       QStringLiteral("Aggiornamento tabella ITER_IST - ITER_ID NOT NULL (2/6)"),
       {iterIstNotNull},
       iterIstNullable,
       true},
      {3, QStringLiteral("UPDATE ITER_IST SET ITER_ID_NN=ITER_ID;"),
       QStringLiteral("Aggiornamento tabella ITER_IST - ITER_ID NOT NULL (3/6)"),
       {iterIstNotNull},
       iterIstCopyAndOld,
       true},
      {3, QStringLiteral("ALTER TABLE ITER_IST DROP ITER_ID;"),
       QStringLiteral("Aggiornamento tabella ITER_IST - ITER_ID NOT NULL (4/6)"),
       {iterIstNotNull},
       iterIstCopyAndOld,
       true},
      {3, QStringLiteral("ALTER TABLE ITER_IST ALTER ITER_ID_NN TO ITER_ID;"),
       QStringLiteral("Aggiornamento tabella ITER_IST - ITER_ID NOT NULL (5/6)"),
       {iterIstNotNull},
       columnExistsSql(QStringLiteral("ITER_IST"), QStringLiteral("ITER_ID_NN")),
       true},
      {3, QStringLiteral("ALTER TABLE ITER_IST ALTER ITER_ID DROP DEFAULT;"),
       QStringLiteral("Aggiornamento tabella ITER_IST - ITER_ID NOT NULL (6/6)"),
       {iterIstNotNull},
       QStringLiteral("SELECT 1 FROM RDB$RELATION_FIELDS WHERE RDB$RELATION_NAME='ITER_IST' "
                      "AND RDB$FIELD_NAME='ITER_ID' AND RDB$DEFAULT_SOURCE IS NOT NULL"),
       true},
      {3, QStringLiteral("CREATE INDEX IX_ITER_IST_ITER ON ITER_IST (ITER_ID);"),
       QStringLiteral("Creazione indice IX_ITER_IST_ITER"),
       {{K::Index, QStringLiteral("ITER_IST"), QStringLiteral("IX_ITER_IST_ITER")}}},
      {3, QStringLiteral("CREATE INDEX IX_ITER_ISTANZA ON ITER (ISTANZA_ID);"),
       QStringLiteral("Creazione indice IX_ITER_ISTANZA"),
       {{K::Index, QStringLiteral("ITER"), QStringLiteral("IX_ITER_ISTANZA")}}},
      {3, QStringLiteral("CREATE INDEX IX_FIELDS_IST_ISTANZA ON FIELDS_IST (ISTANZA_ID);"),
       QStringLiteral("Creazione indice IX_FIELDS_IST_ISTANZA"),
       {{K::Index, QStringLiteral("FIELDS_IST"), QStringLiteral("IX_FIELDS_IST_ISTANZA")}}},
  };
  return statements;
}

// Thirteen parameter names. Each is inserted through InsertConfSql, so every row starts as type
// TXT with an empty string and zeros.
QStringList ConfParams() {
  return {QStringLiteral("E_DENOMINAZIONE"), QStringLiteral("E_CITTA"),     QStringLiteral("E_PROV"),
          QStringLiteral("E_CAP"),           QStringLiteral("E_INDIRIZZO"), QStringLiteral("E_NCIVICO"),
          QStringLiteral("E_EMAIL"),         QStringLiteral("E_PEC"),       QStringLiteral("E_WEB"),
          QStringLiteral("E_TEL"),           QStringLiteral("E_FAX"),       QStringLiteral("E_BELFIORE"),
          QStringLiteral("E_CODFIS")};
}

// The named parameters are bound by the caller; VERSIONE_ID is given a value in the row rather
// than generated, since VERSIONI has no generator.
QString InsertVersionSql() {
  return QStringLiteral(
      "INSERT INTO VERSIONI (VERSIONE_ID, COMMENTO, DATA) VALUES (:VERSIONE_ID, :COMMENTO, :DATA)");
}

// IntToStr writes the plain number: 3 gives "Versione 3".
QString VersionComment(int version) { return QStringLiteral("Versione %1").arg(IntToStr(version)); }

// Only PARAM is bound; the other four columns are fixed literals in the text.
QString InsertConfSql() {
  return QStringLiteral(
      "INSERT INTO CONF (PARAM, VAL_TYPE, VAL_STR, VAL_INT, VAL_FLT) VALUES (:PARAM, 'TXT', '', 0, 0)");
}

// Uses the table, the name or both, depending on the kind. PrimaryKey shows only the table,
// although its check also tests the column. Generator shows only the name, since its table is
// empty in the upgrade list.
QString SchemaObjectText(const TSchemaObject& o) {
  using K = TSchemaObject::Kind;
  switch (o.kind) {
    case K::Table:
      return QStringLiteral("tabella ") + o.table;
    case K::Column:
      return QStringLiteral("colonna ") + o.table + u'.' + o.name;
    case K::Generator:
      return QStringLiteral("generatore ") + o.name;
    case K::PrimaryKey:
      return QStringLiteral("chiave primaria di ") + o.table;
    case K::Trigger:
      return QStringLiteral("trigger ") + o.name;
    case K::Index:
      return QStringLiteral("indice ") + o.name;
    case K::NotNull:
      return QStringLiteral("NOT NULL di ") + o.table + u'.' + o.name;
  }
  // Reached only for a value outside the enumerators, such as one cast from an integer; the text
  // is then empty.
  return QString();
}

// Every name is compared after TRIM, because the system tables keep names in blank-padded CHAR
// columns; this way a plain bound name matches. Table binds only TABLE_NAME and Generator only
// OBJECT_NAME; every other kind uses both.
QString SchemaObjectExistsSql(TSchemaObject::Kind kind) {
  using K = TSchemaObject::Kind;
  switch (kind) {
    case K::Table:
      return QStringLiteral(
          "SELECT 1 FROM RDB$RELATIONS WHERE TRIM(RDB$RELATION_NAME)=:TABLE_NAME");
    case K::Column:
      return QStringLiteral(
          "SELECT 1 FROM RDB$RELATION_FIELDS WHERE TRIM(RDB$RELATION_NAME)=:TABLE_NAME "
          "AND TRIM(RDB$FIELD_NAME)=:OBJECT_NAME");
    case K::Generator:
      return QStringLiteral(
          "SELECT 1 FROM RDB$GENERATORS WHERE TRIM(RDB$GENERATOR_NAME)=:OBJECT_NAME");
    case K::PrimaryKey:
      // The key must be on the named column alone.
      return QStringLiteral(
          "SELECT 1 FROM RDB$RELATION_CONSTRAINTS RC "
          "JOIN RDB$INDEX_SEGMENTS S ON S.RDB$INDEX_NAME=RC.RDB$INDEX_NAME "
          "WHERE RC.RDB$CONSTRAINT_TYPE='PRIMARY KEY' AND TRIM(RC.RDB$RELATION_NAME)=:TABLE_NAME "
          "AND TRIM(S.RDB$FIELD_NAME)=:OBJECT_NAME "
          "AND (SELECT COUNT(*) FROM RDB$INDEX_SEGMENTS S2 WHERE S2.RDB$INDEX_NAME=RC.RDB$INDEX_NAME)=1");
    case K::Trigger:
      // Trigger and Index also require the object to be active, counting a null flag as active, so
      // an inactive one reads as missing.
      return QStringLiteral(
          "SELECT 1 FROM RDB$TRIGGERS WHERE TRIM(RDB$TRIGGER_NAME)=:OBJECT_NAME "
          "AND TRIM(RDB$RELATION_NAME)=:TABLE_NAME AND COALESCE(RDB$TRIGGER_INACTIVE,0)=0");
    case K::Index:
      return QStringLiteral(
          "SELECT 1 FROM RDB$INDICES WHERE TRIM(RDB$INDEX_NAME)=:OBJECT_NAME "
          "AND TRIM(RDB$RELATION_NAME)=:TABLE_NAME AND COALESCE(RDB$INDEX_INACTIVE,0)=0");
    case K::NotNull:
      // Requires the flag to equal 1 exactly, the opposite of the nullable test that gates the
      // first ITER_IST steps: a null flag reads as nullable there and as missing here.
      return QStringLiteral(
          "SELECT 1 FROM RDB$RELATION_FIELDS WHERE TRIM(RDB$RELATION_NAME)=:TABLE_NAME "
          "AND TRIM(RDB$FIELD_NAME)=:OBJECT_NAME AND RDB$NULL_FLAG=1");
  }
  // Reached only for a kind outside the enumerators; the select is then empty.
  return QString();
}
