// The gateway operations that tell who the user is and what can be bought
// (login, procedure list, versions of one procedure, procedure index with
// the user's own procedures), and their importers into the local database
// and the data module's memory tables.
#include <QDomDocument>
#include <QHash>
#include <exception>
#include <limits>
#include <stdexcept>
#include <vector>

#include "gateway/uWINET.h"
#include "platform/Base64.h"
#include "platform/XmlValues.h"
#include "platform/db/FbQuery.h"
#include "store/Global.h"

namespace {

const QString kSaveFailed = QStringLiteral("Errore durante il salvataggio del database.");

QDomElement firstChild(const QDomNode& parent, const QString& name) {
  return parent.isNull() ? QDomElement() : parent.firstChildElement(name);
}

}  // namespace

// An element of a catalogue answer as far as the importers look into it:
// the answer, its payloads, their records and the records' values. Deeper
// elements are not kept: their text goes to the value they stand in, which
// knows it held elements.
struct TGwNode {
  QString name;
  QString text;  // all the text inside, as a tree's text() gives it
  bool hasElements = false;
  std::vector<TGwNode> children;

  // The first child of that name, or nullptr.
  const TGwNode* first(QStringView n) const {
    for (const TGwNode& c : children)
      if (c.name == n) return &c;
    return nullptr;
  }
};

namespace {

constexpr int kKeptDepth = 4;  // answer, payload, record, value

// The same shape from a tree, for records that arrive inside other answers.
TGwNode nodeOf(const QDomElement& e, int depth) {
  TGwNode n;
  n.name = e.tagName();
  n.text = e.text();
  n.hasElements = !e.firstChildElement().isNull();
  if (depth < kKeptDepth)
    for (QDomElement c = e.firstChildElement(); !c.isNull(); c = c.nextSiblingElement())
      n.children.push_back(nodeOf(c, depth + 1));
  return n;
}

// Reads an answer in one streaming pass with the bounded reader's
// refusals; false when it is refused or not well-formed.
bool readNodes(const QByteArray& bytes, TGwNode& root) {
  root = TGwNode();
  XmlStreamInput in(bytes);
  std::vector<TGwNode*> open;  // the kept elements that are open
  bool seenRoot = false;
  for (;;) {
    switch (in.next()) {
      case QXmlStreamReader::Invalid:
        return false;
      case QXmlStreamReader::EndDocument:
        return seenRoot;
      case QXmlStreamReader::StartElement: {
        if (in.depth() == 1) {
          seenRoot = true;
          root.name = in.reader().name().toString();
          open.push_back(&root);
        } else if (in.depth() <= kKeptDepth) {
          TGwNode* parent = open.back();
          parent->hasElements = true;
          parent->children.emplace_back();
          parent->children.back().name = in.reader().name().toString();
          open.push_back(&parent->children.back());
        } else {
          open.back()->hasElements = true;
        }
        break;
      }
      case QXmlStreamReader::Characters:
        if (!open.empty()) open.back()->text += in.reader().text();
        break;
      case QXmlStreamReader::EndElement:
        if (in.depth() < kKeptDepth) {
          TGwNode* done = open.back();
          open.pop_back();
          // The text of a value or a message is part of its parent's; a
          // record's own text is never asked for, so it is not gathered.
          if (in.depth() >= 2 && open.back()->name != u"record") open.back()->text += done->text;
        }
        break;
      default:
        break;
    }
  }
}

// Every child element named "record" of a payload, with its place among
// them (from 1).
template <typename F>
void forEachRecord(const TGwNode& dataset, F&& f) {
  int position = 0;
  for (const TGwNode& r : dataset.children)
    if (r.name == u"record") f(r, ++position);
}

// A record of a catalogue answer holding a value that does not read as its
// type. The whole answer is refused: a list that is half right would stand
// in the database as if the gateway had sent it.
class ECatalogueRecord : public std::runtime_error {
 public:
  explicit ECatalogueRecord(const QString& detail) : std::runtime_error(detail.toStdString()), m_detail(detail) {}
  const QString& detail() const { return m_detail; }

 private:
  QString m_detail;
};

bool isXmlBlank(QChar c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; }

QString trimmedXml(const QString& s) {
  qsizetype from = 0, to = s.size();
  while (from < to && isXmlBlank(s[from])) ++from;
  while (to > from && isXmlBlank(s[to - 1])) --to;
  return s.mid(from, to - from);
}

// A value as the message shows it: on one line, and not endless.
QString shown(const QString& value) {
  QString s = value;
  for (QChar& c : s)
    if (isXmlBlank(c)) c = u' ';
  s = s.trimmed();
  return s.size() > 64 ? s.left(64) + QStringLiteral("...") : s;
}

// A decimal integer with an optional minus sign that fits in 32 bits.
bool readInt32(const QString& text, int& value) {
  const QString t = trimmedXml(text);
  qsizetype i = 0;
  const bool negative = t.startsWith(u'-');
  if (negative) i = 1;
  if (i >= t.size()) return false;
  qint64 v = 0;
  const qint64 limit = negative ? -qint64(std::numeric_limits<int>::min()) : std::numeric_limits<int>::max();
  for (; i < t.size(); ++i) {
    const QChar c = t[i];
    if (c < u'0' || c > u'9') return false;
    v = v * 10 + (c.unicode() - u'0');
    if (v > limit) return false;
  }
  value = int(negative ? -v : v);
  return true;
}

// "yyyy-mm-dd", a day that exists.
bool readDate(const QString& text, TDateTime& value) {
  const QString t = trimmedXml(text);
  if (t.size() != 10 || t[4] != u'-' || t[7] != u'-') return false;
  for (int i : {0, 1, 2, 3, 5, 6, 8, 9})
    if (t[i] < u'0' || t[i] > u'9') return false;
  return TryEncodeDate(t.left(4).toInt(), t.mid(5, 2).toInt(), t.mid(8, 2).toInt(), value);
}

// The standard alphabet with "=" padding; line breaks and blanks anywhere.
bool isBase64(const QString& text) {
  qsizetype count = 0, padding = 0;
  for (QChar c : text) {
    if (isXmlBlank(c)) continue;
    ++count;
    if (c == u'=') {
      ++padding;
      continue;
    }
    if (padding > 0) return false;  // nothing after the padding
    const char16_t u = c.unicode();
    if (!((u >= u'A' && u <= u'Z') || (u >= u'a' && u <= u'z') || (u >= u'0' && u <= u'9') || u == u'+' ||
          u == u'/'))
      return false;
  }
  return count % 4 == 0 && padding <= 2;
}

// The values of one record of a catalogue answer, each read as its type.
// A missing or empty element reads as the empty text, 0 or the zero date,
// unless the value is required; anything else that does not read as its
// type raises ECatalogueRecord, which names the record by its place and,
// when it has one, its key.
class TRecordReader {
 public:
  TRecordReader(const TGwNode& record, int position, const QString& keyElement)
      : m_record(record), m_position(position) {
    const TGwNode* key = record.first(keyElement);
    if (key && !key->hasElements && !shown(key->text).isEmpty())
      m_key = QStringLiteral(" (%1 \"%2\")").arg(keyElement, shown(key->text));
    // A value is text: an element inside a value, or a record inside the
    // record, is a structure the answer does not have.
    for (const TGwNode& e : record.children) {
      if (e.name == u"record") refuse(QStringLiteral("contiene un record annidato"));
      if (e.hasElements)
        refuse(QStringLiteral("l'elemento %1 contiene altri elementi invece di un valore").arg(e.name));
    }
  }

  // A gateway id: an integer above 0 (0 when absent and not required).
  int Id(const char* name, bool required) {
    QString text;
    if (!value(name, text, required)) return 0;
    int v = 0;
    if (!readInt32(text, v) || v <= 0)
      refuse(text, name, QStringLiteral("un identificativo valido (numero intero positivo)"));
    return v;
  }

  int Integer(const char* name) {
    QString text;
    if (!value(name, text, false)) return 0;
    int v = 0;
    if (!readInt32(text, v)) refuse(text, name, QStringLiteral("un numero intero valido"));
    return v;
  }

  QString Text(const char* name, bool required = false) {
    QString text;
    value(name, text, required);
    return text;
  }

  QString Base64Text(const char* name) {
    QString text;
    if (!value(name, text, false)) return QString();
    if (!isBase64(text)) refuse(text, name, QStringLiteral("un testo in Base64"));
    return DecodeString(text);
  }

  TDateTime Date(const char* name) {
    QString text;
    if (!value(name, text, false)) return 0;
    TDateTime v = 0;
    if (!readDate(text, v)) refuse(text, name, QStringLiteral("una data nel formato aaaa-mm-gg"));
    return v;
  }

 private:
  // The text of the first child element of that name; false when it is
  // missing or blank (refused when the value is required).
  bool value(const char* name, QString& text, bool required) {
    const QString n = QString::fromLatin1(name);
    const TGwNode* e = m_record.first(n);
    text = e ? e->text : QString();
    if (!trimmedXml(text).isEmpty()) return true;
    if (required) refuse(QStringLiteral("manca il valore di %1").arg(n));
    return false;
  }

  [[noreturn]] void refuse(const QString& text, const char* name, const QString& type) const {
    refuse(QStringLiteral("il valore \"%1\" di %2 non \u00E8 %3").arg(shown(text), QString::fromLatin1(name), type));
  }
  [[noreturn]] void refuse(const QString& problem) const {
    throw ECatalogueRecord(QStringLiteral("record n. %1%2, %3").arg(QString::number(m_position), m_key, problem));
  }

  const TGwNode& m_record;
  int m_position;
  QString m_key;
};

// The message of a refused answer: what it was, which record, and that
// nothing was changed.
QString refusedAnswer(const QString& what, const ECatalogueRecord& e) {
  return what + QStringLiteral(" ricevuto dal gateway non valido: ") + e.detail() +
         QStringLiteral(". Nessun dato \u00E8 stato modificato.");
}

const QString kProcList = QStringLiteral("Elenco dei procedimenti");
const QString kProcVerList = QStringLiteral("Elenco delle versioni");
const QString kIndice = QStringLiteral("Indice dei procedimenti");
const QString kMieiProc = QStringLiteral("Elenco dei procedimenti dell'utente");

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

namespace {

// A procedure record; in a list its code is the key that matches it to
// its row, so there it must be present.
TWProc readProc(const TGwNode& record, int position, bool listed) {
  TRecordReader r(record, position, QStringLiteral("codice"));
  TWProc p;
  p.WProcID = r.Id("proc_id", true);
  p.WCodice = r.Text("codice", listed);
  p.WTitolo = r.Base64Text("titolo");
  p.WPub = r.Text("pubb");
  p.WVerid = r.Id("verid", false);
  p.WVernum = r.Text("vernum");
  p.WVerdata = r.Date("verdata");
  p.WVernote = r.Base64Text("vernote");
  return p;
}

}  // namespace

TWProc ReadWProc(const QDomNode& record) { return readProc(nodeOf(record.toElement(), 3), 1, false); }

bool TWINET::parseResponse(QDomElement& response) {
  QDomDocument doc;
  if (!ParseXmlBytes(FXmlResponse, doc)) return false;
  response = doc.documentElement();
  if (response.isNull() || response.tagName() != u"response") return false;
  // Only the gateway's own document can refuse; its result says whether it did.
  FGatewayRefused = response.firstChildElement(QStringLiteral("result")).text() == u"KO";
  return true;
}

void TWINET::readMessage(const QDomElement& response) {
  const QDomElement error = firstChild(response, QStringLiteral("error"));
  const QDomElement message = firstChild(error, QStringLiteral("message"));
  if (!message.isNull()) FLastMessage = message.text();
}

bool TWINET::parseCatalogue(TGwNode& response) {
  if (!readNodes(FXmlResponse, response) || response.name != u"response") return false;
  const TGwNode* result = response.first(u"result");
  FGatewayRefused = result && result->text == u"KO";
  return true;
}

void TWINET::readMessage(const TGwNode& response) {
  const TGwNode* error = response.first(u"error");
  const TGwNode* message = error ? error->first(u"message") : nullptr;
  if (message) FLastMessage = message->text;
}

namespace {
bool resultOk(const QDomElement& response) {
  const QDomElement r = response.firstChildElement(QStringLiteral("result"));
  return !r.isNull() && r.text() == u"OK";
}

bool resultOk(const TGwNode& response) {
  const TGwNode* r = response.first(u"result");
  return r && r->text == u"OK";
}
}  // namespace

bool TWINET::datasetCall(const QString& AResource, const std::function<bool(const TGwNode&)>& import) {
  if (Http_Get(AResource) != 200) return false;
  TGwNode response;
  if (!parseCatalogue(response)) return false;
  bool ok = resultOk(response);
  if (ok) {
    if (const TGwNode* dataset = response.first(u"dataset")) ok = import(*dataset);
  }
  readMessage(response);
  return ok;
}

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
  return datasetCall(callResourceProcList, [this](const TGwNode& dataset) { return importProcList(dataset); });
}

// After the import, SYNC is "S" exactly for the procedures of the list and
// "N" for every other row, and each listed procedure carries the list's
// values. Only rows whose stored values differ are written: a refresh
// that changes little costs little, whatever the length of the list.
bool TWINET::importProcList(const TGwNode& dataset) {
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

    forEachRecord(dataset, [&](const TGwNode& record, int position) {
      const TWProc p = readProc(record, position, true);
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
  } catch (const ECatalogueRecord& e) {
    FLastMessage = refusedAnswer(kProcList, e);
    rollback(d);
    return false;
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
  return datasetCall(FormatRequestPath(callResourceProcVerList, {AProcID}),
                     [this](const TGwNode& dataset) { return importProcVer(dataset); });
}

bool TWINET::importProcVer(const TGwNode& dataset) {
  struct Row {
    int id;
    QString ver;
    TDateTime date;
    QString note;
  };
  try {
    // Read everything first: a bad value leaves the table as it was.
    std::vector<Row> rows;
    forEachRecord(dataset, [&rows](const TGwNode& record, int position) {
      TRecordReader r(record, position, QStringLiteral("proc_ver_id"));
      Row row;
      row.id = r.Id("proc_ver_id", true);
      row.ver = r.Text("ver");
      row.date = r.Date("data");
      row.note = r.Base64Text("vernote");
      rows.push_back(std::move(row));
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
  } catch (const ECatalogueRecord& e) {
    FLastMessage = refusedAnswer(kProcVerList, e);
    return false;
  } catch (const std::exception&) {
    FLastMessage = kSaveFailed;
    return false;
  }
  return true;
}

// ------------------------------------------------------------ indlistext

bool TWINET::IndListExt() {
  if (Http_Get(callResourceIndListExt) != 200) return false;
  TGwNode response;
  if (!parseCatalogue(response)) return false;
  bool ok = resultOk(response);
  if (ok) {
    if (const TGwNode* indice = response.first(u"datasetIndice"))
      ok = importIndice(*indice, QStringLiteral("Errore durante il salvataggio di IndImport."));
    const TGwNode* mine = response.first(u"datasetMieiProc");
    if (mine && ok) ok = importMieiProc(*mine, QStringLiteral("Errore durante il salvataggio di MieiProcImport."));
  }
  readMessage(response);
  return ok;
}

bool TWINET::IndList() {
  return datasetCall(callResourceIndList,
                     [this](const TGwNode& dataset) { return importIndice(dataset, kSaveFailed); });
}

bool TWINET::MieiProcList() {
  return datasetCall(callResourceGetMieiProc, [this](const TGwNode& dataset) {
    return importMieiProc(dataset, QStringLiteral("Errore durante l'importazione."));
  });
}

bool TWINET::importIndice(const TGwNode& dataset, const QString& failureMessage) {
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
    forEachRecord(dataset, [&insert](const TGwNode& record, int position) {
      TRecordReader r(record, position, QStringLiteral("indice_id"));
      insert.setInt(QStringLiteral("W_INDICE_ID"), r.Id("indice_id", true));
      insert.setInt(QStringLiteral("W_PARENT_ID"), r.Integer("parent_id"));
      insert.setInt(QStringLiteral("W_ORD"), r.Integer("ord"));
      insert.setText(QStringLiteral("W_TITOLO"), r.Base64Text("titolo"));
      insert.setText(QStringLiteral("W_CODICE_RACCOLTA"), r.Text("codice_raccolta"));
      // 0 or below: a heading without a procedure.
      insert.setInt(QStringLiteral("W_PROC_ID"), r.Integer("proc_id"));
      insert.setText(QStringLiteral("W_PROC_CODICE"), r.Text("proc_codice"));
      insert.setText(QStringLiteral("W_PROC_TITOLO"), r.Base64Text("proc_titolo"));
      insert.execute();
    });
    d.Transaction.CommitRetaining();
  } catch (const ECatalogueRecord& e) {
    FLastMessage = refusedAnswer(kIndice, e);
    rollback(d);
    return false;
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

bool TWINET::importMieiProc(const TGwNode& dataset, const QString& failureMessage) {
  try {
    std::vector<std::pair<QString, QString>> rows;
    forEachRecord(dataset, [&rows](const TGwNode& record, int position) {
      TRecordReader r(record, position, QStringLiteral("codice"));
      QString code = r.Text("codice", true);
      rows.emplace_back(std::move(code), r.Base64Text("titolo"));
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
  } catch (const ECatalogueRecord& e) {
    FLastMessage = refusedAnswer(kMieiProc, e);
    return false;
  } catch (const std::exception&) {
    FLastMessage = failureMessage;
    return false;
  }
  return true;
}
