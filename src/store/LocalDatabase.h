#pragma once
// The local database file: creating it at a given schema version (the
// project's creation tool and the tests), reading its version record, and
// opening it for a session with the upgrade check and the messages the user
// sees when that fails.
#include <QString>
#include <functional>
#include <memory>

#include "platform/db/FbError.h"
#include "platform/db/FbQuery.h"
#include "store/Global.h"

class QLockFile;
class Tdm;

// Creates a new database file at schema version 1, 2 or 3, with its CONF
// rows and one VERSIONI row per version reached (dated today). False, with
// a reason in error, when the file exists or cannot be created.
bool CreateLocalDatabase(const QString& path, int version, QString* error = nullptr);

// Clears out, then fills it from the last row of VERSIONI (by VERSIONE_ID)
// read through q; returns the version (0 when there is no row). Throws
// db::FbError when the statement fails.
int ReadDatabaseVersion(db::FbQuery& q, TDatabase& out);

// The text shown when the database cannot be opened, for an engine error.
QString DatabaseOpenErrorMessage(const db::FbError& e, const QString& fileName);

enum class DbOpenResult {
  Opened,         // open, at the current version, main datasets open
  Failed,         // not opened; the message was shown
  UpgradeFailed,  // the upgrade did not succeed: the program must end
};

// Opens dm's database file for a session: closes it when open, attaches as
// SYSDBA with the administrator password of the settings, runs the upgrade
// (runUpgrade, normally the upgrade dialog) when the file lacks the current
// version, reads the version and opens the main datasets. Failures are shown
// with dm.ShowWarning (caption "Attenzione"); nothing is written to a file
// that cannot be opened.
//
// The upgrade never works on the file itself: runUpgrade runs on dm.Database
// attached to a copy (UpgradeCopyFileName), and only when it and the final
// check succeed does the copy replace the file, in one rename. A program
// stopped half-way leaves the file as it was; the copy it leaves behind is
// discarded by the next opening.
DbOpenResult OpenLocalDatabase(Tdm& dm, const std::function<bool()>& runUpgrade);

// The claim of one run of the program on its database file, kept until the
// program ends, so that a second copy started on the same file is refused
// at start, before it asks the user for anything.
class TDatabaseRunClaim {
 public:
  TDatabaseRunClaim();
  ~TDatabaseRunClaim();
  TDatabaseRunClaim(const TDatabaseRunClaim&) = delete;
  TDatabaseRunClaim& operator=(const TDatabaseRunClaim&) = delete;

  // Claims dm's database file. False when another copy of the program has
  // claimed it, or another program holds the file open; the message the
  // login gives in that case was shown with dm.ShowWarning (caption
  // "Attenzione"). Nothing is written to the database. A claim that cannot
  // be recorded (no such folder, no right to write there) refuses nothing:
  // the login then says what is wrong with the file.
  bool Claim(Tdm& dm);
  // True when the claim was recorded: no other copy of the program works on
  // this database (and its work folder) while it lasts.
  bool Held() const { return m_lock != nullptr; }

 private:
  std::unique_ptr<QLockFile> m_lock;
};

// The copy of a database file that an upgrade works on.
QString UpgradeCopyFileName(const QString& dbFileName);
