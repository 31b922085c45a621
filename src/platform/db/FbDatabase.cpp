#include "platform/db/FbDatabase.h"

#include <cstdio>
#include <mutex>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>

#include <firebird/Interface.h>
#include <ibase.h>

#include <langinfo.h>

#include <algorithm>
#include <clocale>
#include <cstring>
#include <utility>
#include <vector>

#include "platform/Cp1252.h"
#include "platform/db/FbFileCheck.h"

using namespace Firebird;

namespace db {

namespace {
constexpr unsigned kDialect = 3;
}

namespace {
// Refuses the client's shutdown when a signal asked for it; any other
// shutdown (the end of the process) goes ahead.
int refuseSignalShutdown(const int reason, const int mask, void*) {
  return (mask & fb_shut_confirmation) && reason == fb_shutrsn_signal ? 1 : 0;
}
}  // namespace

namespace {
// File names reach the engine in UTF-8 (isc_dpb_utf8_filename), and it turns
// them into the process's character set before it opens the file. File
// names on disk are UTF-8 (as Qt writes them), so that character set must be
// UTF-8 too: under the C locale, or any other, a folder named with "ò" or "€"
// could not be opened ("Cannot transliterate", "Invalid connection string").
// The engine reads the character set once, at its first use of a file name.
void useUtf8FileNames() {
  static bool done = false;
  if (done) return;
  done = true;
  const char* codeset = nl_langinfo(CODESET);
  if (codeset && (std::strcmp(codeset, "UTF-8") == 0 || std::strcmp(codeset, "utf8") == 0)) return;
  if (!std::setlocale(LC_CTYPE, "C.UTF-8")) std::setlocale(LC_CTYPE, "en_US.UTF-8");
}
}  // namespace

void FbDatabase::LeaveTerminationSignalsToProgram() {
  static bool done = false;
  if (done) return;
  done = true;
  ISC_STATUS_ARRAY status = {};
  fb_shutdown_callback(status, &refuseSignalShutdown, fb_shut_confirmation, nullptr);
}

IMaster* FbDatabase::master() { return fb_get_master_interface(); }
IUtil* FbDatabase::util() { return master()->getUtilInterface(); }

bool isPlainIdentifier(const QString& name) {
  if (name.isEmpty() || name.size() > 63) return false;
  for (qsizetype i = 0; i < name.size(); ++i) {
    const char16_t c = name.at(i).unicode();
    const bool letter = (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z');
    const bool digit = c >= u'0' && c <= u'9';
    if (i == 0 ? !letter : !(letter || digit || c == u'_' || c == u'$')) return false;
  }
  return true;
}

FbDatabase::FbDatabase() = default;

FbDatabase::~FbDatabase() {
  try {
    close();
  } catch (...) {
    // A destructor must not throw; the engine releases the handles anyway.
  }
  const std::vector<FbClient*> clients = m_clients;
  m_clients.clear();
  for (FbClient* c : clients) c->databaseDestroyed();
}

void FbDatabase::requireOpen() const {
  if (!m_attachment) throw FbError::client(QStringLiteral("Database non connesso."));
}

namespace {

// The database files this process's engine has open, each with the number
// of its connections.
std::mutex openFilesMutex;
QHash<QString, int> openFiles;

QString openFileKey(const QString& path) {
  const QString real = QFileInfo(path).canonicalFilePath();
  return real.isEmpty() ? QDir::cleanPath(QFileInfo(path).absoluteFilePath()) : real;
}

bool isOpenHere(const QString& key) {
  const std::lock_guard<std::mutex> lock(openFilesMutex);
  return openFiles.value(key) > 0;
}

void noteOpened(const QString& key) {
  const std::lock_guard<std::mutex> lock(openFilesMutex);
  ++openFiles[key];
}

void noteClosed(const QString& key) {
  if (key.isEmpty()) return;
  const std::lock_guard<std::mutex> lock(openFilesMutex);
  if (--openFiles[key] <= 0) openFiles.remove(key);
}

}  // namespace

void FbDatabase::open(const QString& path, const QString& user, const QString& password, Access access,
                      const OpeningSnapshot* before) {
  attach(path, user, password, false, 0, access, before);
}

void FbDatabase::createDatabase(const QString& path, const QString& user,
                                const QString& password, int pageSize) {
  attach(path, user, password, true, pageSize, Access::Work, nullptr);
}

void FbDatabase::attach(const QString& path, const QString& user, const QString& password,
                        bool create, int pageSize, Access access, const OpeningSnapshot* before) {
  close();
  // A program killed while it held a lock of the engine's shared files
  // would hold every attach after it, of this program and any other, for
  // good: such files are set aside before the engine first maps them.
  static std::once_flag locksChecked;
  std::call_once(locksChecked, [] {
    const QString folder = EngineLockFolder();
    for (const QString& name : SetAsideAbandonedEngineLocks(folder))
      std::fprintf(stderr,
                   "qorp: il file %s del motore del database era bloccato da un programma terminato: "
                   "rimosso, il motore ne crea uno nuovo.\n",
                   QFile::encodeName(QDir(folder).filePath(name)).constData());
  });
  const QString refused = (create ? QStringLiteral("Impossibile creare il Database \"%1\": ")
                                   : QStringLiteral("Impossibile aprire il Database \"%1\": "))
                              .arg(QDir::toNativeSeparators(path));
  // A full disk under the engine's folder ends the program as soon as the
  // engine touches a page of new shared files there. Another connection to
  // a file this process has open makes none: the engine's files for it are
  // there already.
  const QString fileKey = openFileKey(path);
  if (!isOpenHere(fileKey)) {
    const QString noRoom = EngineLockFolderRoomTrouble(EngineLockFolderBytes());
    if (!noRoom.isEmpty()) throw FbError::client(refused + noRoom);
  }
  if (IsEngineOwnFile(path))
    throw FbError::client(refused + QStringLiteral("il percorso \u00E8 un file di lavoro del motore del Database, "
                                                   "non un Database."));
  // A file that shows itself broken is not handed to the engine, which
  // would write its counters into it before it meets the broken page.
  if (!create) {
    // The engine would open a pipe or a device as it opens a file, and wait
    // on it for good.
    const QString what = NotARegularFile(path);
    if (!what.isEmpty())
      throw FbError::client(QStringLiteral("Impossibile aprire il Database \"%1\": il percorso non \u00E8 un file "
                                           "ma %2.")
                                .arg(QDir::toNativeSeparators(path), what));
    const QString damage = DatabaseFileDamage(path);
    if (!damage.isEmpty())
      throw FbError(kDatabaseCorrupt, -902, QStringLiteral("file danneggiato, non aperto: ") + damage);
  }
  // What the attach writes before the engine meets a broken page, as it
  // stood: put back when the engine refuses the file as damaged (by the
  // caller, when it took it).
  const OpeningSnapshot own = create || before ? OpeningSnapshot() : OpeningSnapshot::take(path);
  useUtf8FileNames();
  IStatus* st = master()->getStatus();
  ThrowStatusWrapper status(st);
  IXpbBuilder* dpb = nullptr;
  IProvider* provider = master()->getDispatcher();
  try {
    dpb = util()->getXpbBuilder(&status, IXpbBuilder::DPB, nullptr, 0);
    dpb->insertString(&status, isc_dpb_user_name, Cp1252::fromUnicode(user).constData());
    dpb->insertString(&status, isc_dpb_password, Cp1252::fromUnicode(password).constData());
    dpb->insertString(&status, isc_dpb_lc_ctype, "WIN1252");
    // Garbage (record versions no transaction sees any more) is collected
    // by the engine's own collector, never by the connection that meets it
    // as it reads. A reader that collected would follow the old versions to
    // pages that no current row needs, and write the pages it has freed so
    // far before it meets one of those that is broken: an opening refused
    // for damage would then have changed the file, and a file whose current
    // rows are whole would be refused at all. The collector that meets a
    // broken page stops there and the engine logs it; what is read stays
    // readable.
    dpb->insertString(&status, isc_dpb_config, "Providers=Engine12\nGCPolicy=background");
    dpb->insertTag(&status, isc_dpb_utf8_filename);
    if (access == Access::ReadsOnly) dpb->insertInt(&status, isc_dpb_no_garbage_collect, 0);
    if (create) {
      dpb->insertInt(&status, isc_dpb_sql_dialect, kDialect);
      dpb->insertString(&status, isc_dpb_set_db_charset, "WIN1252");
      if (pageSize > 0) dpb->insertInt(&status, isc_dpb_page_size, pageSize);
    }
    const QByteArray file = path.toUtf8();
    if (create)
      m_attachment = provider->createDatabase(&status, file.constData(),
                                              dpb->getBufferLength(&status), dpb->getBuffer(&status));
    else
      m_attachment = provider->attachDatabase(&status, file.constData(),
                                              dpb->getBufferLength(&status), dpb->getBuffer(&status));
    m_path = path;
    m_access = access;
    m_fileKey = fileKey;
    noteOpened(m_fileKey);
  } catch (const FbException& e) {
    FbError err = FbError::fromStatus(e.getStatus());
    if (dpb) dpb->dispose();
    provider->release();
    st->dispose();
    if (err.fileDamaged() && !before) own.putBack();
    // Refused for the engine's own folder, not for the file: the user is
    // told which folder or file to see to, never that the database is bad.
    const QString folderFault = EngineLockFolderRefusal(err, path, EngineLockFolder());
    if (!folderFault.isEmpty()) throw FbError::client(refused + folderFault + QStringLiteral("\n\n") + err.detail());
    throw err;
  }
  dpb->dispose();
  provider->release();
  st->dispose();
}

void FbDatabase::endWorkOnAttachment() {
  // Clients may remove themselves, or others, while being told.
  notifyClients(&FbClient::transactionEnding);
  notifyClients(&FbClient::databaseClosing);
  freeGeneratorStatements();
  if (!m_transaction) return;
  IStatus* st = master()->getStatus();
  ThrowStatusWrapper status(st);
  try {
    m_transaction->rollback(&status);
  } catch (const FbException&) {
    m_transaction->release();
  }
  m_transaction = nullptr;
  st->dispose();
}

void FbDatabase::close() {
  if (!m_attachment) return;
  endWorkOnAttachment();
  IStatus* st = master()->getStatus();
  ThrowStatusWrapper status(st);
  try {
    m_attachment->detach(&status);
  } catch (const FbException&) {
    m_attachment->release();
  }
  m_attachment = nullptr;
  m_access = Access::Work;
  m_path.clear();
  noteClosed(std::exchange(m_fileKey, QString()));
  st->dispose();
}

void FbDatabase::moveAttachmentTo(FbDatabase& other) {
  if (&other == this || !m_attachment) return;
  other.close();
  endWorkOnAttachment();
  other.m_attachment = std::exchange(m_attachment, nullptr);
  other.m_access = std::exchange(m_access, Access::Work);
  other.m_path = std::exchange(m_path, QString());
  other.m_fileKey = std::exchange(m_fileKey, QString());
}

ITransaction* FbDatabase::transaction() {
  startTransaction();
  return m_transaction;
}

namespace {
std::atomic<quint64> g_workSerial{1};
}  // namespace

quint64 FbDatabase::workSerial() { return g_workSerial.load(); }
void FbDatabase::noteWork() { g_workSerial.fetch_add(1); }

void FbDatabase::startTransaction() {
  requireOpen();
  if (m_transaction) return;
  IStatus* st = master()->getStatus();
  ThrowStatusWrapper status(st);
  IXpbBuilder* tpb = nullptr;
  try {
    tpb = util()->getXpbBuilder(&status, IXpbBuilder::TPB, nullptr, 0);
    tpb->insertTag(&status, m_access == Access::ReadsOnly ? isc_tpb_read : isc_tpb_write);
    tpb->insertTag(&status, isc_tpb_read_committed);
    tpb->insertTag(&status, isc_tpb_rec_version);
    tpb->insertTag(&status, isc_tpb_nowait);
    m_transaction = m_attachment->startTransaction(&status, tpb->getBufferLength(&status),
                                                   tpb->getBuffer(&status));
  } catch (const FbException& e) {
    FbError err = FbError::fromStatus(e.getStatus());
    if (tpb) tpb->dispose();
    st->dispose();
    throw err;
  }
  tpb->dispose();
  st->dispose();
}

void FbDatabase::endTransaction(bool commitWork) {
  requireOpen();
  if (!m_transaction) return;
  notifyClients(&FbClient::transactionEnding);
  noteWork();
  IStatus* st = master()->getStatus();
  ThrowStatusWrapper status(st);
  try {
    if (commitWork)
      m_transaction->commit(&status);
    else
      m_transaction->rollback(&status);
    m_transaction = nullptr;  // released by a successful end
  } catch (const FbException& e) {
    FbError err = FbError::fromStatus(e.getStatus());
    st->dispose();
    throw err;  // a failed commit keeps the transaction: the caller may roll back
  }
  st->dispose();
}

void FbDatabase::commit() { endTransaction(true); }
void FbDatabase::rollback() { endTransaction(false); }

void FbDatabase::commitRetaining() {
  requireOpen();
  if (!m_transaction) return;
  IStatus* st = master()->getStatus();
  ThrowStatusWrapper status(st);
  try {
    noteWork();
    m_transaction->commitRetaining(&status);
  } catch (const FbException& e) {
    FbError err = FbError::fromStatus(e.getStatus());
    st->dispose();
    throw err;
  }
  st->dispose();
  notifyClients(&FbClient::workCommitted);
}

void FbDatabase::rollbackRetaining() {
  requireOpen();
  if (!m_transaction) return;
  IStatus* st = master()->getStatus();
  ThrowStatusWrapper status(st);
  try {
    noteWork();
    m_transaction->rollbackRetaining(&status);
  } catch (const FbException& e) {
    FbError err = FbError::fromStatus(e.getStatus());
    st->dispose();
    throw err;
  }
  st->dispose();
  notifyClients(&FbClient::workRolledBack);
}

void FbDatabase::executeImmediate(const QString& sql) {
  ITransaction* tra = transaction();
  IStatus* st = master()->getStatus();
  ThrowStatusWrapper status(st);
  const QByteArray text = Cp1252::fromUnicode(sql);
  noteWork();
  try {
    m_attachment->execute(&status, tra, static_cast<unsigned>(text.size()), text.constData(),
                          kDialect, nullptr, nullptr, nullptr, nullptr);
  } catch (const FbException& e) {
    FbError err = FbError::fromStatus(e.getStatus());
    st->dispose();
    throw err;
  }
  st->dispose();
}

long long FbDatabase::nextGeneratorValue(const QString& generatorName) {
  if (!isPlainIdentifier(generatorName))
    throw FbError::client(QStringLiteral("Nome di generatore non valido: %1").arg(generatorName));
  ITransaction* tra = transaction();
  IStatus* st = master()->getStatus();
  ThrowStatusWrapper status(st);
  const QString key = generatorName.toUpper();
  auto it = m_generators.find(key);
  IMetadataBuilder* builder = nullptr;
  long long value = 0;
  try {
    if (it == m_generators.end()) {
      const QByteArray text = QByteArray("SELECT GEN_ID(") + key.toLatin1() + ", 1) FROM RDB$DATABASE";
      GeneratorStatement g;
      builder = master()->getMetadataBuilder(&status, 1);
      builder->setType(&status, 0, SQL_INT64);
      builder->setLength(&status, 0, sizeof(ISC_INT64));
      builder->setScale(&status, 0, 0);
      g.output = builder->getMetadata(&status);
      builder->release();
      builder = nullptr;
      try {
        g.statement = m_attachment->prepare(&status, tra, static_cast<unsigned>(text.size()), text.constData(),
                                            kDialect, 0);
      } catch (...) {
        g.output->release();
        throw;
      }
      it = m_generators.emplace(key, g).first;
    }
    IMessageMetadata* meta = it->second.output;
    std::vector<unsigned char> buffer(meta->getMessageLength(&status));
    it->second.statement->execute(&status, tra, nullptr, nullptr, meta, buffer.data());
    ISC_INT64 v = 0;
    memcpy(&v, buffer.data() + meta->getOffset(&status, 0), sizeof v);
    value = v;
  } catch (const FbException& e) {
    FbError err = FbError::fromStatus(e.getStatus());
    if (builder) builder->release();
    st->dispose();
    throw err;
  }
  st->dispose();
  return value;
}

void FbDatabase::freeGeneratorStatements() {
  for (auto& [name, g] : m_generators) {
    IStatus* st = master()->getStatus();
    ThrowStatusWrapper status(st);
    try {
      g.statement->free(&status);
    } catch (const FbException&) {
      g.statement->release();
    }
    st->dispose();
    g.output->release();
  }
  m_generators.clear();
}

long long FbDatabase::pageWritesSoFar() {
  if (!m_attachment) return -1;
  IStatus* st = master()->getStatus();
  ThrowStatusWrapper status(st);
  static const char kSql[] =
      "SELECT CAST(i.MON$PAGE_WRITES AS BIGINT) FROM MON$IO_STATS i "
      "JOIN MON$DATABASE d ON d.MON$STAT_ID=i.MON$STAT_ID";
  long long n = -1;
  ITransaction* tra = nullptr;
  IStatement* stmt = nullptr;
  IMessageMetadata* meta = nullptr;
  try {
    tra = m_attachment->startTransaction(&status, 0, nullptr);
    stmt = m_attachment->prepare(&status, tra, 0, kSql, kDialect, IStatement::PREPARE_PREFETCH_METADATA);
    meta = stmt->getOutputMetadata(&status);
    std::vector<unsigned char> buffer(meta->getMessageLength(&status));
    stmt->execute(&status, tra, nullptr, nullptr, meta, buffer.data());
    std::memcpy(&n, buffer.data() + meta->getOffset(&status, 0), sizeof n);
    tra->commit(&status);
    tra = nullptr;
  } catch (const FbException&) {
    n = -1;
  }
  try {
    if (meta) meta->release();
    if (stmt) stmt->free(&status);
    if (tra) tra->rollback(&status);
  } catch (const FbException&) {
  }
  st->dispose();
  return n;
}

void FbDatabase::notifyClients(void (FbClient::*what)()) {
  // A client told first may free others (a dataset its statements): only
  // those still registered are told.
  const std::vector<FbClient*> clients = m_clients;
  for (FbClient* c : clients)
    if (std::find(m_clients.begin(), m_clients.end(), c) != m_clients.end()) (c->*what)();
}

void FbDatabase::addClient(FbClient* client) {
  if (std::find(m_clients.begin(), m_clients.end(), client) == m_clients.end())
    m_clients.push_back(client);
}

void FbDatabase::removeClient(FbClient* client) {
  m_clients.erase(std::remove(m_clients.begin(), m_clients.end(), client), m_clients.end());
}

}  // namespace db
