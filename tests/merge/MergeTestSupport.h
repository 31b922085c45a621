#pragma once
// Building definition files and value registries for merge tests.
#include <QDir>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>
#include <memory>

#include "documents/uVarRegistry.h"
#include "merge/uDocMerger.h"
#include "platform/Base64.h"
#include "platform/Cp1252.h"
#include "platform/db/MemTable.h"
#include "store/ConfManager.h"
#include "textcontrol/TextControl.h"
#include "textcontrol/TxmContainer.h"

namespace mergetest {

// A merge field as the template carries it.
inline QString field(const QString& name) {
  return QStringLiteral("{\\field{\\*\\fldinst MERGEFIELD %1}{\\fldrslt <%1>}}").arg(name);
}

// An RTF document around the body (Windows-1252, one font).
inline QString rtfDoc(const QString& body) {
  return QStringLiteral("{\\rtf1\\ansi\\ansicpg1252\\deff0{\\fonttbl{\\f0 Arial;}}\\f0 ") + body +
         QStringLiteral("}");
}

// A <Field> element of a definition.
struct FieldDef {
  FieldDef(const QString& n, const QString& t = QStringLiteral("TXT"), const QString& x = QString())
      : name(n), type(t), extra(x) {}
  FieldDef(const char* n, const char* t = "TXT", const QString& x = QString())
      : name(QString::fromUtf8(n)), type(QString::fromUtf8(t)), extra(x) {}
  QString name;
  QString type;
  QString extra;  // further children, as XML
};

inline QString fieldXml(const FieldDef& f) {
  return QStringLiteral("<Field Type=\"%1\" Required=\"N\"><Name>%2</Name>%3</Field>").arg(f.type, f.name, f.extra);
}

// A definition file: fields, and the template wrapped as a ".txm" in DocData.
inline QString definition(const QList<FieldDef>& fields, const QByteArray& templateRtf, bool withDocData = true) {
  QString xml = QStringLiteral("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><Doc><DocTitolo>T</DocTitolo><Fields>");
  for (const FieldDef& f : fields) xml += fieldXml(f);
  xml += QStringLiteral("</Fields>");
  if (withDocData) xml += QStringLiteral("<DocData>") + txm::DocData(templateRtf) + QStringLiteral("</DocData>");
  xml += QStringLiteral("</Doc>");
  return xml;
}

inline bool writeFile(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

// A registry over a memory table of its own.
struct Registry {
  Registry() {
    table = std::make_unique<db::MemTable>();
    table->addField("FIELD_NAME", db::FieldType::String, 64);
    table->addField("FIELD_TYPE", db::FieldType::String, 8);
    table->addField("VAL_FLOAT", db::FieldType::Float);
    table->addField("VAL_STR", db::FieldType::Memo);
    table->addField("VAL_DATE", db::FieldType::Date);
    table->addField("VAL_DT", db::FieldType::DateTime);
    table->addField("FLAGGED", db::FieldType::Integer);
    table->addField("OWNER_ID", db::FieldType::Integer);
    table->open();
    reg.SetMemTable(table.get());
  }
  std::unique_ptr<db::MemTable> table;
  TVarRegistry reg;
};

// One merge of the definition file with the values of the registry (as
// the instance-wide and per-iteration registry both) and no public body's
// data: the produced document, or the run's error in why.
inline bool mergeOne(const QString& defFile, TVarRegistry& reg, QByteArray& out, QString& why) {
  TConfManager conf;
  TDocMerger merger;
  merger.ObjConf = &conf;
  merger.ObjGlobalRegistry = &reg;
  merger.ObjLocalRegistry = &reg;
  merger.AddFiles(defFile, QString());
  const bool ok = merger.Run();
  why = merger.LastError();
  out = merger.RTFOutStream.data();
  return ok;
}

// The text of a merged RTF document, paragraphs ended by CR LF.
inline QString textOf(const QByteArray& rtfBytes) {
  TTextControl tc;
  tc.OnError = [](const QString&, bool& c) { c = true; };
  tc.LoadFromMemory(Cp1252::toUnicode(rtfBytes), TTextControl::fmtRtf, false);
  return tc.Text();
}

}  // namespace mergetest
