#pragma once
// Installation of a procedure package: a ZIP archive holding "proc.xml" and
// the files it names. UnZip extracts the archive into a private folder of
// its own in the work folder's temporary area; BuildProcFromDir reads "proc.xml" and stores the node tree in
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

// A private folder for one package: made fresh in the work folder's
// temporary area (ATempArea) with a unique name and mode 0700, whatever the
// procedure's code, and removed with everything in it when the object goes
// away. The archive is downloaded to ZipFileName() and extracted into
// ExtractDir(), so that no entry and no code can name a file of the program
// (the database, the settings) or of another package.
class TPackageFolder {
 public:
  explicit TPackageFolder(const QString& ATempArea);
  ~TPackageFolder();
  TPackageFolder(const TPackageFolder&) = delete;
  TPackageFolder& operator=(const TPackageFolder&) = delete;

  // False, with the reason in ErrorText(), when the folder could not be made.
  bool IsValid() const { return !FPath.isEmpty(); }
  const QString& ErrorText() const { return FError; }
  // The folder, ending with "/"; empty when not valid.
  const QString& Path() const { return FPath; }
  QString ZipFileName() const;
  // Where the archive is extracted, ending with "/" (TContextDataImport.TempDir).
  QString ExtractDir() const;
  // Removes the folder now (also done on destruction).
  void Remove();

 private:
  QString FPath;
  QString FError;
};

// Removes the package folders (TPackageFolder) that a program stopped during
// a purchase left in ATempArea, with everything in them; links inside are
// removed, never followed, and nothing else in the area is touched. Only
// for a program that holds its database (no other copy can be working in
// the same area). Returns how many folders went.
int RemoveLeftoverPackageFolders(const QString& ATempArea);

// Extracts every entry of the archive into ADirDest (created when missing).
// False with the reason in ACause (Italian, naming the entry at fault) when
// the archive cannot be read or breaks a rule above; nothing that was
// written stays behind then. Besides the rules above, an archive is refused
// when two entries have the same name or names that differ only in letter
// case, and an entry never replaces a file already in the folder. Files are
// not synced one by one: they live only until the installation ends.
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

  // Extracts the archive into ADirDest, which must be new (missing or an
  // empty folder, as TPackageFolder::ExtractDir() is); on failure shows "Errore durante l'estrazione dei
  // file." followed by the cause on a line of its own (caption
  // "Attenzione"), keeps the same text in LastMessage() and returns false.
  bool UnZip(const QString& AZipFileName, const QString& ADirDest);

  // Installs the extracted package. True when every node and attachment was
  // stored and committed; false otherwise, with nothing of the package
  // stored and the reason in LastMessage(). Shows no message itself.
  bool BuildProcFromDir(const TContextDataImport& ACDI, QString& XMLTriggerFields);

  // The whole installation of a downloaded archive: a private folder is
  // made in ATempArea (TPackageFolder), the archive extracted into it
  // (UnZip, with its warning on failure), the package installed from it
  // (BuildProcFromDir, with that folder in place of ACDI.TempDir), and the
  // folder removed whatever happened. The archive itself is left alone.
  bool InstallPackage(const QString& AZipFileName, const QString& ATempArea, const TContextDataImport& ACDI,
                      QString& XMLTriggerFields);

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
