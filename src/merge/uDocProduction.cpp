/*
 * Builds the document of the iteration that the data module's iteration dataset stands on. The
 * node's W_XDOC definition is written to the work folder as "tpl<iter>.xml", and the player's
 * registries are reloaded from the saved data. A TDocMerger then appends its RTF to a stream; the
 * merger is run by the given runner or by its own Merge. Preview, freeze and system-editor paths
 * start from that row, and freezing stores the bytes in DOC_GEN with status and hash in one
 * commit. The global RTFMergeResult carries the outcome: IterRTFSaveToStream clears it first, and
 * its callers read it afterwards.
 */
#include "merge/uDocProduction.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <exception>

#include "documents/uVarRegistry.h"
#include "merge/uDocMerger.h"
#include "platform/DesktopOpen.h"
#include "platform/FilePaths.h"
#include "platform/IoErrors.h"
#include "platform/MessageBox.h"
#include "player/uPlayer.h"
#include "store/Datamodule.h"
#include "store/Global.h"

namespace {

const QString kIterId = QStringLiteral("ITER_ID");

// The iteration the instance window stands on; 0 without one.
int currentIter(Tdm& dm) {
  db::DataSet& it = dm.IBttInstanceIter;
  // An inactive or empty dataset gives 0, and every caller treats 0 as "no iteration" and stops.
  if (!it.isActive() || it.isEmpty()) return 0;
  return it.field(kIterId)->asInteger();
}

QString workFolder() {
  QString dir = AppSettings.Dir.TempDir;
  // An empty TempDir stays empty, so the work files are named relative to the current directory.
  if (!dir.isEmpty() && !dir.endsWith(u'/')) dir += u'/';
  return dir;
}

}  // namespace

bool SaveDocTemplateToFile(TVoPlayer& APlayer, int ANodeID, const QString& APackageFileName, bool* ADiskFull) {
  // Cleared first so that a missing row or a failed open never reports a full disk.
  if (ADiskFull) *ADiskFull = false;
  Tdm& dm = APlayer.DataModule();
  db::FbQuery& q = dm.IBQ1;
  try {
    q.close();
    q.setSql(QStringLiteral("SELECT * FROM NODI WHERE NODO_ID=:nodo_id"));
    q.setInt(QStringLiteral("nodo_id"), ANodeID);
    q.open();
    if (q.eof()) {
      q.close();
      return false;
    }
    QFile f(APackageFileName);
    // The bytes are taken before the query is closed; after close the row is gone.
    const QByteArray bytes = q.asBytes(QStringLiteral("W_XDOC"));
    q.close();
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
    // A short write or a failed flush fails the save; only a ResourceError from the file counts as
    // a full disk.
    if (f.write(bytes) != bytes.size() || !f.flush()) {
      if (ADiskFull) *ADiskFull = f.error() == QFileDevice::ResourceError;
      return false;
    }
    f.close();
    return QFileInfo::exists(APackageFileName);
  } catch (const std::exception&) {
    q.close();
    return false;
  }
}

void CleanUP(const QString& APackageFileName) {
  if (QFile::exists(APackageFileName)) QFile::remove(APackageFileName);
  const QFileInfo fi(APackageFileName);
  const QString txm = fi.path() + u'/' + fi.completeBaseName() + QStringLiteral(".txm");
  if (QFile::exists(txm)) QFile::remove(txm);
}

void IterRTFSaveToStream(TVoPlayer& APlayer, QIODevice& AStream, const TMergeRunner& ARunner) {
  // Cleared before any early return, so no iteration or a failed definition write leaves the
  // result false.
  RTFMergeResult = false;
  Tdm& dm = APlayer.DataModule();
  const int iterId = currentIter(dm);
  if (iterId == 0) return;
  // For iteration 42 and TempDir "/tmp" this gives "/tmp/tpl42.xml".
  const QString packageFileName = workFolder() + QStringLiteral("tpl%1.xml").arg(iterId);
  try {
    const int nodeId = dm.IBttInstanceIter.field(QStringLiteral("NODO_ID"))->asInteger();
    bool diskFull = false;
    if (!SaveDocTemplateToFile(APlayer, nodeId, packageFileName, &diskFull)) {
      CleanUP(packageFileName);
      // Only a full disk is told to the user; any other failed write returns silently.
      if (diskFull)
        DocMessages::ShowWarning(MessageWithCause(QStringLiteral("Errore durante l'elaborazione del documento."),
                                                  DiskFullLine(packageFileName)),
                                 QStringLiteral("Attenzione"));
      return;
    }
    // The values as they were saved: what was not saved is not merged.
    if (APlayer.GlobalRegistry() && dm.IBttProcInstance.isActive() && !dm.IBttProcInstance.isEmpty())
      APlayer.LoadGlobalRegistryData();
    if (APlayer.LocalRegistry())
      APlayer.LocalRegistry()->LoadFromXML(dm.IBttInstanceIter.field(QStringLiteral("VR_DATA"))->asString());

    TDocMerger merger;
    merger.ObjPlayer = &APlayer;
    merger.ObjConf = dm.Conf;
    merger.AddFiles(packageFileName, QString());
    // Success needs both the runner's answer and RTFMergeResult, which the merger's Run sets.
    const bool ok = ARunner ? ARunner(merger) : merger.Merge();
    // The RTF is appended, so anything already in AStream stays before it.
    if (ok && RTFMergeResult) AStream.write(merger.RTFOutStream.data());
  } catch (const std::exception&) {
    RTFMergeResult = false;
  }
  CleanUP(packageFileName);
}

void DocIterRTFPreview(TVoPlayer& APlayer, const TMergeRunner& ARunner, const TPreviewer& APreview) {
  Tdm& dm = APlayer.DataModule();
  if (currentIter(dm) == 0) return;
  QBuffer stream;
  stream.open(QIODevice::ReadWrite);
  IterRTFSaveToStream(APlayer, stream, ARunner);
  if (RTFMergeResult && APreview) {
    stream.seek(0);
    APreview(dm.IBttInstanceIter.field(QStringLiteral("TITOLO"))->asString(), stream);
  }
}

bool DocIterRTFFreeze(TVoPlayer& APlayer, const TMergeRunner& ARunner) {
  Tdm& dm = APlayer.DataModule();
  const int iterId = currentIter(dm);
  if (iterId == 0) return false;
  QBuffer stream;
  stream.open(QIODevice::ReadWrite);
  IterRTFSaveToStream(APlayer, stream, ARunner);
  if (!RTFMergeResult) return false;
  // A merge can succeed with no bytes, which would otherwise store an empty DOC_GEN.
  if (stream.data().isEmpty()) {
    // An empty document is never frozen.
    StoreMessages::ShowWarning(QStringLiteral("Errore durante la creazione del documento."),
                               QStringLiteral("Attenzione"));
    return false;
  }
  db::DataSet& it = dm.IBttInstanceIter;
  try {
    // Earlier pending work is committed first, so a rollback below undoes only this freeze.
    if (dm.Transaction.InTransaction()) dm.Transaction.CommitRetaining();
    it.edit();
    it.field(QStringLiteral("DOC_GEN"))->setAsBytes(stream.data());
    it.field(QStringLiteral("STATUS"))->setAsString(QStringLiteral("F"));
    // The hash is built from the status "F" and the iteration id.
    it.field(QStringLiteral("STATUS_HASH"))->setAsString(APlayer.EncodeMD5(QStringLiteral("F"), iterId));
    it.post();
    // The instance becomes frozen in the same commit when this was its last
    // document to freeze, so that neither survives a crash without the other.
    APlayer.InstanceUpdateFreezeState();
    dm.Transaction.CommitRetaining();
    return true;
  } catch (const std::exception& e) {
    // A retaining rollback keeps the window's datasets open; they are read
    // again and put back on the same iteration.
    try {
      // Each recovery step has its own try, so a failing cancel or rollback does not skip
      // reopening the dataset.
      if (it.isEditing()) it.cancel();
    } catch (...) {
    }
    try {
      dm.Transaction.RollbackRetaining();
    } catch (...) {
    }
    try {
      it.close();
      it.open();
      // Reopening moves the cursor, so the window is put back on the frozen iteration by its
      // ITER_ID.
      it.locate(kIterId, db::FbValue::int32(iterId));
    } catch (...) {
    }
    dm.ShowFailure(QStringLiteral("Errore durante la creazione del documento."), e);
    return false;
  }
}

bool DocIterRTFSysEditor(TVoPlayer& APlayer) {
  Tdm& dm = APlayer.DataModule();
  if (currentIter(dm) == 0) return false;
  // The title comes from the package: only a safe base name, within the
  // work folder and 255 bytes with its extension.
  QString base = SafeFileName(SanitizeFileName(dm.IBttInstanceIter.field(QStringLiteral("TITOLO"))->asString()));
  while (!base.isEmpty() && (base + QStringLiteral(".rtf")).toUtf8().size() > 255) base.chop(1);
  // A title that sanitizes to nothing, or is trimmed away, still gives a usable name.
  if (base.isEmpty()) base = QStringLiteral("documento");
  const QString name = workFolder() + base + QStringLiteral(".rtf");
  if (QFile::exists(name)) QFile::remove(name);
  if (!dm.SaveBlobToFile(name, dm.IBttInstanceIter.field(QStringLiteral("DOC_GEN")))) return false;
  DesktopOpen::OpenFile(name);
  return true;
}

void InstallDocumentProduction(TVoPlayer& APlayer, TMergeRunner ARunner, TPreviewer APreview) {
  // The runner and previewer are captured by value, so the hooks keep working after this call
  // returns.
  APlayer.OnIterRTFPreview = [ARunner, APreview](TVoPlayer& p) { DocIterRTFPreview(p, ARunner, APreview); };
  APlayer.OnIterRTFFreeze = [ARunner](TVoPlayer& p) { return DocIterRTFFreeze(p, ARunner); };
  APlayer.OnIterRTFSysEditor = [](TVoPlayer& p) { return DocIterRTFSysEditor(p); };
}
