#pragma once
// The demo gateway: a small stand-alone gateway for trying the program on
// a fresh machine. It serves, on 127.0.0.1 only, the gateway functions the
// client calls (login, procedure list and versions, index, credit check,
// procedure item, purchase with the package download, confirmation,
// sign-on token) from a catalogue file and a folder of packages, and keeps
// its users, credit packages and transactions in a state file, so that
// credit spent stays spent across restarts.
//
// The catalogue (JSON) names the procedures with their versions, cost and
// package file, the sections of the index, and the seed of the state file
// (users and credit packages) used when the state file does not exist yet.
// Passwords are kept in the state file only as salted hashes.
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <mutex>

#include "protocol/GatewayProtocol.h"
#include "protocol/LoopbackServer.h"

class DemoGateway {
 public:
  DemoGateway() = default;
  ~DemoGateway();
  DemoGateway(const DemoGateway&) = delete;
  DemoGateway& operator=(const DemoGateway&) = delete;

  // Reads the catalogue and the state (creating the state from the seed
  // when the file is missing). False with a readable error otherwise.
  bool Load(const QString& catalogueFile, const QString& packageDir, const QString& stateFile, QString& error);

  // Answers one request (no network involved).
  gwproto::Response Handle(const gwproto::Request& req);

  // Listens on 127.0.0.1:port (0: a port the system chooses).
  bool Listen(quint16 port, QString& error);
  quint16 Port() const { return m_server.Port(); }
  // Serves until Stop() (blocking), or in a thread of its own.
  void Serve();
  void Start();
  void Stop();
  // Writing one byte here makes Serve() return (safe from a signal handler).
  int WakeFd() const { return m_server.WakeFd(); }

  // The credit left on a user's packages, summed (for tests and the log).
  int CreditLeft(const QString& user) const;
  // The functions served so far, in order (for tests).
  QStringList Served() const;

 private:
  bool saveState(QString* error = nullptr);
  // The user's record when the Basic credentials are right, else empty.
  QJsonObject authorised(const gwproto::Request& req) const;
  QJsonObject procedure(const QString& codice) const;
  QJsonObject procedureById(int procId) const;
  // The version of a procedure (0: the current one, the last listed).
  QJsonObject version(const QJsonObject& proc, int verId) const;
  QString procRecord(const QJsonObject& proc, const QJsonObject& ver) const;
  // Indexes into the state's credit packages usable by this user for this
  // procedure today, the one with most credit left first.
  QList<int> usableCredits(const QString& user) const;

  gwproto::Response authUser(const gwproto::Request& req);
  gwproto::Response procList(const QJsonObject& user);
  gwproto::Response procVerList(const gwproto::Request& req);
  gwproto::Response indList(const QJsonObject& user, bool ext);
  gwproto::Response mieiProc(const QJsonObject& user);
  gwproto::Response checkTrans(const gwproto::Request& req, const QJsonObject& user);
  gwproto::Response procItem(const gwproto::Request& req);
  gwproto::Response startTrans(const gwproto::Request& req, const QJsonObject& user);
  gwproto::Response commitTrans(const gwproto::Request& req, const QJsonObject& user);
  gwproto::Response getTrans(const gwproto::Request& req, const QJsonObject& user);
  gwproto::Response authPassToken(const QJsonObject& user);
  QString mieiProcRecords(const QJsonObject& user) const;
  void serveConnection(int fd);
  void log(const QString& line) const;

  QJsonObject m_catalogue;
  QJsonObject m_state;
  QString m_packageDir;
  QString m_stateFile;
  gwproto::LoopbackServer m_server;
  mutable std::mutex m_servedMutex;
  QStringList m_served;

 public:
  // Lines of the log go to stderr unless switched off (tests).
  bool Verbose = true;
};

// The salted hash kept for a password: hex SHA-256 of salt + password.
QString DemoPasswordHash(const QString& salt, const QString& password);
