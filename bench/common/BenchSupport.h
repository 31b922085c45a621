#pragma once
// Set-up shared by the benchmarks that run the player on the embedded
// database: a data folder of their own with a new database opened in a data
// module, message boxes counted instead of shown, and a stand-in for the
// guided form that reads the document definition as the real form does and
// leaves rendering, answering and saving to the benchmark.
#include <QString>
#include <QTemporaryDir>
#include <memory>
#include <vector>

#include "documents/GuidedFormHost.h"
#include "platform/MessageBox.h"
#include "platform/db/MemTable.h"
#include "store/Datamodule.h"
#include "support/RegistryTable.h"

namespace bench {

// Counts the message boxes (none is expected) and prints their texts.
class CountingBoxes : public MessageBoxService {
 public:
  CountingBoxes();
  ~CountingBoxes() override;
  MsgButton show(const QString& text, const QString& caption, MsgIcon icon, MsgButtonSet buttons,
                 MsgButton defaultButton) override;
  int count = 0;
};

// A temporary data folder with "Database/QORP.FDB" created and opened by a
// data module, which is the global dm while the object lives; the settings'
// work and temporary folders point into it.
class BenchDatabase {
 public:
  BenchDatabase();
  ~BenchDatabase();
  BenchDatabase(const BenchDatabase&) = delete;
  BenchDatabase& operator=(const BenchDatabase&) = delete;

  // False (with the reason printed) when the database could not be made.
  bool ok() const { return m_dm != nullptr; }
  Tdm& dm() { return *m_dm; }
  const QString& workDir() const { return m_workDir; }

 private:
  QTemporaryDir m_dir;
  QString m_workDir;
  std::unique_ptr<Tdm> m_dm;
};

// The guided form's stand-in: the definition's fields are read from the
// file the player wrote, in one section; the rest is the benchmark's.
class DefinitionFormHost : public GuidedFormHost {
 public:
  void CreateFormDoc(const QString&, const QString&, TConfManager*, GuidedFormPlayer*, bool, int) override {}
  void CreateFormQuestionnaire(const QString&) override {}
  void SetOnLoadFormFieldValue(TOnLoadFormFieldValue h) override { load = std::move(h); }
  void SetOnSaveFormFieldValue(TOnSaveFormFieldValue h) override { save = std::move(h); }
  void AddFieldDef(TDocField* d) override { defs.push_back(d); }
  void AddSection(const QString& s) override;
  int SectionCount() const override { return sections; }
  bool LoadFieldDefsFromXMLFile(const QString& name) override;
  void LoadExprFromXMLFile(const QString&) override {}
  void doTreeExpr() override {}
  void RefreshControls() override {}
  bool SectionHasFieldsEnabled(int) const override { return FormFieldControlCount() > 0; }
  TDocStatus DocStatus() const override { return dsComplete; }

  TOnLoadFormFieldValue load;
  TOnSaveFormFieldValue save;
  std::vector<TDocField*> defs;
  std::vector<std::unique_ptr<TDocField>> owned;
  int sections = 0;
};

// An empty registry table with the columns the data module gives the
// player's registries: the one the tests use.
using testsupport::RegistryTable;

}  // namespace bench
