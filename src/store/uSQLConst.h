#pragma once
// The schema of the local database as SQL, in one place: the script of the
// first version, the statements that bring a file up to the current version
// (the same text the upgrade runs), the rows of VERSIONI and the CONF rows
// the shipped database carries. Statements are separated by carriage
// returns, as the upgrade log shows them.
#include <QString>
#include <QStringList>
#include <vector>

// One object a schema statement makes; the upgrade checks in the system
// tables that it exists afterwards.
struct TSchemaObject {
  enum class Kind { Table, Column, Generator, PrimaryKey, Trigger, Index, NotNull };
  Kind kind;
  QString table;  // the table (Table, Column, PrimaryKey, Trigger)
  QString name;   // the column, generator, constraint, trigger or index
};

// One statement of the upgrade, with its log description.
struct TUpgradeStatement {
  int version;  // the schema version whose group it belongs to (2 or 3)
  QString sql;
  QString description;
  std::vector<TSchemaObject> objects;  // what it makes
  // A select on the system tables: the statement runs only when it returns
  // a row (otherwise its work is already done). Empty: it always runs.
  QString runWhen = QString();
  // Its result must be committed before the next statement can use it.
  bool commitAfter = false;
  // For "ALTER TABLE <table> ADD ...": the definition of each column it
  // adds, in order, so that only the missing ones are added.
  QString table = QString();
  QStringList addColumns = QStringList();
};

// The text of an "ALTER TABLE table ADD ..." statement for the given column
// definitions, lines separated by carriage returns.
QString AddColumnsSql(const QString& table, const QStringList& columnDefinitions);

// The statements of the first schema version (tables, keys, generators).
QStringList SchemaVersion1Statements();

// The upgrade statements, every group in order (version 2, then 3).
const std::vector<TUpgradeStatement>& MetaDataUpgradeStatements();

// The CONF rows of the shipped database (VAL_TYPE "TXT", empty value).
QStringList ConfParams();

// The statement that records a version row, with the parameters VERSIONE_ID,
// COMMENTO and DATA.
QString InsertVersionSql();
// COMMENTO of a version row: "Versione %d".
QString VersionComment(int version);

// The statement that inserts a CONF row, with the parameter PARAM.
QString InsertConfSql();

// A text describing a schema object for the log, e.g. "colonna ITER.VR_DATA".
QString SchemaObjectText(const TSchemaObject& o);
// A select on the system tables that returns one row when the object
// exists; its parameters are TABLE_NAME and OBJECT_NAME (unused ones may be
// left unset).
QString SchemaObjectExistsSql(TSchemaObject::Kind kind);
