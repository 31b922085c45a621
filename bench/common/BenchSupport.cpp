/*
 * Sets up the benchmarks' shared environment. CountingBoxes registers itself as the message box
 * service for its lifetime, printing and counting each message. BenchDatabase builds a temporary
 * folder, creates a new database there and opens it in a data module that is the global dm until
 * destruction. DefinitionFormHost reads field definitions from a definition file into fields it
 * owns, all under one section.
 */
#include "BenchSupport.h"

#include <QDir>
#include <QDomDocument>
#include <QFile>
#include <cstdio>

#include "documents/uDocField.h"
#include "platform/XmlValues.h"
#include "store/Global.h"
#include "store/LocalDatabase.h"

namespace bench {

CountingBoxes::CountingBoxes() { MessageBoxService::setInstance(this); }

CountingBoxes::~CountingBoxes() { MessageBoxService::setInstance(nullptr); }

// Answering with the default button lets the caller carry on; the count lets a benchmark exit with
// failure.
MsgButton CountingBoxes::show(const QString& text, const QString&, MsgIcon, MsgButtonSet, MsgButton defaultButton) {
  std::fprintf(stderr, "message: %s\n", qPrintable(text));
  ++count;
  return defaultButton;
}

BenchDatabase::BenchDatabase() {
  if (!m_dir.isValid()) {
    std::fprintf(stderr, "no temporary folder\n");
    return;
  }
  m_workDir = m_dir.path() + QStringLiteral("/");
  AppSettings.Dir.WorkDir = m_workDir;
  AppSettings.Dir.TempDir = m_workDir + QStringLiteral("LocalTempDir/");
  QDir().mkpath(m_workDir + QStringLiteral("Database"));
  QString error;
  if (!CreateLocalDatabase(m_workDir + QStringLiteral("Database/QORP.FDB"), 3, &error)) {
    std::fprintf(stderr, "cannot create the database: %s\n", qPrintable(error));
    return;
  }
  auto dm = std::make_unique<Tdm>(m_workDir);
  ::dm = dm.get();
  // On failure the global is cleared before the unique_ptr frees the module, and m_dm stays null
  // so ok() is false.
  if (OpenLocalDatabase(*dm, [] { return true; }) != DbOpenResult::Opened) {
    std::fprintf(stderr, "cannot open the database\n");
    ::dm = nullptr;
    return;
  }
  dm->PrepareDir();
  QDir().mkpath(AppSettings.Dir.TempDir);
  m_dm = std::move(dm);
}

BenchDatabase::~BenchDatabase() {
  // Clears the global only if it still points at this module.
  if (::dm == m_dm.get()) ::dm = nullptr;
}

void DefinitionFormHost::AddSection(const QString& s) {
  if (!s.trimmed().isEmpty()) ++sections;
}

bool DefinitionFormHost::LoadFieldDefsFromXMLFile(const QString& name) {
  QFile f(name);
  // A file that cannot be opened counts as success with no fields; only malformed XML returns
  // false.
  if (!f.open(QIODevice::ReadOnly)) return true;
  QDomDocument doc;
  if (!ParseXmlBytes(f.readAll(), doc)) return false;
  const QDomElement fields = doc.documentElement().firstChildElement(QStringLiteral("Fields"));
  for (QDomElement e = fields.firstChildElement(); !e.isNull(); e = e.nextSiblingElement()) {
    // owned keeps each field alive; defs holds raw pointers into it.
    owned.push_back(std::make_unique<TDocField>(nullptr, QStringLiteral("DF"), QString(), QString()));
    owned.back()->LoadFromXNode(e);
    AddFieldDef(owned.back().get());
  }
  AddSection(QStringLiteral("Unica"));
  return true;
}

}  // namespace bench
