#pragma once
// The demo gateway: a small stand-alone gateway for trying the program on
// a fresh machine. It serves, on 127.0.0.1 only, the gateway functions the
// client calls (login, procedure list and versions, index, credit check,
// procedure item, purchase with the package download, confirmation,
// sign-on token) from a catalogue file and a folder of packages, and keeps
// its users, credit packages and transactions in a state file, so that
// credit spent stays spent across restarts.
//
// A purchase costs credit only when it is confirmed: starting one sends the
// package and opens the transaction, and the confirmation (committrans)
// charges it. A download that never arrived, and the purchase tried again,
// cost nothing until one of them is confirmed; what the credit check shows
// is the credit not spent on confirmed purchases.
//
// Connections are served each on its own thread (up to a cap), with time
// limits on reads and writes; wrong passwords for a user name make the
// next tries for that name wait longer and longer.
//
// The catalogue (JSON) names the procedures with their versions, cost and
// package file, the sections of the index, and the seed of the state file
// (users and credit packages) used when the state file does not exist yet.
// Passwords are kept in the state file only as salted hashes.
#include <QHash>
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

  // Answers one request (no network involved). Safe from several threads;
  // a request for a user name with recent wrong passwords waits its turn.
  gwproto::Response Handle(const gwproto::Request& req);

  // Listens on 127.0.0.1:port (0: a port the system chooses).
  bool Listen(quint16 port, QString& error);
  quint16 Port() const { return m_server.Port(); }
  // Serves until Stop() (blocking), or in a thread of its own.
  void Serve();
  void Start();
  void Stop();
  // Writing one byte here makes Serve() return once the connections still
  // open have ended, which they do within a fraction of a second (safe from
  // a signal handler).
  int WakeFd() const { return m_server.WakeFd(); }

  // The credit left on a user's packages, summed (for tests and the log).
  int CreditLeft(const QString& user) const;
  // The functions served so far, in order (for tests).
  QStringList Served() const;

 private:
  bool saveState(QString* error = nullptr);
  // A state file of the earlier gateway, which charged a purchase when it
  // began: its open purchases give their credit back.
  void upgradeState();
  // The user's record when the credentials are right, else empty; it takes
  // the same time whether the name exists or not and wherever the password
  // differs.
  QJsonObject authorised(const QString& name, const QString& password) const;
  // Waits while earlier wrong passwords for this name ask it to; false when
  // the wait would be too long (the request is refused) or the server stops.
  bool awaitLoginTurn(const QString& name);
  // Counts a wrong password for this name, or forgets its failures.
  void noteLogin(const QString& name, bool ok);
  QJsonObject procedure(const QString& codice) const;
  QJsonObject procedureById(int procId) const;
  // The version of a procedure (0: the current one, the last listed).
  QJsonObject version(const QJsonObject& proc, int verId) const;
  QString procRecord(const QJsonObject& proc, const QJsonObject& ver) const;
  // Indexes into the state's credit packages usable by this user for this
  // procedure today, the one with most credit left first.
  QList<int> usableCredits(const QString& user) const;

  gwproto::Response authUser(const QJsonObject& user);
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

  // One lock around the state and its saving: every request that reads or
  // changes the state holds it from start to end.
  mutable std::mutex m_stateMutex;
  QJsonObject m_catalogue;
  QJsonObject m_state;
  QString m_packageDir;
  QString m_stateFile;
  gwproto::LoopbackServer m_server;
  mutable std::mutex m_servedMutex;
  QStringList m_served;
  struct LoginFailures {
    int count = 0;           // wrong passwords in a row
    qint64 lastFailure = 0;  // when the last came (ms of a steady clock)
    qint64 nextTry = 0;      // when the next try may be checked
  };
  std::mutex m_loginMutex;
  QHash<QString, LoginFailures> m_loginFailures;

 public:
  // Lines of the log go to stderr unless switched off (tests).
  bool Verbose = true;
  // The wait before the fourth try after three wrong passwords in a row for
  // a name; it doubles with each further failure, up to eight times this.
  int LoginDelayMs = 1000;
  // How long a connection may send or take nothing before it is ended
  // (set before Listen).
  int IoTimeoutMs = 10000;
};

// The salted hash kept for a password: hex SHA-256 of salt + password.
QString DemoPasswordHash(const QString& salt, const QString& password);
