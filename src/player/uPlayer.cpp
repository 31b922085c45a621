#include "player/uPlayer.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDomDocument>
#include <QFile>
#include <QFileInfo>
#include <QTextStream>
#include <algorithm>
#include <exception>
#include <limits>
#include <stdexcept>

#include "documents/uDocExpression.h"
#include "documents/uDocField.h"
#include "documents/uVarRegistry.h"
#include "platform/Cp1252.h"
#include "platform/DelphiFormat.h"
#include "platform/FilePaths.h"
#include "platform/XmlValues.h"
#include "platform/db/DbDataSet.h"
#include "platform/db/FbQuery.h"
#include "store/Datamodule.h"
#include "store/Global.h"
#include "store/StepValues.h"

namespace {

const QString kAttenzione = QStringLiteral("Attenzione");

// A document whose own stored values do not read: saving its form would
// replace them by an empty set.
QString UnreadDocumentText(const QString& ATitle) {
  return QStringLiteral("Impossibile leggere i valori del documento \"%1\".").arg(ATitle);
}

// The first line of the warning of a walk step that could not be stored.
const QString kStepNotSaved = QStringLiteral("Errore durante il salvataggio del documento.");
// The same when the walk's documents are all kept and only the mark of its
// completion could not be stored.
const QString kCompletionNotSaved = QStringLiteral(
    "Il documento \u00E8 stato salvato, ma non \u00E8 stato possibile segnare l'istanza come completata: "
    "lo sar\u00E0 alla prossima apertura della compilazione guidata (\"Procedi alla compilazione\").");

// Lengths of the catalogue's text columns.
constexpr int kFieldNameColumn = 255;
constexpr int kFieldTypeColumn = 16;
// A catalogue this large shows its progress, step by step.
constexpr int kCatalogueProgressFrom = 2000;
constexpr int kCatalogueProgressEvery = 250;

// The children of a node, taken in the order the nodes were installed.
const QString kChildrenSql = QStringLiteral(
    "SELECT * FROM NODI WHERE PARENT_ID=:PARENT_ID AND PROC_ID=:PROC_ID AND PROC_VER_ID=:PROC_VER_ID AND "
    "W_TRANSACTION_NUM=:W_TRANSACTION_NUM ORDER BY NODO_ID");

QString fieldText(const db::DataSet& ds, const char* name) {
  return ds.field(QString::fromLatin1(name))->asString();
}

int fieldInt(const db::DataSet& ds, const char* name) {
  const db::Field* f = ds.field(QString::fromLatin1(name));
  return f->isNull() ? 0 : f->asInteger();
}

void setText(db::DataSet& ds, const char* name, const QString& value) {
  ds.field(QString::fromLatin1(name))->setAsString(value);
}

void setInt(db::DataSet& ds, const char* name, int value) {
  ds.field(QString::fromLatin1(name))->setAsInteger(value);
}

// Puts the current row in edit unless it is already being edited or
// inserted.
void editRow(db::DataSet& ds) {
  if (!ds.isEditing()) ds.edit();
}

void cancelRow(db::DataSet& ds) {
  try {
    if (ds.isEditing()) ds.cancel();
  } catch (const std::exception&) {
  }
}

bool hasCurrentRow(const db::DataSet& ds) { return ds.isActive() && !ds.isEmpty(); }

QString xmlEscape(const QString& s) {
  QString out;
  out.reserve(s.size());
  for (QChar c : s) {
    switch (c.unicode()) {
      case '&': out += QLatin1String("&amp;"); break;
      case '<': out += QLatin1String("&lt;"); break;
      case '>': out += QLatin1String("&gt;"); break;
      case '"': out += QLatin1String("&quot;"); break;
      default: out += c;
    }
  }
  return out;
}

QString elementText(const QDomNode& node) {
  QString text;
  QTextStream stream(&text);
  node.save(stream, -1);
  return text;
}

// One row of the field catalogue being built for a new instance. A field
// named by several documents keeps one row, with the type and definition of
// the last one read; a flag once set stays set.
struct CatalogueEntry {
  QString name;
  QString type;
  QString props;
  bool fromDoc = false;
  bool fromTrigger = false;
};

struct Catalogue {
  std::vector<CatalogueEntry> entries;
  QHash<QString, int> index;  // exact, case-sensitive names
};

// Loads the field children of one element (a document's `Fields` or the
// package's `TRIGGER_FIELDS`); nothing when the element is absent.
void XML_LoadFields(Catalogue& ACatalogue, const QDomElement& ANodeFields, bool AFromDoc, bool AFromTrigger) {
  if (ANodeFields.isNull()) return;
  for (QDomElement child = ANodeFields.firstChildElement(); !child.isNull(); child = child.nextSiblingElement()) {
    const QDomElement nameNode = child.firstChildElement(QStringLiteral("Name"));
    if (nameNode.isNull()) continue;
    const QString fieldName = nameNode.text();
    const QString fieldType = child.hasAttribute(QStringLiteral("Type")) ? child.attribute(QStringLiteral("Type"))
                                                                         : QString();
    auto it = ACatalogue.index.find(fieldName);
    int pos;
    if (it == ACatalogue.index.end()) {
      pos = static_cast<int>(ACatalogue.entries.size());
      ACatalogue.entries.push_back(CatalogueEntry{fieldName, QString(), QString(), false, false});
      ACatalogue.index.insert(fieldName, pos);
    } else {
      pos = it.value();
    }
    CatalogueEntry& e = ACatalogue.entries[static_cast<size_t>(pos)];
    if (AFromDoc) e.fromDoc = true;
    if (AFromTrigger) e.fromTrigger = true;
    e.type = fieldType;
    e.props = elementText(child);
  }
}

void XML_LoadDocFields(Catalogue& ACatalogue, const QDomElement& ANodeFields) {
  XML_LoadFields(ACatalogue, ANodeFields, true, false);
}

void XML_LoadTriggerFields(Catalogue& ACatalogue, const QDomElement& ANodeFields) {
  XML_LoadFields(ACatalogue, ANodeFields, false, true);
}

// Writes a work file that lives only while the form reads it: nothing is
// forced to the disk (the file is removed right after), and a name that
// reappeared since it was freed is not written through.
bool writeWorkFile(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  if (!f.open(QIODevice::WriteOnly | QIODevice::NewOnly)) return false;
  const bool ok = f.write(bytes) == bytes.size() && f.flush();
  f.close();
  if (!ok) QFile::remove(path);
  return ok;
}

// Thrown inside the walk's document step to end it as an error with a
// message that names the document.
struct StepFailure {
  QString message;
};

}  // namespace

QString BlobToString(const QByteArray& ABytes) { return Cp1252::toUnicode(ABytes); }

// ===================================================================== life

TVoPlayer::TVoPlayer(QObject* AOwner, Tdm* ADm) : QObject(AOwner), FDm(ADm ? ADm : ::dm) {
  if (!FDm) throw std::logic_error("TVoPlayer needs a data module");
  FGlobalRegistry = new TVarRegistry(this);
  FGlobalRegistry->SetMemTable(&FDm->mmGlobalVarReg);
  FLocalRegistry = new TVarRegistry(this);
  FLocalRegistry->SetMemTable(&FDm->mmLocalVarReg);
  FTriggerExpValidator = new TDocExpression(this, true);
  // The salt of the status hash. Databases in use were hashed with it, so
  // it cannot change; the hash only tells a status changed outside the
  // program, it protects nothing.
  FSalt = QStringLiteral("QZW_7481");
}

TVoPlayer::~TVoPlayer() {
  clearTriggerFieldDefs();
  delete FGlobalRegistry;
  delete FLocalRegistry;
  delete FTriggerExpValidator;
}

// ================================================================ helpers

void TVoPlayer::commitPending() {
  if (FDm->Transaction.InTransaction()) FDm->Transaction.CommitRetaining();
}

void TVoPlayer::commit() { FDm->Transaction.CommitRetaining(); }

bool TVoPlayer::databaseFileIsOurs() {
  const TDbFileIdentity& opened = FDm->OpenedFile;
  if (FLostFile.known && FLostFile.device == opened.device && FLostFile.inode == opened.inode &&
      FLostFile.creation == opened.creation)
    return false;  // already told
  const QString path = FDm->Database.isOpen() ? FDm->Database.path() : FDm->DatabaseFileName();
  TDbFileIdentity now;
  const DbFileState state = CheckDbFile(opened, path, &now);
  if (state == DbFileState::Same) {
    if (now.known) FDm->OpenedFile.nextTransaction = now.nextTransaction;
    return true;
  }
  FLostFile = opened;
  QString text = DbFileChangedMessage(path);
  if (state == DbFileState::Overwritten) {
    // Another database now lies in the file: no page of this session may
    // reach it, not even the undoing of the step.
    DetachOpenDbFile(opened);
    cancelRow(FDm->IBttInstanceIter);
    cancelRow(FDm->IBttProcInstance);
    text += QStringLiteral("\rIl file presente ora non è stato modificato.");
  } else {
    // The file the engine has open is no longer at the path: the step is
    // undone there, and what was committed before is copied out of it
    // before the program lets it go.
    rollbackStep();
    const QString copy = SalvageOpenDbFile(opened, path);
    if (!copy.isEmpty())
      text += QStringLiteral("\rI dati salvati finora sono stati copiati nel file %1.").arg(QDir::toNativeSeparators(copy));
  }
  warnDocument(text);
  return false;
}

bool TVoPlayer::commitStep() {
  if (!databaseFileIsOurs()) return false;
  commit();
  // The commit moved the file's transaction counter on: a copy of the file
  // taken before it now reads as older.
  databaseFileIsOurs();
  return true;
}

void TVoPlayer::rollback() {
  if (FDm->Transaction.InTransaction()) FDm->Transaction.RollbackRetaining();
}

int TVoPlayer::currentIterID() {
  db::DataSet& iter = FDm->IBttInstanceIter;
  if (!hasCurrentRow(iter)) return 0;
  return fieldInt(iter, "ITER_ID");
}

void TVoPlayer::warnDocument(const QString& AText) { FDm->ShowWarning(AText, kAttenzione); }

db::FbQuery& TVoPlayer::ownQuery(std::unique_ptr<db::FbQuery>& AQuery, const QString& ASql) {
  if (!AQuery || AQuery->database() != &FDm->Database) {
    AQuery = std::make_unique<db::FbQuery>(FDm->Database);
    AQuery->setSql(ASql);
  }
  AQuery->close();
  return *AQuery;
}

QString TVoPlayer::EncodeMD5(const QString& value, int pid) const {
  // One byte per character, every character above 127 taken as "?".
  const QString text = QString::number(pid) + value.trimmed() + FSalt;
  QByteArray bytes;
  bytes.reserve(text.size());
  for (QChar c : text) bytes.append(c.unicode() > 127 ? '?' : static_cast<char>(c.unicode()));
  return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex().toUpper());
}

// ========================================================== production hooks

bool TVoPlayer::IterRTFFreeze() { return OnIterRTFFreeze ? OnIterRTFFreeze(*this) : false; }

void TVoPlayer::IterRTFPreview() {
  if (OnIterRTFPreview) OnIterRTFPreview(*this);
}

bool TVoPlayer::IterRTFSysEditor() { return OnIterRTFSysEditor ? OnIterRTFSysEditor(*this) : false; }

// ================================================================ instances

int TVoPlayer::InstanceCreate(int ALProdID, int ALProdVerID, const QString& ATransNo,
                              const QString& XMLTriggerFileds, const QString& ASubject) {
  FProcID = ALProdID;
  FProcVerID = ALProdVerID;
  FTransNo = ATransNo;
  db::DbDataSet& inst = FDm->IBttProcInstance;
  QStringList unreadable;
  try {
    commitPending();
    if (!inst.isActive()) inst.open();
    inst.append();
    setInt(inst, "PROC_ID", ALProdID);
    setInt(inst, "PROC_VER_ID", ALProdVerID);
    setText(inst, "W_TRANSACTION_NUM", ATransNo);
    setText(inst, "W_TRIGGER_FIELDS", XMLTriggerFileds);
    const TDateTime now = Now();
    inst.field(QStringLiteral("DATA_CREAZIONE"))->setAsDateTime(now);
    inst.field(QStringLiteral("DATA_UMODIFICA"))->setAsDateTime(now);
    setInt(inst, "ITER_ID", 0);
    setText(inst, "STATO", QStringLiteral("B"));
    setText(inst, "W_USER_NAME", AppSettings.User.Username);
    setText(inst, "OGGETTO", ASubject.isEmpty() ? QStringLiteral("Nuova istanza...") : ASubject);
    inst.post();
    FInstanceID = fieldInt(inst, "ISTANZA_ID");
    instanceCreateFields(unreadable);
    FCorruptedData = false;
    commit();
  } catch (const std::exception&) {
    cancelRow(inst);
    try {
      rollback();
      inst.refresh();
    } catch (const std::exception&) {
    }
    FInstanceID = 0;
    return 0;
  }
  if (!unreadable.isEmpty()) {
    QStringList quoted;
    for (const QString& t : unreadable) quoted << u'"' + t + u'"';
    warnDocument((unreadable.size() == 1 ? QStringLiteral("Impossibile leggere la definizione del documento %1.")
                                         : QStringLiteral("Impossibile leggere la definizione dei documenti %1."))
                     .arg(quoted.join(QStringLiteral(", "))) +
                 QStringLiteral("\rI suoi campi non sono stati registrati nell'istanza."));
  }
  return FInstanceID;
}

// The field catalogue of the instance just created: the fields of every
// node's document definition, then the trigger fields of the package. A
// definition that cannot be read adds nothing and is reported by its
// title; every other node is still read. Database errors propagate.
void TVoPlayer::instanceCreateFields(QStringList& AUnreadable) {
  Catalogue catalogue;
  db::FbQuery& q = FDm->IBQ1;
  q.close();
  q.setSql(QStringLiteral("SELECT NODO_ID, W_TITOLO, W_XDOC FROM NODI WHERE PROC_ID=:PROC_ID AND "
                          "PROC_VER_ID=:PROC_VER_ID AND W_TRANSACTION_NUM=:W_TRANSACTION_NUM ORDER BY NODO_ID"));
  q.setInt(QStringLiteral("PROC_ID"), FProcID);
  q.setInt(QStringLiteral("PROC_VER_ID"), FProcVerID);
  q.setText(QStringLiteral("W_TRANSACTION_NUM"), FTransNo);
  q.open();
  while (!q.eof()) {
    const QByteArray xdoc = q.asBytes(QStringLiteral("W_XDOC"));
    const QString title = q.asString(QStringLiteral("W_TITOLO"));
    if (!xdoc.isEmpty()) {  // a node without a document has no fields
      QDomDocument doc;
      const QDomElement root = ParseXmlBytes(xdoc, doc) ? doc.documentElement() : QDomElement();
      if (root.isNull() || root.tagName() != QLatin1String("Doc"))
        AUnreadable << title;
      else
        XML_LoadDocFields(catalogue, root.firstChildElement(QStringLiteral("Fields")));
    }
    q.next();
  }
  q.close();

  const QString triggerXml = fieldText(FDm->IBttProcInstance, "W_TRIGGER_FIELDS");
  if (!triggerXml.trimmed().isEmpty()) {
    QDomDocument doc;
    QString error;
    if (!ParseXmlText(triggerXml, doc, &error)) throw std::runtime_error(error.toStdString());
    const QDomElement root = doc.documentElement();
    if (root.tagName() == QLatin1String("TRIGGER_FIELDS")) XML_LoadTriggerFields(catalogue, root);
  }

  // One prepared insert for every row: a catalogue holds thousands of
  // fields, and a dataset's post (key drawn apart, row read back) costs
  // three statements each. The texts are cut to their columns, as the
  // dataset cuts them.
  db::FbQuery ins(FDm->Database);
  ins.setSql(QStringLiteral("INSERT INTO FIELDS_IST (FIELDS_IST_ID, ISTANZA_ID, FIELD_NAME, FIELD_TYPE, FIELD_PROPS, "
                            "FROM_DOC, FROM_TRIGGER) VALUES (GEN_ID(GEN_FIELDS_IST_ID, 1), :ISTANZA_ID, :FIELD_NAME, "
                            ":FIELD_TYPE, :FIELD_PROPS, :FROM_DOC, :FROM_TRIGGER)"));
  const int total = static_cast<int>(catalogue.entries.size());
  // Progress only where the wait is felt.
  const bool showProgress = total >= kCatalogueProgressFrom && OnProgressStart;
  struct ProgressEnd {
    const TVoPlayer* player;
    bool on;
    ~ProgressEnd() {
      if (on && player->OnProgressEnd) player->OnProgressEnd();
    }
  } progressEnd{this, showProgress};
  if (showProgress) OnProgressStart(QStringLiteral("Creazione dell'istanza: registrazione dei campi..."));
  int done = 0;
  for (const CatalogueEntry& e : catalogue.entries) {
    ins.setInt(QStringLiteral("ISTANZA_ID"), FInstanceID);
    ins.setText(QStringLiteral("FIELD_NAME"), e.name.left(kFieldNameColumn));
    ins.setText(QStringLiteral("FIELD_TYPE"), e.type.left(kFieldTypeColumn));
    ins.setText(QStringLiteral("FIELD_PROPS"), e.props);
    ins.setText(QStringLiteral("FROM_DOC"), e.fromDoc ? QStringLiteral("S") : QStringLiteral("N"));
    ins.setText(QStringLiteral("FROM_TRIGGER"), e.fromTrigger ? QStringLiteral("S") : QStringLiteral("N"));
    ins.execute();
    ++done;
    if (showProgress && (done % kCatalogueProgressEvery == 0 || done == total) && OnProgressStep)
      OnProgressStep(done, total);
  }
  ins.close();
  FDm->IBttIstanceFields.close();
}

bool TVoPlayer::InstanceDelete() {
  db::DbDataSet& inst = FDm->IBttProcInstance;
  if (!hasCurrentRow(inst) || inst.state() == db::DataSetState::Insert) return false;
  const QString subject = fieldText(inst, "OGGETTO");
  if (!FDm->ShowMessageWarnYesNo(QStringLiteral("Eliminare irreversibilmente l'istanza \r\"%1\"?").arg(subject),
                                 kAttenzione))
    return false;
  const QString failed = QStringLiteral("Errore durante l'eliminazione dell'istanza.");
  QString message = failed;
  try {
    inst.checkBrowseMode();
    commitPending();
    const int id = fieldInt(inst, "ISTANZA_ID");
    if (FDm->DeleteIterIst(id) && FDm->DeleteIter(id) && FDm->DeleteFieldsIst(id)) {
      inst.deleteRecord();
      commit();
      if (id == FInstanceID) FInstanceID = 0;
      return true;
    }
  } catch (const std::exception& e) {
    message = FDm->FailureText(failed, e);
  }
  try {
    rollback();
    inst.refresh();
  } catch (const std::exception&) {
  }
  FDm->ShowWarning(message, kAttenzione);
  return false;
}

bool TVoPlayer::InstanceInitialize(bool RefreshIterTable) {
  clearTriggerFieldDefs();
  FActiveNode = 0;
  FActiveIter = 0;
  FIterCompleted = false;
  FLocalRegistryRead = true;
  FUnreadDocument.clear();
  // A walk takes its keys from the generator of the database open now.
  FIterKeyNext = 0;
  FIterKeyLast = -1;
  db::DbDataSet& inst = FDm->IBttProcInstance;
  db::DbDataSet& iter = FDm->IBttInstanceIter;
  if (!hasCurrentRow(inst)) return false;
  try {
    if (RefreshIterTable) {
      iter.close();
      iter.open();
      FActiveIter = fieldInt(inst, "ITER_ID");
    } else if (hasCurrentRow(iter)) {
      FActiveNode = fieldInt(iter, "NODO_ID");
      FActiveIter = fieldInt(iter, "ITER_ID");
    }
    FInstanceID = fieldInt(inst, "ISTANZA_ID");
    FProcID = fieldInt(inst, "PROC_ID");
    FProcVerID = fieldInt(inst, "PROC_VER_ID");
    FTransNo = fieldText(inst, "W_TRANSACTION_NUM");
    // Values that cannot be read would be written over, empty, by the next
    // step: such an instance is not worked on.
    bool found = loadGlobalValues(fieldText(inst, "VR_DATA"), FInstanceID, fieldInt(inst, "ITER_ID"));
    if (RefreshIterTable) {
      bool located = FActiveIter <= 0 || (iter.isActive() && IterLocate(FActiveIter) == FActiveIter);
      if (located && hasCurrentRow(iter)) {
        // A walk records the instance's active iteration when it ends: the
        // steps kept by one that could not (the program was stopped) are
        // the iterations after the recorded one, the last being the active
        // one.
        iter.last();
        FActiveIter = std::max(FActiveIter, fieldInt(iter, "ITER_ID"));
        located = IterLocate(FActiveIter) == FActiveIter;
      }
      if (!located) {
        found = false;
      } else if (FActiveIter > 0) {
        FActiveNode = fieldInt(iter, "NODO_ID");
        if (!loadLocalValues(fieldText(iter, "VR_DATA"))) found = false;
      }
    } else if (hasCurrentRow(iter)) {
      if (!loadLocalValues(fieldText(iter, "VR_DATA"))) found = false;
    }
    if (!found && hasCurrentRow(iter) && !FLocalRegistryRead) FUnreadDocument = fieldText(iter, "TITOLO");
    LoadTriggerFieldDefsFromXML(fieldText(inst, "W_TRIGGER_FIELDS"));
    FCorruptedData = !found;
  } catch (const std::exception&) {
    return false;
  }
  return true;
}

bool TVoPlayer::InstanceFinalize(bool /*RefreshIterTable*/) {
  db::DbDataSet& inst = FDm->IBttProcInstance;
  commitPending();
  // Made straight into the stored bytes: the registry of an import may hold
  // values of tens of megabytes.
  QByteArray xml;
  FGlobalRegistry->SaveToXML(xml);
  editRow(inst);
  inst.field(QStringLiteral("VR_DATA"))->setAsBytes(xml);
  xml = QByteArray();
  inst.post();
  // The values that steps left with their iterations are in the registry
  // just written: left there, they would be read again over it.
  clearStepValues();
  commit();
  return true;
}

bool TVoPlayer::InstanceIsFinished() {
  db::DbDataSet& inst = FDm->IBttProcInstance;
  if (!hasCurrentRow(inst)) return false;
  const QString stato = fieldText(inst, "STATO").trimmed();
  return stato == QLatin1String("C") || stato == QLatin1String("F");
}

bool TVoPlayer::InstanceIsComplete(int AInstanceID) {
  try {
    db::FbQuery& q = FDm->IBQ1;
    q.close();
    q.setSql(QStringLiteral("SELECT Count(*) as cnt FROM ITER WHERE STATUS<>'C' AND ISTANZA_ID=:istanza_id"));
    q.setInt(QStringLiteral("istanza_id"), AInstanceID);
    q.open();
    const bool complete = q.asInteger(QStringLiteral("cnt")) == 0;
    q.close();
    return complete;
  } catch (const std::exception&) {
    return false;
  }
}

bool TVoPlayer::InstanceSetStatus(const QString& AStatus) {
  db::DbDataSet& inst = FDm->IBttProcInstance;
  editRow(inst);
  setText(inst, "STATO", AStatus);
  inst.post();
  return true;
}

bool TVoPlayer::InstanceSetStatusBozza() { return InstanceSetStatus(QStringLiteral("B")); }
bool TVoPlayer::InstanceSetStatusCompletato() { return InstanceSetStatus(QStringLiteral("C")); }
bool TVoPlayer::InstanceSetStatusFreezen() { return InstanceSetStatus(QStringLiteral("F")); }

bool TVoPlayer::InstanceUpdateFreezeState() {
  db::DbDataSet& inst = FDm->IBttProcInstance;
  if (!hasCurrentRow(inst) || fieldText(inst, "STATO").trimmed() != QLatin1String("C")) return false;
  db::FbQuery& q = FDm->IBQ2;
  try {
    q.close();
    q.setSql(QStringLiteral("SELECT COUNT(STATUS) FROM ITER WHERE ISTANZA_ID=:id and ((STATUS is null) or "
                            "(STATUS<>:st))"));
    q.setInt(QStringLiteral("id"), fieldInt(inst, "ISTANZA_ID"));
    q.setText(QStringLiteral("st"), QStringLiteral("F"));
    q.open();
    const bool allFrozen = !q.eof() && q.value(0).i == 0;
    q.close();
    if (allFrozen) InstanceSetStatusFreezen();
  } catch (const std::exception&) {
    q.close();
  }
  return false;
}

bool TVoPlayer::InstanceRollBack(int& stCode) {
  stCode = 0;
  FRollBackFailure = nullptr;
  if (!InstanceInitialize(true) || FCorruptedData || FActiveIter < 1) return false;
  db::DbDataSet& inst = FDm->IBttProcInstance;
  db::DbDataSet& iter = FDm->IBttInstanceIter;
  bool ok = false;
  try {
    commitPending();
    if (!FDm->DeleteIterDetails(FActiveIter) || !FDm->DeleteIterRecord(FActiveIter)) {
      FRollBackFailure = FDm->LastScratchError();
    } else {
      // The values the undone document set stay, owned by nobody.
      FGlobalRegistry->ReplaceOwner(FActiveIter, 0);
      IterSetGlobal();
      const int last = FDm->GetLastIter(FInstanceID);
      IterSetActiveIter(last);
      if (last > 0)
        ok = IterLocate(last) == last;
      else
        ok = IterClearGlobal();
    }
    if (ok) commit();
  } catch (const std::exception&) {
    FRollBackFailure = std::current_exception();
    ok = false;
  }
  if (!ok) {
    cancelRow(inst);
    try {
      rollback();
      inst.refresh();
    } catch (const std::exception&) {
    }
  }
  try {
    iter.close();
    iter.open();
    iter.last();
  } catch (const std::exception&) {
  }
  return ok;
}

bool TVoPlayer::InstanceRollBackEnabled() {
  db::DbDataSet& iter = FDm->IBttInstanceIter;
  if (!hasCurrentRow(iter)) return false;
  iter.last();
  return IterGetStatus() != dsFreeze;
}

// =============================================================== iterations

// Every number the generator hands out is a write of its page through to
// the disk with the step's commit: the walk takes the keys of its
// iterations a block at a time. The generator stays where every key comes
// from, so nothing else that takes one can meet them; the keys of a block a
// walk leaves unused are not taken again, like those of a step undone.
int TVoPlayer::nextIterKey() {
  constexpr int kBlock = 16;
  if (FIterKeyNext <= 0 || FIterKeyNext > FIterKeyLast) {
    const QString generator = FDm->IBttInstanceIter.generator();
    if (generator.isEmpty()) return 0;
    db::FbQuery& q = ownQuery(FIterKeyQuery, QStringLiteral("SELECT GEN_ID(%1, %2) AS LAST_KEY FROM RDB$DATABASE")
                                                 .arg(generator)
                                                 .arg(kBlock));
    q.open();
    const long long last = q.asInt64(QStringLiteral("LAST_KEY"));
    q.close();
    FIterKeyNext = last - kBlock + 1;
    FIterKeyLast = last;
  }
  if (FIterKeyNext <= 0 || FIterKeyNext > std::numeric_limits<int>::max()) return 0;
  return static_cast<int>(FIterKeyNext++);
}

int TVoPlayer::IterAppend(int ANodeID, const QString& ATitle) {
  db::DbDataSet& iter = FDm->IBttInstanceIter;
  try {
    // Read before the row is appended: the query shares the transaction.
    const int ord = IterGetOrd();
    if (ord <= 0) throw std::runtime_error("no ORD");
    const int key = nextIterKey();
    if (key > 0) {
      // The row takes the key of the block, not one more from the generator.
      struct KeyFromBlock {
        db::DbDataSet& ds;
        const QString generator;
        explicit KeyFromBlock(db::DbDataSet& d) : ds(d), generator(d.generator()) { ds.setGenerator(QString()); }
        ~KeyFromBlock() { ds.setGenerator(generator); }
      } fromBlock(iter);
      iter.append();
      setInt(iter, "ITER_ID", key);
    } else {
      iter.append();
    }
    setInt(iter, "ISTANZA_ID", FInstanceID);
    setText(iter, "STATUS", QStringLiteral("B"));
    setInt(iter, "NODO_ID", ANodeID);
    setInt(iter, "ORD", ord);
    setText(iter, "TITOLO", ATitle);
    // The key comes from the generator when the row is appended, so the
    // hash goes in with the row itself.
    const int id = fieldInt(iter, "ITER_ID");
    if (id <= 0) throw std::runtime_error("no ITER_ID");
    setText(iter, "STATUS_HASH", EncodeMD5(fieldText(iter, "STATUS"), id));
    iter.post();
    return fieldInt(iter, "ITER_ID");
  } catch (const std::exception&) {
    cancelRow(iter);
    return -1;
  }
}

int TVoPlayer::IterGetOrd() {
  try {
    db::FbQuery& q =
        ownQuery(FOrdQuery, QStringLiteral("SELECT MAX(ORD) as ord_max FROM ITER WHERE ISTANZA_ID=:istanza_id"));
    q.setInt(QStringLiteral("istanza_id"), FInstanceID);
    q.open();
    const int maxOrd = q.isNull(QStringLiteral("ord_max")) ? 0 : q.asInteger(QStringLiteral("ord_max"));
    q.close();
    return maxOrd + 1;
  } catch (const std::exception&) {
    return 0;
  }
}

int TVoPlayer::IterLocate(int AIterID) {
  db::DbDataSet& iter = FDm->IBttInstanceIter;
  if (!iter.isActive()) return 0;
  return iter.locate(QStringLiteral("ITER_ID"), db::FbValue::int32(AIterID)) ? AIterID : 0;
}

bool TVoPlayer::IterIsEmpty() { return !hasCurrentRow(FDm->IBttInstanceIter); }

TDocStatus TVoPlayer::IterGetStatus() {
  db::DbDataSet& iter = FDm->IBttInstanceIter;
  if (!hasCurrentRow(iter)) return dsFreeze;
  QString status = fieldText(iter, "STATUS").trimmed();
  if (EncodeMD5(status, fieldInt(iter, "ITER_ID")) != fieldText(iter, "STATUS_HASH").trimmed())
    status = QStringLiteral("F");
  if (status == QLatin1String("C")) return dsComplete;
  if (status == QLatin1String("B")) return dsDraft;
  return dsFreeze;
}

bool TVoPlayer::IterSetStatus(TDocStatus AStatus) {
  db::DbDataSet& iter = FDm->IBttInstanceIter;
  editRow(iter);
  const QString letter = AStatus == dsComplete ? QStringLiteral("C")
                         : AStatus == dsDraft  ? QStringLiteral("B")
                                               : QStringLiteral("F");
  setText(iter, "STATUS", letter);
  setText(iter, "STATUS_HASH", EncodeMD5(letter, fieldInt(iter, "ITER_ID")));
  iter.post();
  return true;
}

bool TVoPlayer::IterSetActiveIter(int Id) {
  db::DbDataSet& inst = FDm->IBttProcInstance;
  editRow(inst);
  setInt(inst, "ITER_ID", Id);
  inst.post();
  return true;
}

// The instance-wide registry is written into the instance the same way
// whether a step keeps it or the registry is saved on its own.
bool TVoPlayer::IterSetGlobal() { return SaveGlobalRegistryData(); }

bool TVoPlayer::IterClearGlobal() {
  db::DbDataSet& inst = FDm->IBttProcInstance;
  editRow(inst);
  setText(inst, "VR_DATA", QString());
  inst.post();
  clearStepValues();
  return true;
}

bool TVoPlayer::IterSetLocal() {
  db::DbDataSet& iter = FDm->IBttInstanceIter;
  QString xml;
  FLocalRegistry->SaveToXML(xml);
  editRow(iter);
  setText(iter, "VR_DATA", withCarriedValues(xml));
  iter.post();
  return true;
}

bool TVoPlayer::SaveGlobalRegistryData() {
  db::DbDataSet& inst = FDm->IBttProcInstance;
  QString xml;
  FGlobalRegistry->SaveToXML(xml);
  editRow(inst);
  setText(inst, "VR_DATA", xml);
  inst.post();
  clearStepValues();
  return true;
}

bool TVoPlayer::LoadGlobalRegistryData() {
  db::DbDataSet& inst = FDm->IBttProcInstance;
  if (hasCurrentRow(inst))
    loadGlobalValues(fieldText(inst, "VR_DATA"), fieldInt(inst, "ISTANZA_ID"), fieldInt(inst, "ITER_ID"));
  else
    loadGlobalValues(QString(), 0, 0);
  return true;
}

bool TVoPlayer::loadLocalValues(const QString& AIterXml) {
  // Values that cannot be read would be written over, empty, by the next
  // save of the document, and the walk would choose its next document
  // without them.
  FLocalRegistryRead = FLocalRegistry->LoadFromXML(AIterXml) || AIterXml.trimmed().isEmpty();
  return FLocalRegistryRead;
}

bool TVoPlayer::loadGlobalValues(const QString& AInstanceXml, int AInstanceID, int ARecordedIter) {
  forgetStepValues();
  bool ok = FGlobalRegistry->LoadFromXML(AInstanceXml) || AInstanceXml.trimmed().isEmpty();
  if (AInstanceID <= 0) return ok;
  // The steps kept since the registry was last written whole, in the order
  // they were kept: a walk appends iterations in ITER_ID order, and a draft
  // kept again carries the values of all its steps. Values left with an
  // iteration before the recorded one are outdated (see StepValues.h).
  // Each of these iterations is looked at, not only those that carry the
  // values' mark: one whose mark was damaged may hold values, and makes the
  // instance damaged instead of being passed over.
  db::FbQuery& q = ownQuery(FStepValuesQuery,
                            QStringLiteral("SELECT ITER_ID, VR_DATA FROM ITER WHERE ISTANZA_ID=:istanza_id AND "
                                           "ITER_ID>=:recorded ORDER BY ITER_ID"));
  q.setInt(QStringLiteral("istanza_id"), AInstanceID);
  q.setInt(QStringLiteral("recorded"), std::max(ARecordedIter, 0));
  q.open();
  while (!q.eof()) {
    QString lines;
    if (!ReadStepValueLines(q.asString(QStringLiteral("VR_DATA")), lines)) ok = false;
    if (!lines.isEmpty()) {
      if (!FGlobalRegistry->AddFromXML(QStringLiteral("<Registry>") + lines + QStringLiteral("</Registry>")))
        ok = false;
      FStepValuesIters << q.asInteger(QStringLiteral("ITER_ID"));
    }
    q.next();
  }
  q.close();
  return ok;
}

bool TVoPlayer::takeStepChanges(int AIterID) {
  if (AIterID != FStepValuesIter) {
    FStepValuesIter = AIterID;
    FStepValuesNames.clear();
  }
  FStepValuesNames.unite(FGlobalChanged);
  FGlobalChanged.clear();
  return !FStepValuesNames.isEmpty();
}

QString TVoPlayer::withStepValues(int AIterID, const QString& AIterXml) {
  if (!takeStepChanges(AIterID)) return AIterXml;
  return WithStepValues(AIterXml, FGlobalRegistry->FieldLinesToXML(FStepValuesNames));
}

void TVoPlayer::storeStepValues(int AIterID) {
  if (!takeStepChanges(AIterID)) return;
  db::DbDataSet& iter = FDm->IBttInstanceIter;
  if (!hasCurrentRow(iter) || fieldInt(iter, "ITER_ID") != AIterID) {
    if (IterLocate(AIterID) != AIterID) throw std::runtime_error("the step's iteration is gone");
  }
  if (!FStepValuesIters.contains(AIterID)) FStepValuesIters << AIterID;
  // The form's save wrote them already, with the document's own values: a
  // further version of the row (and of its registry) is written only when
  // something changed since.
  const QString stored = fieldText(iter, "VR_DATA");
  const QString xml = withStepValues(AIterID, stored);
  if (xml == stored) return;
  editRow(iter);
  setText(iter, "VR_DATA", xml);
  iter.post();
}

QString TVoPlayer::withCarriedValues(const QString& ALocalXml) {
  // Only what the database still holds for the instance is carried on: the
  // row read earlier may show values that the instance has taken since.
  const int id = currentIterID();
  if (!FStepValuesIters.contains(id)) return ALocalXml;
  return WithStepValues(ALocalXml, StepValueLines(fieldText(FDm->IBttInstanceIter, "VR_DATA")));
}

void TVoPlayer::clearStepValues() {
  if (!FStepValuesIters.isEmpty()) {
    db::FbQuery& q = FDm->IBQ2;
    for (int id : std::as_const(FStepValuesIters)) {
      q.close();
      q.setSql(QStringLiteral("SELECT VR_DATA FROM ITER WHERE ITER_ID=:iter_id"));
      q.setInt(QStringLiteral("iter_id"), id);
      q.open();
      const bool found = !q.eof();
      const QString stored = found ? q.asString(QStringLiteral("VR_DATA")) : QString();
      q.close();
      if (!found || !stored.contains(StepValuesMark())) continue;
      q.setSql(QStringLiteral("UPDATE ITER SET VR_DATA=:vr_data WHERE ITER_ID=:iter_id"));
      q.setText(QStringLiteral("vr_data"), WithoutStepValues(stored));
      q.setInt(QStringLiteral("iter_id"), id);
      q.execute();
      q.close();
    }
  }
  forgetStepValues();
}

void TVoPlayer::forgetStepValues() {
  FStepValuesIters.clear();
  FStepValuesIter = 0;
  FStepValuesNames.clear();
  FGlobalChanged.clear();
}

// ================================================== trigger-field definitions

void TVoPlayer::clearTriggerFieldDefs() {
  FTriggerFieldDefIndex.clear();
  FTriggerFieldDefList.clear();
}

void TVoPlayer::LoadTriggerFieldDefsFromXML(const QString& AXML) {
  if (AXML.isEmpty()) return;
  db::DbDataSet& fields = FDm->IBttIstanceFields;
  fields.close();
  fields.open();
  for (fields.first(); !fields.eof(); fields.next()) {
    // Read in one pass, without a tree: a definition may hold very many
    // choices or columns.
    auto def = std::make_unique<TDocField>(nullptr, QString(fkDocField), QString(), QString());
    QString element;
    if (!def->LoadFromXML(fieldText(fields, "FIELD_PROPS"), nullptr, &element)) continue;
    if (element != QLatin1String("Field") && element != QLatin1String("FIELD")) continue;
    AddTriggerFieldDef(def.release());
  }
}

void TVoPlayer::AddTriggerFieldDef(TDocField* ADocField) {
  std::unique_ptr<TDocField> def(ADocField);
  if (!def) return;
  const QString key = def->FieldName().toUpper();
  if (FTriggerFieldDefIndex.contains(key)) return;  // the first definition of a name wins
  FTriggerFieldDefIndex.insert(key, def.get());
  FTriggerFieldDefList.push_back(std::move(def));
}

TDocField* TVoPlayer::FindTriggerFieldDef(const QString& AFieldName) const {
  return FTriggerFieldDefIndex.value(AFieldName.toUpper(), nullptr);
}

// ==================================================================== walk

void TVoPlayer::UndoPendingWork() { rollbackStep(); }

void TVoPlayer::rollbackStep() {
  db::DbDataSet& inst = FDm->IBttProcInstance;
  db::DbDataSet& iter = FDm->IBttInstanceIter;
  cancelRow(iter);
  cancelRow(inst);
  try {
    rollback();
  } catch (const std::exception&) {
  }
  try {
    inst.refresh();
  } catch (const std::exception&) {
  }
  try {
    iter.close();
    iter.open();
    // What the registries hold in memory follows the stored rows again.
    LoadGlobalRegistryData();
  } catch (const std::exception&) {
  }
}

void TVoPlayer::InstancePlay() {
  FPlayStepCount = 0;
  FPlayQueryCount = 0;
  // A frozen instance is final: a walk would find no further document and
  // mark it completed again, while its documents stay frozen.
  if (hasCurrentRow(FDm->IBttProcInstance) &&
      fieldText(FDm->IBttProcInstance, "STATO").trimmed() == QLatin1String("F"))
    return;
  if (!InstanceInitialize(true)) return;
  if (FCorruptedData) {
    // The instance reads as damaged; a walk stopped on the document whose
    // own values do not read says which.
    if (!FUnreadDocument.isEmpty()) warnDocument(UnreadDocumentText(FUnreadDocument));
    return;
  }
  if (!databaseFileIsOurs()) return;
  FKeptIter = FActiveIter;
  // Values that an interrupted walk left with its iterations go into the
  // instance first (the first step may write its iteration again), with
  // the active iteration it could not record.
  if (!FStepValuesIters.isEmpty() || recordedActiveIter() != FKeptIter) {
    try {
      commitPending();
      recordWalk(false);
      if (!commitStep()) return;
    } catch (const std::exception& e) {
      rollbackStep();
      warnDocument(FDm->FailureText(kStepNotSaved, e));
      return;
    }
  }
  // The walk is marked underway until it ends, so that opening the
  // database looks at this instance should the program stop before. A mark
  // that cannot be stored leaves the walk as it was: the player reads what
  // an interrupted walk left wherever it lies.
  FWalkMarked = false;
  try {
    commitPending();
    MarkWalkUnderway(FDm->Database, FInstanceID);
    commit();
    FWalkMarked = true;
  } catch (const std::exception&) {
    try {
      rollback();
    } catch (const std::exception&) {
    }
  }
  // However the walk ends, the instance records its active iteration and
  // the whole registry of the kept steps.
  struct WalkEnd {
    TVoPlayer* player;
    bool fileLost = false;
    ~WalkEnd() {
      if (!fileLost) player->finishWalk();
    }
  } walkEnd{this};
  // The steps of the walk keep the instance values they change with their
  // iterations.
  struct Walking {
    bool& flag;
    explicit Walking(bool& f) : flag(f) { flag = true; }
    ~Walking() { flag = false; }
  } walking{FWalking};
  FIterCompleted = false;
  bool stop = false;
  while (!FIterCompleted && !stop) {
    bool rollingBack = false;
    try {
      commitPending();
      int node = 0;
      int iterId = 0;
      const TDocStatus status = IterGetStatus();
      if (IterIsEmpty() || status == dsComplete || status == dsFreeze) {
        QString title;
        node = NodeSelect(FActiveNode, title);
        if (node > 0) {
          iterId = IterAppend(node, title);
          ++FPlayStepCount;
          if (iterId <= 0)
            warnDocument(QStringLiteral("Impossibile aggiungere il documento \"%1\" all'istanza.").arg(title));
        } else if (node <= -100) {
          QString text = QStringLiteral("Errore!");
          if (!FSelectErrorDetail.isEmpty()) text += u'\r' + FSelectErrorDetail;
          FDm->ShowWarning(text, kAttenzione);
          return;
        } else if (node < 0) {
          return;
        } else {
          // Every document of the walk is kept by now: a failure here loses
          // only the mark of completion, which the next walk sets again as
          // soon as it finds no further document.
          try {
            InstanceSetStatusCompletato();
            // The registry keeps its content once written: no reading back.
            recordWalk(true);
            clearWalkMark();
            if (!commitStep()) {
              walkEnd.fileLost = true;
              return;
            }
          } catch (const std::exception& e) {
            rollbackStep();
            warnDocument(FDm->FailureText(kCompletionNotSaved, e));
            return;
          }
          FWalkMarked = false;
          if (OnPlayFinished) OnPlayFinished(this);
          return;
        }
      } else {
        // A draft document is being resumed.
        node = FActiveNode;
        iterId = FActiveIter;
      }

      if (node <= 0) {
        FIterCompleted = true;
      } else if (iterId <= 0) {
        stop = true;
        rollingBack = true;
      } else {
        // The instance row is not written at each step: the walk records
        // the active iteration when it ends, and until then it is the last
        // iteration kept (see InstanceInitialize).
        FActiveNode = node;
        FActiveIter = iterId;
        switch (IterEdit()) {
          case iaNext: break;
          case iaClose: stop = true; break;
          case iaCancel:
          case iaError:
            stop = true;
            rollingBack = true;
            break;
        }
      }
      if (!rollingBack) {
        // The step's own values go with its iteration.
        if (iterId > 0)
          storeStepValues(iterId);
        else
          recordWalk(true);
        if (FDm->IBttProcInstance.isEditing()) FDm->IBttProcInstance.post();
        if (!commitStep()) {
          walkEnd.fileLost = true;
          return;
        }
        if (iterId > 0) FKeptIter = iterId;
      }
    } catch (const std::exception& e) {
      // A step whose data could not be stored is undone and said so.
      warnDocument(FDm->FailureText(kStepNotSaved, e));
      stop = true;
      rollingBack = true;
    }
    if (rollingBack) {
      if (!databaseFileIsOurs()) {
        walkEnd.fileLost = true;
        return;
      }
      rollbackStep();
    }
  }
}

int TVoPlayer::recordedActiveIter() {
  db::DbDataSet& inst = FDm->IBttProcInstance;
  return hasCurrentRow(inst) ? fieldInt(inst, "ITER_ID") : 0;
}

void TVoPlayer::recordWalk(bool AWithRegistry) {
  db::DbDataSet& inst = FDm->IBttProcInstance;
  if (recordedActiveIter() != FKeptIter) {
    editRow(inst);
    setInt(inst, "ITER_ID", FKeptIter);
  }
  // The row is written once, with the registry when it is saved.
  if (AWithRegistry || !FStepValuesIters.isEmpty())
    SaveGlobalRegistryData();
  else if (inst.isEditing())
    inst.post();
}

void TVoPlayer::clearWalkMark() {
  if (FWalkMarked) ClearWalkUnderway(FDm->Database, FInstanceID);
}

void TVoPlayer::finishWalk() {
  const bool record = !FStepValuesIters.isEmpty() || recordedActiveIter() != FKeptIter;
  if (!record && !FWalkMarked) return;
  try {
    if (!databaseFileIsOurs()) return;
    if (record) recordWalk(false);
    clearWalkMark();
    commit();
    FWalkMarked = false;
  } catch (const std::exception&) {
    // Nothing is lost: the kept steps' values stay with their iterations,
    // and the last of them reads as the active one, where the next load
    // finds them.
    rollbackStep();
  }
}

void TVoPlayer::InstanceEditNode() {
  if (!InstanceInitialize(false)) return;
  const TIterAction action = IterEdit();
  if (action != iaNext && action != iaClose) return;
  try {
    InstanceFinalize(false);
  } catch (const std::exception& e) {
    rollbackStep();
    warnDocument(FDm->FailureText(kStepNotSaved, e));
  }
}

int TVoPlayer::NodeSelect(int AParentID, QString& NodeTitle) {
  NodeTitle.clear();
  FSelectErrorDetail.clear();
  struct Child {
    int id;
    QString title, trigger, skip;
  };
  try {
    std::vector<Child> children;
    db::FbQuery& q = ownQuery(FChildrenQuery, kChildrenSql);
    q.setInt(QStringLiteral("PARENT_ID"), AParentID);
    q.setInt(QStringLiteral("PROC_ID"), FProcID);
    q.setInt(QStringLiteral("PROC_VER_ID"), FProcVerID);
    q.setText(QStringLiteral("W_TRANSACTION_NUM"), FTransNo);
    q.open();
    while (!q.eof()) {
      children.push_back(Child{q.asInteger(QStringLiteral("NODO_ID")), q.asString(QStringLiteral("W_TITOLO")),
                               q.asString(QStringLiteral("W_TRIGGER")), q.asString(QStringLiteral("W_SKIP"))});
      q.next();
    }
    // Done with before any form or recursion.
    q.close();
    if (children.empty()) {
      FIterCompleted = true;
      return 0;
    }

    FFieldOfExpList.clear();
    for (const Child& c : children) {
      doEnumTriggerFieldDefs(c.trigger);
      doEnumTriggerFieldDefs(c.skip);
    }
    if (!FFieldOfExpList.isEmpty()) {
      ++FPlayQueryCount;
      if (QForm(QStringLiteral("Per proseguire con la procedura guidata, è necessario compilare i seguenti campi:")) != 1)
        return -1;
    }

    const Child* chosen = nullptr;
    for (const Child& c : children) {
      bool holds;
      try {
        holds = NodeEvalTrigger(c.trigger);
      } catch (const std::exception&) {
        FSelectErrorDetail = QStringLiteral("Condizione del documento \"%1\" non valida: %2").arg(c.title, c.trigger);
        return -100;
      }
      if (holds) {
        chosen = &c;
        break;
      }
    }
    if (!chosen) return 0;
    NodeTitle = chosen->title;
    bool skip;
    try {
      skip = NodeEvalSkip(chosen->skip);
    } catch (const std::exception&) {
      FSelectErrorDetail = QStringLiteral("Condizione di salto del documento \"%1\" non valida: %2")
                               .arg(chosen->title, chosen->skip);
      return -100;
    }
    if (skip) return NodeSelect(chosen->id, NodeTitle);
    return chosen->id;
  } catch (const std::exception&) {
    return -100;
  }
}

bool TVoPlayer::NodeEvalExpr(const QString& ANodeExpr) {
  FTriggerExpValidator->Interpreter()->OnGetValue = [this](TJvInterpreterExpression* Sender,
                                                           const QString& Identifier, Variant& Value,
                                                           TJvInterpreterArgs& Args, bool& Done) {
    TriggerFieldGetValue(Sender, Identifier, Value, Args, Done);
  };
  if (ANodeExpr.trimmed().isEmpty()) return true;
  Variant value;
  FTriggerExpValidator->Eval(ANodeExpr, value);  // a failed evaluation leaves the value empty
  bool ok = false;
  const bool result = value.toBool(&ok);
  if (!ok) throw std::runtime_error("the expression's value is no truth value");
  return result;
}

bool TVoPlayer::NodeEvalTrigger(const QString& ATriggerExpr) { return NodeEvalExpr(ATriggerExpr); }

bool TVoPlayer::NodeEvalSkip(const QString& ASkipExpr) {
  const QString expr = ASkipExpr.trimmed();
  if (expr.size() < 3) return false;
  return NodeEvalExpr(expr);
}

void TVoPlayer::TriggerFieldGetValue(TJvInterpreterExpression* /*Sender*/, const QString& Identifier,
                                     Variant& Value, TJvInterpreterArgs& Args, bool& Done) {
  // Conditions are evaluated at every choice of a node: the name upper-cased
  // when the condition was read saves doing it at every evaluation.
  // The memo of the name, kept with the compiled condition, answers again
  // while neither registry has changed.
  const bool found =
      Args.Identifier.isSharedWith(Identifier) && !Args.UpperIdentifier.isNull()
          ? TVarRegistry::GetVarOf(*FLocalRegistry, *FGlobalRegistry, Args.UpperIdentifier, Value, Args.Memo)
          : TVarRegistry::GetVarOf(*FLocalRegistry, *FGlobalRegistry, Identifier.toUpper(), Value);
  if (found) Done = true;
}

void TVoPlayer::doEnumTriggerFieldDefs(const QString& AExpr) {
  FTriggerExpValidator->Interpreter()->OnGetValue = [this](TJvInterpreterExpression* Sender,
                                                           const QString& Identifier, Variant& Value,
                                                           TJvInterpreterArgs& Args, bool& Done) {
    TriggerFieldEnum(Sender, Identifier, Value, Args, Done);
  };
  const QString expr = AExpr.trimmed();
  if (expr.size() < 3) return;
  Variant ignored;
  FTriggerExpValidator->Eval(expr, ignored);
}

void TVoPlayer::TriggerFieldEnum(TJvInterpreterExpression* /*Sender*/, const QString& Identifier, Variant& Value,
                                 TJvInterpreterArgs& /*Args*/, bool& Done) {
  const QString name = Identifier.toUpper();
  TDocField* def = FindTriggerFieldDef(name);
  if (!def) return;
  Value = def->IsNumber() ? Variant(1) : Variant(QString());
  Done = true;
  PutFieldTriggerDetected(name);
}

void TVoPlayer::PutFieldTriggerDetected(const QString& AFieldName) {
  if (!FFieldOfExpList.contains(AFieldName, Qt::CaseInsensitive)) FFieldOfExpList.append(AFieldName);
}

void TVoPlayer::attachFormEvents(GuidedFormHost& AForm) {
  AForm.SetOnLoadFormFieldValue([this](TDocField* ADocField, const QString& AFieldName, Variant& AFieldValue,
                                       int& AOwnerID, bool& ADone) {
    OnLoadFormFieldValue(ADocField, AFieldName, AFieldValue, AOwnerID, ADone);
  });
  AForm.SetOnSaveFormFieldValue([this](GuidedFormField* AField, const QString& AFieldName, Variant& AFieldValue) {
    OnSaveFormFieldValue(AField, AFieldName, AFieldValue);
  });
}

int TVoPlayer::QForm(const QString& Title) {
  if (!FormFactory) throw std::runtime_error("no guided form");
  std::unique_ptr<GuidedFormHost> form = FormFactory();
  if (!form) throw std::runtime_error("no guided form");
  form->CreateFormQuestionnaire(Title);
  attachFormEvents(*form);
  for (const QString& name : FFieldOfExpList) {
    if (TDocField* def = FindTriggerFieldDef(name)) {
      form->AddFieldDef(def);
      form->AddSection(def->FieldSection());
    }
    if (form->SectionCount() == 0) form->AddSection(QStringLiteral("Default"));
  }
  if (!form->RenderControls(false, FPlayStepCount, FPlayQueryCount)) throw std::runtime_error("form not built");
  if (form->FormFieldControlCount() == 0) return 1;
  const int r = form->ShowModal();
  if (r == 1) form->SaveFormFieldControlValueToFieldValueList(true);
  return r;
}

TIterAction TVoPlayer::IterEdit() {
  db::DbDataSet& iter = FDm->IBttInstanceIter;
  if (!hasCurrentRow(iter)) return iaError;
  QString title;
  try {
    title = fieldText(iter, "TITOLO");
    const QString localXml = fieldText(iter, "VR_DATA");
    if (!FLocalRegistry->LoadFromXML(localXml) && !localXml.trimmed().isEmpty()) {
      warnDocument(UnreadDocumentText(title));
      return iaError;
    }
    const int nodeId = fieldInt(iter, "NODO_ID");
    db::FbQuery& info =
        ownQuery(FInfoQuery, QStringLiteral("SELECT W_INFO_COMPILAZIONE FROM NODI WHERE NODO_ID=:nodo_id"));
    info.setInt(QStringLiteral("nodo_id"), nodeId);
    info.open();
    const QString subTitle = info.eof() ? QString() : info.asString(QStringLiteral("W_INFO_COMPILAZIONE"));
    info.close();
    const int r = IterWizardDocForm(title, subTitle, fieldInt(iter, "ITER_ID"), nodeId);
    if (r == 1) return iaNext;
    if (r == 8) return iaClose;
    if (r < 0) return iaError;
    return iaCancel;
  } catch (const std::exception&) {
    warnDocument(QStringLiteral("Errore durante il caricamento del documento \"%1\".").arg(title));
    return iaError;
  }
}

int TVoPlayer::IterWizardDocForm(const QString& Title, const QString& SubTitle, int IterID, int NodoID) {
  FEditMode = false;
  bool saving = false;
  try {
    if (!FormFactory) throw StepFailure{QStringLiteral("Errore durante il caricamento del documento \"%1\".")};
    std::unique_ptr<GuidedFormHost> form = FormFactory();
    if (!form) throw StepFailure{QStringLiteral("Errore durante il caricamento del documento \"%1\".")};
    form->CreateFormDoc(Title, SubTitle, FDm->Conf, this, false, IterID);
    attachFormEvents(*form);

    // The node's definition, written to the work folder for the form and
    // removed on every way out.
    const QString name = PathInside(AppSettings.Dir.TempDir, QStringLiteral("%1.xml").arg(NodoID));
    if (name.isEmpty() || (QFileInfo::exists(name) && !QFile::remove(name)))
      throw StepFailure{QStringLiteral("Impossibile scrivere la definizione del documento \"%1\" nella cartella di lavoro.")};
    TempFileRemover remover(name);
    {
      db::FbQuery& q = ownQuery(FXDocQuery, QStringLiteral("SELECT W_XDOC FROM NODI WHERE NODO_ID=:nodo_id"));
      q.setInt(QStringLiteral("nodo_id"), NodoID);
      q.open();
      if (q.eof()) {
        q.close();
        throw StepFailure{QStringLiteral("Il documento \"%1\" non è più presente nel procedimento.")};
      }
      const QByteArray xdoc = q.asBytes(QStringLiteral("W_XDOC"));
      q.close();
      if (!writeWorkFile(name, xdoc))
        throw StepFailure{QStringLiteral("Impossibile scrivere la definizione del documento \"%1\" nella cartella di lavoro.")};
    }

    if (!form->LoadFieldDefsFromXMLFile(name) || !form->RenderControls(FShowAllIterFields, FPlayStepCount, 0))
      throw StepFailure{QStringLiteral("Errore durante il caricamento del documento \"%1\".")};
    form->LoadExprFromXMLFile(name);
    form->doTreeExpr();
    form->RefreshControls();
    QFile::remove(name);
    remover.release();

    if (form->FormFieldControlCount() == 0 || (form->SectionCount() == 1 && !form->SectionHasFieldsEnabled(0))) {
      IterSetStatus(dsComplete);
      return 1;
    }
    FEditMode = true;
    const int r = form->ShowModal();
    // The file may have been replaced while the form was on the screen:
    // nothing of the document is written then.
    if ((r == 1 || r == 8) && !databaseFileIsOurs()) {
      FEditMode = false;
      return -1;
    }
    if (r == 1 || r == 8) {
      saving = true;
      form->SaveFormFieldControlValueToFieldValueList(true);
      // The local registry and the status the form reached, in one post.
      db::DbDataSet& iter = FDm->IBttInstanceIter;
      QString xml;
      FLocalRegistry->SaveToXML(xml);
      editRow(iter);
      // The instance values the form changed go in the same version of the
      // row as the document's own.
      const QString stored = withCarriedValues(xml);
      setText(iter, "VR_DATA", FWalking ? withStepValues(IterID, stored) : stored);
      IterSetStatus(form->DocStatus());
    }
    FEditMode = false;
    return r;
  } catch (const StepFailure& f) {
    FEditMode = false;
    cancelRow(FDm->IBttInstanceIter);
    warnDocument(f.message.arg(Title));
    return -1;
  } catch (const std::exception& e) {
    // Whatever the form or the database raised: the document's changes not
    // yet posted are dropped, nothing half-written is left to commit.
    FEditMode = false;
    cancelRow(FDm->IBttInstanceIter);
    if (saving)
      warnDocument(FDm->FailureText(QStringLiteral("Errore durante il salvataggio del documento \"%1\".").arg(Title), e));
    else
      warnDocument(QStringLiteral("Errore durante il caricamento del documento \"%1\".").arg(Title));
    return -1;
  } catch (...) {
    FEditMode = false;
    cancelRow(FDm->IBttInstanceIter);
    warnDocument((saving ? QStringLiteral("Errore durante il salvataggio del documento \"%1\".")
                         : QStringLiteral("Errore durante il caricamento del documento \"%1\"."))
                     .arg(Title));
    return -1;
  }
}

void TVoPlayer::SetActive(int AIterID, int ANodeID) {
  db::DbDataSet& inst = FDm->IBttProcInstance;
  editRow(inst);
  setInt(inst, "ITER_ID", AIterID);
  inst.post();
  FActiveNode = ANodeID;
  // The document being edited is the active one for the rest of the walk.
  FActiveIter = AIterID;
}

bool TVoPlayer::IsLastNodeProduced() {
  db::DbDataSet& inst = FDm->IBttProcInstance;
  db::DbDataSet& iter = FDm->IBttInstanceIter;
  if (!hasCurrentRow(inst)) return false;
  int active = fieldInt(inst, "ITER_ID");
  // The steps of a walk that could not record its end follow the recorded
  // iteration (see InstanceInitialize).
  try {
    db::FbQuery& q = ownQuery(
        FLastIterQuery, QStringLiteral("SELECT MAX(ITER_ID) AS LAST_ITER FROM ITER WHERE ISTANZA_ID=:istanza_id"));
    q.setInt(QStringLiteral("istanza_id"), fieldInt(inst, "ISTANZA_ID"));
    q.open();
    if (!q.eof() && !q.isNull(QStringLiteral("LAST_ITER")))
      active = std::max(active, q.asInteger(QStringLiteral("LAST_ITER")));
    q.close();
  } catch (const std::exception&) {
    // The recorded one, then.
  }
  return active > 0 && hasCurrentRow(iter) && fieldInt(iter, "ITER_ID") == active;
}

bool TVoPlayer::isNodeLeaf(int nodeId, int procId, int procVerId, const QString& transactionNo) {
  db::FbQuery& q = FDm->IBQ2;
  q.close();
  q.setSql(kChildrenSql);
  q.setInt(QStringLiteral("PARENT_ID"), nodeId);
  q.setInt(QStringLiteral("PROC_ID"), procId);
  q.setInt(QStringLiteral("PROC_VER_ID"), procVerId);
  q.setText(QStringLiteral("W_TRANSACTION_NUM"), transactionNo);
  q.open();
  const bool leaf = q.eof();
  q.close();
  return leaf;
}

// ============================================================ value events

void TVoPlayer::OnLoadFormFieldValue(TDocField* ADocField, const QString& AFieldName, Variant& AFieldValue,
                                     int& AFieldOwnerID, bool& ADone) {
  TVarRegistry* reg =
      ADocField && ADocField->FieldScopeLocal() == QLatin1String("S") ? FLocalRegistry : FGlobalRegistry;
  int owner = 0;
  AFieldValue = reg->GetVar(AFieldName, owner);
  AFieldOwnerID = owner;
  ADone = !AFieldValue.isNull();
}

void TVoPlayer::OnSaveFormFieldValue(GuidedFormField* AFormDocField, const QString& AFieldName,
                                     Variant& AFieldValue) {
  if (!AFormDocField || !AFormDocField->GetEnable()) return;
  TDocField* def = AFormDocField->DocField();
  if (!def) return;
  TVarRegistry* reg = def->FieldScopeLocal() == QLatin1String("S") ? FLocalRegistry : FGlobalRegistry;
  const int owner = currentIterID();
  if (def->IsTable() || def->IsCheckList())
    reg->SetVar(owner, AFieldName, def->FieldType(), Variant(BuildFieldValueMarkup(AFormDocField, AFieldName)));
  else
    reg->SetVar(owner, AFieldName, def->FieldType(), AFieldValue);
  if (reg == FGlobalRegistry) FGlobalChanged.insert(AFieldName.toUpper());
}

QString TVoPlayer::BuildFieldValueMarkup(GuidedFormField* AFormDocField, const QString& AFieldName) {
  TDocField* def = AFormDocField->DocField();
  const QString type = def->IsTable() ? QStringLiteral("TBL") : QStringLiteral("CHKL");
  QDomDocument doc;
  doc.appendChild(doc.createProcessingInstruction(QStringLiteral("xml"), QStringLiteral("version=\"1.0\"")));
  QDomElement root = doc.createElement(QStringLiteral("FieldValue"));
  root.setAttribute(QStringLiteral("FieldType"), type);
  root.setAttribute(QStringLiteral("FieldName"), AFieldName);
  doc.appendChild(root);
  AFormDocField->GetValue(root);
  // Written by hand so that the attributes keep their order.
  QString markup = QStringLiteral("<FieldValue FieldType=\"%1\" FieldName=\"%2\"").arg(type, xmlEscape(AFieldName));
  if (!root.hasChildNodes()) return markup + QStringLiteral("/>");
  markup += u'>';
  for (QDomNode n = root.firstChild(); !n.isNull(); n = n.nextSibling()) markup += elementText(n);
  return markup + QStringLiteral("</FieldValue>");
}
