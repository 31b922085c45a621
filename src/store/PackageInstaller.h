#pragma once
// Installation of a procedure package: a ZIP archive holding "proc.xml" and
// the files it names. UnZip extracts the archive into its folder under the
// work folder; BuildProcFromDir reads "proc.xml" and stores the node tree in
// NODI and the attachments in PROC_VER_ALLEGATI as one unit of work, and
// hands back the trigger-field definitions as XML text.
//
// No window is needed: the main window's UnZip and BuildProcFromDir, the
// purchase flow and the tests all call this class.
//
// Safety rules that hold whatever the archive and "proc.xml" say:
//  - an archive entry cannot land outside the extraction folder (absolute
//    names, "..", drive letters and links are refused), encrypted entries
//    are refused, and the number of entries and their total size are capped;
//    a refused archive leaves nothing behind;
//  - FILE_DOC, FILE_XML and FILE_ALL are looked up inside the extraction
//    folder only ("\" is a separator; letter case is ignored when the exact
//    name is missing); a name that leads outside refuses the package;
//  - the package is stored whole or not at all.
#include <QByteArray>
#include <QDomElement>
#include <QString>

namespace db {
class DbDataSet;
class FbDatabase;
}  // namespace db
class Tdm;

// What the purchase hands to the installation.
struct TContextDataImport {
  int ProdID = 0;     // local PROC_ID of the procedure
  int ProcVerID = 0;  // local PROC_VER_ID of the version
  QString TransNo;    // purchase transaction number
  QString TempDir;    // the folder the package was extracted into, ending with "/"
};

// One node as read from "proc.xml".
struct TNodoInfo {
  int Nodo_ID = 0;
  int Ord = 0;
  QString Titolo;
  int Doc_ID = 0;
  QString Trigger_Cond;
  QString Skip_Cond;
  QString If_Cond;
  QString File_Nome;
  QString File_Doc;  // full path inside the extraction folder, empty when missing
  QString File_Xml;  // idem
  int RefNodo_ID = 0;
  QString Info_Compilazione;
};

// Caps of an archive, so that a ZIP bomb fails like any bad archive.
struct TUnZipLimits {
  int MaxEntries = 10000;
  qint64 MaxTotalBytes = 512LL * 1024 * 1024;  // uncompressed, all entries together
};

// Where the archive of the procedure with code ACodice is downloaded
// (AWorkDir + code + ".zip") and extracted (AWorkDir + code, returned with a
// trailing "/"). False, and both names empty, when the code is not a safe
// file name as it stands (empty, folder parts, control characters, leading
// dots, ...): such a procedure is not installed.
bool PackageLocation(const QString& AWorkDir, const QString& ACodice, QString& AZipFileName,
                     QString& ATempDir);

// Extracts every entry of the archive into ADirDest (created when missing).
// False with the reason in ACause (for the log of the caller, not shown)
// when the archive cannot be read or breaks a rule above; nothing that was
// written stays behind then.
bool ExtractPackage(const QString& AZipFileName, const QString& ADirDest, const TUnZipLimits& ALimits,
                    QString* ACause = nullptr);

// A file named by "proc.xml", looked up inside AFolder.
enum class TPackageFile {
  Found,    // APath is the file
  Missing,  // no such file (or an empty name): the column stays empty
  Outside   // the name leads outside the folder: the package is refused
};
TPackageFile ResolvePackageFile(const QString& AFolder, const QString& AName, QString& APath);

class PackageInstaller {
 public:
  // The datasets are the data module's IBttNodeSync (table NODI, key
  // NODO_ID from GEN_NODI_ID) and IBttProcVerAllegatiSync (table
  // PROC_VER_ALLEGATI, key from GEN_PROC_VER_ALLEGATI_ID), on ADatabase.
  PackageInstaller(db::FbDatabase& ADatabase, db::DbDataSet& ANodes, db::DbDataSet& AAttachments);
  // The same on the data module's connection and datasets.
  explicit PackageInstaller(Tdm& ADm);

  TUnZipLimits& Limits() { return FLimits; }

  // Extracts the archive; on failure shows "Errore durante l'estrazione dei
  // file." (caption "Attenzione") and returns false.
  bool UnZip(const QString& AZipFileName, const QString& ADirDest);

  // Installs the extracted package. True when every node and attachment was
  // stored and committed; false otherwise, with nothing of the package
  // stored and the reason in LastMessage(). Shows no message itself.
  bool BuildProcFromDir(const TContextDataImport& ACDI, QString& XMLTriggerFields);

  // The reason of the last failure (Italian, naming the element or
  // attribute at fault); empty after a success.
  const QString& LastMessage() const { return FLastMessage; }

 private:
  void CreateProcTree(const TContextDataImport& ACDI, int AParentID, const QDomElement& AParentNode,
                      int ADepth);
  int DB_InsertNode(const TContextDataImport& ACDI, int AParentID, const TNodoInfo& AInfo);
  void DB_InsertAttach(const TContextDataImport& ACDI, const QDomElement& ANode, int AIndex);

  db::FbDatabase& FDatabase;
  db::DbDataSet& FNodes;
  db::DbDataSet& FAttachments;
  TUnZipLimits FLimits;
  QString FLastMessage;
};

// The XML text of an element as the trigger-field definitions are kept:
// "<?xml version="1.0" encoding="ISO-8859-1"?>" and a carriage return,
// then the element's markup, characters above U+00FF as references.
QString TriggerFieldsText(const QDomElement& ATriggerFields);
