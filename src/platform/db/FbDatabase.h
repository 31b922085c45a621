#pragma once
// One connection to a Firebird database through the embedded engine, with
// the one long transaction that every statement and dataset on it shares.
//
// The transaction (read committed, record versions, no wait) starts by
// itself with the first statement after the connection opens and stays
// open: units of work end with commitRetaining() or rollbackRetaining(),
// which keep it (and every open cursor) alive. commit() and rollback() end
// it; open cursors and datasets on the connection are closed first, and the
// next statement starts a new transaction.
//
// close() rolls back whatever is still uncommitted: nothing reaches the
// database unless a caller committed it.
#include <QByteArray>
#include <QString>
#include <map>
#include <vector>

#include "platform/db/FbError.h"

namespace Firebird {
class IAttachment;
class IStatement;
class IMessageMetadata;
class ITransaction;
class IUtil;
class IMaster;
}  // namespace Firebird

namespace db {

class OpeningSnapshot;

// Something that lives on the connection and must hear when the transaction
// ends for good or the connection closes (queries, datasets).
class FbClient {
 public:
  virtual ~FbClient() = default;
  // Called before a full commit or rollback: cursors must be closed.
  virtual void transactionEnding() = 0;
  // Called after a retaining commit: the work so far is stored.
  virtual void workCommitted() {}
  // Called after a retaining rollback: what the transaction wrote since its
  // last commit is undone, and rows read since then may show it.
  virtual void workRolledBack() {}
  // Called before the connection closes: engine handles must be released.
  virtual void databaseClosing() = 0;
  // Called when the connection object itself goes away.
  virtual void databaseDestroyed() {}
};

class FbDatabase {
 public:
  FbDatabase();
  ~FbDatabase();  // closes (rolling back)
  FbDatabase(const FbDatabase&) = delete;
  FbDatabase& operator=(const FbDatabase&) = delete;

  // What a connection may change in the file besides what its
  // transactions store.
  enum class Access {
    // A connection for work: the garbage its reads meet (record versions
    // no transaction can see any more) is left to the engine's collector,
    // which frees it in the background while the program works.
    Work,
    // Reads only: no garbage collection and read-only transactions, so that
    // the file changes by nothing but the engine's counters of attachments
    // and transactions (the header and the transaction inventory). Data
    // that such a connection read whole can then be worked on without the
    // engine meeting a broken page after it has changed others.
    ReadsOnly,
  };

  // Attaches to an existing database file. Throws FbError; a file whose
  // own bytes show it damaged (DatabaseFileDamage) is refused before the
  // engine attaches, with the engine's code for a corrupt file
  // (kDatabaseCorrupt, SQL code -902) and the damage found; a path that is
  // no regular file (a folder, a pipe, a device) is refused unopened, with a
  // message of this layer (no engine code).
  //
  // When the engine refuses the file as damaged, the counters that the
  // attach moved on are put back (OpeningSnapshot). A caller whose opening
  // runs more than this attach passes the file as it stood before its
  // opening began (`before`): the file is then read for that once, and the
  // caller puts it back when its opening is refused.
  void open(const QString& path, const QString& user, const QString& password, Access access = Access::Work,
            const OpeningSnapshot* before = nullptr);
  // Creates a new database file (dialect 3, default character set WIN1252)
  // and leaves it open. Throws FbError (e.g. when the file exists).
  void createDatabase(const QString& path, const QString& user, const QString& password,
                      int pageSize = 8192);
  // Rolls back uncommitted work, closes every client and detaches.
  void close();
  // As close(), but the attachment is not detached: `other`, which must be
  // closed, holds it from now on.
  void moveAttachmentTo(FbDatabase& other);
  bool isOpen() const { return m_attachment != nullptr; }
  const QString& path() const { return m_path; }

  bool inTransaction() const { return m_transaction != nullptr; }
  // Starts the transaction when none is active (statements do it themselves).
  void startTransaction();
  void commit();
  void commitRetaining();
  void rollback();
  void rollbackRetaining();

  // Runs SQL text as it stands (no parameters, no result), e.g. DDL.
  void executeImmediate(const QString& sql);
  // A number that moves on whenever any statement runs, or any transaction
  // of any connection in this program commits or rolls back: a value read
  // from a database stays current as long as this number is unchanged.
  static quint64 workSerial();
  static void noteWork();
  // GEN_ID(name, 1). The name must be a plain identifier.
  long long nextGeneratorValue(const QString& generatorName);

  // The pages the engine has written to the database file since it opened
  // it (each a forced write when the file is opened with synchronous
  // writes), read from the monitoring tables in a transaction of its own:
  // within one transaction they keep what they showed first. -1 when they
  // cannot be read.
  long long pageWritesSoFar();

  // The database client catches SIGINT and SIGTERM itself and shuts every
  // connection down from a thread of its own, racing the program's orderly
  // close (a detach that hangs or crashes, settings never written). A program
  // that ends on those signals through its own event loop calls this once,
  // before its first connection: the client then leaves them to it.
  static void LeaveTerminationSignalsToProgram();

  // For the statements of this layer.
  Firebird::IAttachment* attachment() const { return m_attachment; }
  Firebird::ITransaction* transaction();  // starts it when needed
  static Firebird::IMaster* master();
  static Firebird::IUtil* util();
  void addClient(FbClient* client);
  void removeClient(FbClient* client);

 private:
  void attach(const QString& path, const QString& user, const QString& password, bool create,
              int pageSize, Access access, const OpeningSnapshot* before);
  void endTransaction(bool commitWork);
  // Tells the clients that the connection closes and rolls back its
  // transaction; the attachment stays.
  void endWorkOnAttachment();
  void requireOpen() const;
  void notifyClients(void (FbClient::*what)());
  void freeGeneratorStatements();

  Firebird::IAttachment* m_attachment = nullptr;
  Firebird::ITransaction* m_transaction = nullptr;
  Access m_access = Access::Work;
  QString m_path;
  QString m_fileKey;  // the file as this process counts its open files
  std::vector<FbClient*> m_clients;
  // The statement that draws from each generator, prepared at its first
  // use: new rows draw a key every time.
  struct GeneratorStatement {
    Firebird::IStatement* statement = nullptr;
    Firebird::IMessageMetadata* output = nullptr;
  };
  std::map<QString, GeneratorStatement> m_generators;
};

// True when the text is a plain SQL identifier (letters, digits, "_", "$",
// starting with a letter) that may be written into a statement unquoted.
bool isPlainIdentifier(const QString& name);

}  // namespace db
