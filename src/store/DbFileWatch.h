#pragma once
// Whether the file at the database's path is still the one the engine has
// open. Renamed over or deleted, the engine goes on writing into a file
// that nobody will see again; copied over in place, it writes its pages
// into another database. The file is told by its place on the disk (device
// and inode) and by its header page: the database's creation stamp, and the
// engine's transaction counter, which only grows while the file is ours.
#include <QByteArray>
#include <QString>
#include <QtGlobal>

struct TDbFileIdentity {
  bool known = false;
  quint64 device = 0;
  quint64 inode = 0;
  QByteArray creation;         // creation stamp of the header page
  quint32 nextTransaction = 0;  // transaction counter of the header page
};

enum class DbFileState {
  Same,         // the file the engine opened
  Missing,      // no file at the path any more
  Replaced,     // another file at the path (renamed over, or made anew)
  Overwritten,  // the same file, with another database's content
};

// Reads the file at the path; known is false when it cannot be read as a
// database file of this engine.
TDbFileIdentity ReadDbFileIdentity(const QString& APath);

// Compares the file at the path with the one opened. Nothing is told when
// the opened one is not known.
DbFileState CheckDbFile(const TDbFileIdentity& AOpened, const QString& APath, TDbFileIdentity* ANow = nullptr);

// The message that stops the work, with the path.
QString DbFileChangedMessage(const QString& APath);

// A file that was renamed over or deleted still holds, while the engine
// has it open, everything committed so far: it is copied next to the path
// (APath + ".recuperato", numbered when taken). The copy's name, empty when
// it could not be made.
QString SalvageOpenDbFile(const TDbFileIdentity& AOpened, const QString& APath);

// Takes the opened file away from the engine (its descriptor then reads
// nothing and writes nowhere), so that no page of it reaches the database
// that was copied over it in place. False when it is not found.
bool DetachOpenDbFile(const TDbFileIdentity& AOpened);
