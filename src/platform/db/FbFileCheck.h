#pragma once
// What the bytes of a database file show before the engine is asked to
// attach to it. Attaching writes to the file (the header's counters) before
// the engine meets a broken page, so a file whose own bytes show it broken
// is refused unread by the engine and left as it is for whoever repairs it.
#include <QByteArray>
#include <QString>
#include <QStringList>

#include "platform/db/FbError.h"

namespace db {

// The engine's code for a database file whose pages are broken; the
// refusal below carries it, so that callers tell the fault as they tell the
// engine's own.
inline constexpr long long kDatabaseCorrupt = 335544335;

// What the path names when it is no regular file ("una cartella", "una
// pipe (FIFO)", ...), in Italian; empty for a regular file (or a link to
// one) and for a path that does not exist, which the engine reports itself.
// Reads only the file's metadata: a pipe with no writer or a device is never
// opened, so the start cannot wait on one.
QString NotARegularFile(const QString& path);

// Why the file at path is a damaged database of the engine's format, in
// Italian; empty when nothing is seen (a sound file as far as its header,
// size and first and last pages go, or one that only the engine can judge:
// a file that cannot be read, no database at all, a database of another
// engine version). The checks cost the same at any size of the file: the
// header page (type, page size, the on-disk structure version), a size that
// holds the header and one more page, the first page inventory page, and
// the type of the last whole page. What lies past the last whole page (the
// part of a page that a write cut short by a full disk leaves) is no damage:
// the engine counts whole pages only and never reads it. A file whose header
// was lost but whose first page inventory page stands where a page size
// puts it is the engine's, damaged.
QString DatabaseFileDamage(const QString& path);

// The folder where the engine keeps the files it shares between the
// programs that use it (FIREBIRD_LOCK, else its default).
QString EngineLockFolder();
// The same, as the bytes the system names it by.
QByteArray EngineLockFolderBytes();

// Whether path is one of the engine's own shared files in that folder
// (fb_init, its lock and trace files...): the engine handed one of them as
// a database would lock it against itself and wait for good, and hold
// every other program that uses the folder with it.
bool IsEngineOwnFile(const QString& path);

// Why the disk of `lockFolder` (or, when it is not made yet, of the folder
// it will be made in) has no room for the engine's shared files, in words
// for the user; empty when it has, or when its file system gives no size.
// The engine maps those files into memory: a page of one that finds no
// room on the disk ends the program at once, with no message, so this is
// asked before an attach that makes new ones.
QString EngineLockFolderRoomTrouble(const QByteArray& lockFolder);

// Why the engine, refusing a database with `e`, could not use its own
// folder `lockFolder` or one of its files there, in words for the user
// that name the folder or the file at fault (its permissions, a folder
// that is not one, a read-only or full disk); empty when the refusal names
// neither and is about the database at `databasePath`. The engine says
// little more than "I/O error" for those, the codes it gives a broken
// database: a folder left to another user (by a run as root, say) would
// otherwise make every whole database look damaged.
QString EngineLockFolderRefusal(const FbError& e, const QString& databasePath, const QString& lockFolder);

// Sets aside the engine's shared files (in lockFolder) whose lock is held
// by a thread that no longer exists, and returns their names. Each such
// file starts with the engine's header and its process-shared lock, which
// does not free itself when its holder dies: a program killed while holding
// it would leave every later attach, of any program, waiting on it for
// good. Set aside, the file is made anew by the next attach. A lock that is
// free, or held by a live thread, is left alone.
QStringList SetAsideAbandonedEngineLocks(const QString& lockFolder);

}  // namespace db

namespace db {

// The pages an opening of the file writes before the engine can meet a
// broken page, as they stood before it: the header page (the engine counts
// attachments and transactions there) and the transaction inventory page
// where the opening's own transactions fall. Those are all that it writes
// as long as its reads collect no garbage (FbDatabase::Access::ReadsOnly);
// garbage collected on the way would change other pages. When the opening is refused
// for damage, putBack() writes them back, so that the file is left byte for
// byte as it was for whoever repairs it. Nothing is put back unless the
// pages differ from before only as an opening that committed nothing
// changes them (those counters moved forward, the states of the opening's
// own transactions): a file that anything else wrote is left as it is.
class OpeningSnapshot {
 public:
  // Reads the two pages (nothing when the file is no database of the
  // engine's format, or cannot be read).
  static OpeningSnapshot take(const QString& path);
  // True when the file is as it was, after putting back what the opening
  // wrote where needed; false when it was changed otherwise, or could not
  // be written. Waits (bounded) until the engine has let the file go. An
  // opening that started no transaction (an attach alone) says so: then a
  // transaction that ran meanwhile is another's, and nothing is put back.
  bool putBack(bool transactionsRan = true) const;

 private:
  QString m_path;
  qint64 m_pageSize = 0;
  QByteArray m_header;
  qint64 m_tipPage = -1;  // the page number of m_tip
  QByteArray m_tip;
};

}  // namespace db
