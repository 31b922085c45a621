// The gateway operations that tell who the user is and what can be bought
// (login, procedure list, versions of one procedure, procedure index with
// the user's own procedures), and their importers into the local database
// and the data module's memory tables.
#include <QDomDocument>
#include <QHash>
#include <exception>
#include <vector>

#include "gateway/uWINET.h"
#include "platform/db/FbQuery.h"
#include "store/Global.h"

namespace {

const QString kSaveFailed = QStringLiteral("Errore durante il salvataggio del database.");

QDomElement firstChild(const QDomNode& parent, const QString& name) {
  return parent.isNull() ? QDomElement() : parent.firstChildElement(name);
}

// Every child element named "record" of a payload.
template <typename F>
void forEachRecord(const QDomElement& dataset, F&& f) {
  for (QDomElement r = dataset.firstChildElement(QStringLiteral("record")); !r.isNull();
       r = r.nextSiblingElement(QStringLiteral("record")))
    f(r);
}

// Commits the posted work of earlier units, so that a rollback of the
// import takes back only the import.
void commitPending(Tdm& d) {
  if (d.Transaction.InTransaction()) d.Transaction.CommitRetaining();
}

void rollback(Tdm& d) {
  try {
    if (d.Transaction.InTransaction()) d.Transaction.RollbackRetaining();
  } catch (const std::exception&) {
    // The connection is gone: nothing of the import was committed anyway.
  }
}

// Holds a table's notifications back while it is filled.
struct ControlsHeld {
  explicit ControlsHeld(db::DataSet& ds) : ds(ds) { ds.disableControls(); }
  ~ControlsHeld() { ds.enableControls(); }
  db::DataSet& ds;
};

void reopen(db::DataSet& ds) {
  ds.close();
  ds.open();
}

}  // namespace

TWProc ReadWProc(const QDomNode& record) {
  TWProc p;
  p.WProcID = GetChildNodeValueAsInteger(record, QStringLiteral("proc_id"));
  p.WCodice = GetChildNodeValueAsString(record, QStringLiteral("codice"));
  p.WTitolo = GetChildNodeValueAsString(record, QStringLiteral("titolo"), true);
  p.WPub = GetChildNodeValueAsString(record, QStringLiteral("pubb"));
  p.WVerid = GetChildNodeValueAsInteger(record, QStringLiteral("verid"));
  p.WVernum = GetChildNodeValueAsString(record, QStringLiteral("vernum"));
  p.WVerdata = GetChildNodeValueAsDate(record, QStringLiteral("verdata"));
  p.WVernote = GetChildNodeValueAsString(record, QStringLiteral("vernote"), true);
  return p;
}

bool TWINET::parseResponse(QDomElement& response) {
  QDomDocument doc;
  if (!ParseXmlBytes(FXmlResponse, doc)) return false;
  response = doc.documentElement();
  return !response.isNull() && response.tagName() == u"response";
}

void TWINET::readMessage(const QDomElement& response) {
  const QDomElement error = firstChild(response, QStringLiteral("error"));
  const QDomElement message = firstChild(error, QStringLiteral("message"));
  if (!message.isNull()) FLastMessage = message.text();
}

namespace {
bool resultOk(const QDomElement& response) {
  const QDomElement r = response.firstChildElement(QStringLiteral("result"));
  return !r.isNull() && r.text() == u"OK";
}
}  // namespace

// ------------------------------------------------------------ authuser

bool TWINET::UserAuth() {
  TUser& u = AppSettings.User;
  u.UserID = 0;
  u.Cognome.clear();
  u.Nome.clear();
  u.Email.clear();
  u.Ente.clear();
  u.TestMode = false;
  FPlayerMinVer.clear();
  if (Http_Get(callResourceUserAuth) != 200) return false;
  QDomElement response;
  if (!parseResponse(response)) return false;
  if (HasAttrib(response, QStringLiteral("ply_min_ver")))
    FPlayerMinVer = GetAttribAsString(response, QStringLiteral("ply_min_ver"));
  const bool ok = resultOk(response);
  const QDomElement info = firstChild(response, QStringLiteral("userinfo"));
  if (!info.isNull()) {
    u.UserID = GetChildNodeValueAsInteger(info, QStringLiteral("userid"));
    const auto take = [&info](const char* name, QString& target) {
      const QDomElement e = info.firstChildElement(QString::fromLatin1(name));
      if (!e.isNull()) target = e.text();
    };
    take("username", u.Username);
    take("cognome", u.Cognome);
    take("nome", u.Nome);
    take("email", u.Email);
    take("ente", u.Ente);
    const QDomElement tm = info.firstChildElement(QStringLiteral("test_mode"));
    if (!tm.isNull()) u.TestMode = tm.text() == u"S";
  }
  readMessage(response);
  return ok;
}

// ------------------------------------------------------------ proclist

bool TWINET::ProcList() {
  if (Http_Get(callResourceProcList) != 200) return false;
  QDomElement response;
  if (!parseResponse(response)) return false;
  bool ok = resultOk(response);
  if (ok) {
    const QDomElement dataset = firstChild(response, QStringLiteral("dataset"));
    if (!dataset.isNull()) ok = importProcList(dataset);
  }
  readMessage(response);
  return ok;
}

// After the import, SYNC is "S" exactly for the procedures of the list and
// "N" for every other row, and each listed procedure carries the list's
// values. Only rows whose stored values differ are written: a refresh
// that changes little costs little, whatever the length of the list.
bool TWINET::importProcList(const QDomElement& dataset) {
  struct Known {
    int procId = 0;
    bool exact = false;  // no NULL among the compared columns
    QString sync;
    TWProc values;
    bool offered = false;
  };
  Tdm& d = data();
  try {
    commitPending(d);
    std::vector<Known> rows;
    // The rows by their code (the first one of a code wins, as a search
    // from the top would find it).
    QHash<QString, qsizetype> byCode;
    {
      db::FbQuery known(d.Database);
      known.setSql(QStringLiteral("SELECT * FROM PROC ORDER BY PROC_ID"));
      known.open();
      const QStringList compared = {QStringLiteral("SYNC"),     QStringLiteral("W_PROC_ID"),
                                    QStringLiteral("W_CODICE"), QStringLiteral("W_TITOLO"),
                                    QStringLiteral("W_VER_ID"), QStringLiteral("W_VER_NUM"),
                                    QStringLiteral("W_VER_DATA"), QStringLiteral("W_VER_NOTE")};
      while (!known.eof()) {
        Known k;
        k.procId = known.asInteger(QStringLiteral("PROC_ID"));
        k.exact = true;
        for (const QString& c : compared)
          if (known.isNull(c)) k.exact = false;
        k.sync = known.asString(QStringLiteral("SYNC"));
        k.values.WProcID = known.asInteger(QStringLiteral("W_PROC_ID"));
        k.values.WCodice = known.asString(QStringLiteral("W_CODICE"));
        k.values.WTitolo = known.asString(QStringLiteral("W_TITOLO"));
        k.values.WVerid = known.asInteger(QStringLiteral("W_VER_ID"));
        k.values.WVernum = known.asString(QStringLiteral("W_VER_NUM"));
        k.values.WVerdata = known.asDateTime(QStringLiteral("W_VER_DATA"));
        k.values.WVernote = known.asString(QStringLiteral("W_VER_NOTE"));
        if (!known.isNull(QStringLiteral("W_CODICE")) && !byCode.contains(k.values.WCodice))
          byCode.insert(k.values.WCodice, static_cast<qsizetype>(rows.size()));
        rows.push_back(std::move(k));
        known.next();
      }
    }
    db::FbQuery update(d.Database);
    update.setSql(QStringLiteral(
        "UPDATE PROC SET SYNC='S', W_PROC_ID=:W_PROC_ID, W_CODICE=:W_CODICE, W_TITOLO=:W_TITOLO, "
        "W_VER_ID=:W_VER_ID, W_VER_NUM=:W_VER_NUM, W_VER_DATA=:W_VER_DATA, W_VER_NOTE=:W_VER_NOTE "
        "WHERE PROC_ID=:PROC_ID"));
    db::FbQuery insert(d.Database);
    insert.setSql(QStringLiteral(
        "INSERT INTO PROC (PROC_ID, SYNC, W_PROC_ID, W_CODICE, W_TITOLO, W_VER_ID, W_VER_NUM, W_VER_DATA, "
        "W_VER_NOTE) VALUES (GEN_ID(GEN_PROC_ID, 1), 'S', :W_PROC_ID, :W_CODICE, :W_TITOLO, :W_VER_ID, "
        ":W_VER_NUM, :W_VER_DATA, :W_VER_NOTE) RETURNING PROC_ID"));
    const auto same = [](const TWProc& a, const TWProc& b) {
      return a.WProcID == b.WProcID && a.WCodice == b.WCodice && a.WTitolo == b.WTitolo && a.WVerid == b.WVerid &&
             a.WVernum == b.WVernum && a.WVerdata == b.WVerdata && a.WVernote == b.WVernote;
    };

    forEachRecord(dataset, [&](const QDomElement& record) {
      const TWProc p = ReadWProc(record);
      const auto it = byCode.constFind(p.WCodice);
      if (it != byCode.constEnd()) {
        Known& k = rows[static_cast<size_t>(it.value())];
        k.offered = true;
        if (k.exact && k.sync == u"S" && same(k.values, p)) return;
        update.setInt(QStringLiteral("PROC_ID"), k.procId);
      }
      db::FbQuery& q = it != byCode.constEnd() ? update : insert;
      q.setInt(QStringLiteral("W_PROC_ID"), p.WProcID);
      q.setText(QStringLiteral("W_CODICE"), p.WCodice);
      q.setText(QStringLiteral("W_TITOLO"), p.WTitolo);
      q.setInt(QStringLiteral("W_VER_ID"), p.WVerid);
      q.setText(QStringLiteral("W_VER_NUM"), p.WVernum);
      q.setDate(QStringLiteral("W_VER_DATA"), p.WVerdata);
      q.setText(QStringLiteral("W_VER_NOTE"), p.WVernote);
      q.execute();
      if (&q == &insert) {
        Known k;
        k.procId = insert.asInteger(QStringLiteral("PROC_ID"));
        byCode.insert(p.WCodice, static_cast<qsizetype>(rows.size()));
        rows.push_back(std::move(k));
      }
      Known& k = rows[static_cast<size_t>(byCode.value(p.WCodice))];
      // Written by this import: a later record with the same code
      // writes it again.
      k.offered = true;
      k.exact = false;
      q.close();
    });

    // Every row the list did not offer (or did not reach) says so.
    db::FbQuery notOffered(d.Database);
    notOffered.setSql(QStringLiteral("UPDATE PROC SET SYNC='N' WHERE PROC_ID=:PROC_ID"));
    for (const Known& k : rows) {
      if (k.offered || k.sync == u"N") continue;
      notOffered.setInt(QStringLiteral("PROC_ID"), k.procId);
      notOffered.execute();
      notOffered.close();
    }
    d.Transaction.CommitRetaining();
  } catch (const std::exception&) {
    FLastMessage = kSaveFailed;
    rollback(d);
    return false;
  }
  try {
    reopen(d.IBttProc);
  } catch (const std::exception&) {
    // The list is stored; the dataset is read again when the tables open.
  }
  return true;
}

// ------------------------------------------------------------ procverlist

bool TWINET::ProcVerList(int AProcID) {
  if (Http_Get(FormatRequestPath(callResourceProcVerList, {AProcID})) != 200) return false;
  QDomElement response;
  if (!parseResponse(response)) return false;
  bool ok = resultOk(response);
  if (ok) {
    const QDomElement dataset = firstChild(response, QStringLiteral("dataset"));
    if (!dataset.isNull()) ok = importProcVer(dataset);
  }
  readMessage(response);
  return ok;
}

bool TWINET::importProcVer(const QDomElement& dataset) {
  struct Row {
    int id;
    QString ver;
    TDateTime date;
    QString note;
  };
  try {
    // Read everything first: a bad value leaves the table as it was.
    std::vector<Row> rows;
    forEachRecord(dataset, [&rows](const QDomElement& r) {
      rows.push_back({GetChildNodeValueAsInteger(r, QStringLiteral("proc_ver_id")),
                      GetChildNodeValueAsString(r, QStringLiteral("ver")),
                      GetChildNodeValueAsDate(r, QStringLiteral("data")),
                      GetChildNodeValueAsString(r, QStringLiteral("vernote"), true)});
    });
    db::MemTable& t = data().mmProcVerList;
    t.close();
    t.createTable();
    ControlsHeld held(t);
    for (const Row& r : rows) {
      t.append();
      t.field(QStringLiteral("proc_ver_id"))->setAsInteger(r.id);
      t.field(QStringLiteral("ver"))->setAsString(r.ver);
      t.field(QStringLiteral("data"))->setValue(db::FbValue::date(r.date));
      t.field(QStringLiteral("note"))->setAsString(r.note);
      t.post();
    }
    if (!t.isEmpty()) t.first();
  } catch (const std::exception&) {
    FLastMessage = kSaveFailed;
    return false;
  }
  return true;
}

// ------------------------------------------------------------ indlistext

bool TWINET::IndListExt() {
  if (Http_Get(callResourceIndListExt) != 200) return false;
  QDomElement response;
  if (!parseResponse(response)) return false;
  bool ok = resultOk(response);
  if (ok) {
    const QDomElement indice = firstChild(response, QStringLiteral("datasetIndice"));
    if (!indice.isNull()) ok = importIndice(indice, QStringLiteral("Errore durante il salvataggio di IndImport."));
    const QDomElement mine = firstChild(response, QStringLiteral("datasetMieiProc"));
    if (!mine.isNull() && ok)
      ok = importMieiProc(mine, QStringLiteral("Errore durante il salvataggio di MieiProcImport."));
  }
  readMessage(response);
  return ok;
}

bool TWINET::IndList() {
  if (Http_Get(callResourceIndList) != 200) return false;
  QDomElement response;
  if (!parseResponse(response)) return false;
  bool ok = resultOk(response);
  if (ok) {
    const QDomElement dataset = firstChild(response, QStringLiteral("dataset"));
    if (!dataset.isNull()) ok = importIndice(dataset, kSaveFailed);
  }
  readMessage(response);
  return ok;
}

bool TWINET::MieiProcList() {
  if (Http_Get(callResourceGetMieiProc) != 200) return false;
  QDomElement response;
  if (!parseResponse(response)) return false;
  bool ok = resultOk(response);
  if (ok) {
    const QDomElement dataset = firstChild(response, QStringLiteral("dataset"));
    if (!dataset.isNull()) ok = importMieiProc(dataset, QStringLiteral("Errore durante l'importazione."));
  }
  readMessage(response);
  return ok;
}

bool TWINET::importIndice(const QDomElement& dataset, const QString& failureMessage) {
  Tdm& d = data();
  try {
    commitPending(d);
    d.IBQ1.close();
    d.IBQ1.setSql(QStringLiteral("DELETE FROM INDICE"));
    d.IBQ1.execute();
    db::FbQuery insert(d.Database);
    insert.setSql(QStringLiteral(
        "INSERT INTO INDICE (W_INDICE_ID, W_PARENT_ID, W_ORD, W_TITOLO, W_CODICE_RACCOLTA, W_PROC_ID, "
        "W_PROC_CODICE, W_PROC_TITOLO) VALUES (:W_INDICE_ID, :W_PARENT_ID, :W_ORD, :W_TITOLO, "
        ":W_CODICE_RACCOLTA, :W_PROC_ID, :W_PROC_CODICE, :W_PROC_TITOLO)"));
    forEachRecord(dataset, [&insert](const QDomElement& r) {
      insert.setInt(QStringLiteral("W_INDICE_ID"), GetChildNodeValueAsInteger(r, QStringLiteral("indice_id")));
      insert.setInt(QStringLiteral("W_PARENT_ID"), GetChildNodeValueAsInteger(r, QStringLiteral("parent_id")));
      insert.setInt(QStringLiteral("W_ORD"), GetChildNodeValueAsInteger(r, QStringLiteral("ord")));
      insert.setText(QStringLiteral("W_TITOLO"), GetChildNodeValueAsString(r, QStringLiteral("titolo"), true));
      insert.setText(QStringLiteral("W_CODICE_RACCOLTA"),
                     GetChildNodeValueAsString(r, QStringLiteral("codice_raccolta")));
      insert.setInt(QStringLiteral("W_PROC_ID"), GetChildNodeValueAsInteger(r, QStringLiteral("proc_id")));
      insert.setText(QStringLiteral("W_PROC_CODICE"), GetChildNodeValueAsString(r, QStringLiteral("proc_codice")));
      insert.setText(QStringLiteral("W_PROC_TITOLO"),
                     GetChildNodeValueAsString(r, QStringLiteral("proc_titolo"), true));
      insert.execute();
    });
    d.Transaction.CommitRetaining();
  } catch (const std::exception&) {
    FLastMessage = failureMessage;
    rollback(d);
    return false;
  }
  try {
    reopen(d.IBttIndice);
  } catch (const std::exception&) {
    // The index is stored; the dataset is read again when the tables open.
  }
  return true;
}

bool TWINET::importMieiProc(const QDomElement& dataset, const QString& failureMessage) {
  try {
    std::vector<std::pair<QString, QString>> rows;
    forEachRecord(dataset, [&rows](const QDomElement& r) {
      rows.emplace_back(GetChildNodeValueAsString(r, QStringLiteral("codice")),
                        GetChildNodeValueAsString(r, QStringLiteral("titolo"), true));
    });
    db::MemTable& t = data().mmMieiProcList;
    t.close();
    t.createTable();
    ControlsHeld held(t);
    for (const auto& [code, title] : rows) {
      t.append();
      t.field(QStringLiteral("codice"))->setAsString(code);
      t.field(QStringLiteral("titolo"))->setAsString(title);
      t.post();
    }
    if (!t.isEmpty()) t.first();
  } catch (const std::exception&) {
    FLastMessage = failureMessage;
    return false;
  }
  return true;
}
