// The gateway operations of a purchase: the credit check, the procedure's
// current description, the transaction with the package download, its
// confirmation, and the portal's sign-on token.
#include <QDomDocument>
#include <exception>
#include <vector>

#include "gateway/uWINET.h"
#include "store/Global.h"

namespace {

// Null-safe lookup. A null parent gives a null element without searching, so callers can chain
// lookups and test only the last result.
QDomElement firstChild(const QDomNode& parent, const QString& name) {
  return parent.isNull() ? QDomElement() : parent.firstChildElement(name);
}

// True only when a result child exists and its text is exactly OK. A missing element, or any other
// text such as ok, counts as failure.
bool resultOk(const QDomElement& response) {
  const QDomElement r = response.firstChildElement(QStringLiteral("result"));
  return !r.isNull() && r.text() == u"OK";
}

// One credit package of a checktrans answer.
struct TransRow {
  // Holds one record's parsed values, so the whole answer is read before any row reaches the
  // table.
  QString token, procCodice, procTitolo, vorCodice, vorTitolo;
  TDateTime decorrenza = 0, scadenza = 0;
  int quantita = 0, costo = 0, charged = 0, residuo = 0;
};

}  // namespace

// ------------------------------------------------------------ checktrans

void TWINET::clearTransAviable() {
  // Closing and recreating drops every row of an earlier check, so the table holds only the latest
  // answer.
  db::MemTable& t = data().mmTransAviable;
  t.close();
  t.createTable();
}

bool TWINET::CheckTrans(const QString& AProcCodice, int AProcVerID) {
  try {
    // Emptied before the request, so a failed or refused check leaves no packages from an earlier
    // procedure behind.
    clearTransAviable();
  } catch (const std::exception&) {
    FLastMessage = QStringLiteral("Errore durante la chiamata CheckTrans.");
    return false;
  }
  QString path = callResourceCheckTrans;
  QList<int> ints;
  // A version goes into the path only when AProcVerID is positive; with 0 or less only the
  // procedure code is sent.
  if (AProcVerID > 0) {
    path += QStringLiteral("&v=%d");
    ints << AProcVerID;
  }
  if (Http_Get(FormatRequestPath(path, ints, {AProcCodice})) != 200) return false;
  QDomElement response;
  if (!parseResponse(response)) return false;
  bool ok = resultOk(response);
  // A missing dataset is not an error: the check succeeds with an empty table.
  if (ok) {
    const QDomElement dataset = firstChild(response, QStringLiteral("dataset"));
    if (!dataset.isNull()) ok = importTransAviable(dataset);
  }
  // Runs on both OK and refused answers; it is skipped only when the request or the parse failed.
  readMessage(response);
  return ok;
}

bool TWINET::importTransAviable(const QDomElement& dataset) {
  try {
    // Every value is read before the table is touched: a bad one leaves it
    // empty.
    std::vector<TransRow> rows;
    // Every child element of the dataset is taken as a package record, whatever its tag name.
    for (QDomElement e = dataset.firstChildElement(); !e.isNull(); e = e.nextSiblingElement()) {
      TransRow r;
      r.token = GetChildNodeValueAsString(e, QStringLiteral("token"), true);
      r.procCodice = GetChildNodeValueAsString(e, QStringLiteral("proc_codice"), true);
      r.procTitolo = GetChildNodeValueAsString(e, QStringLiteral("proc_titolo"), true);
      r.vorCodice = GetChildNodeValueAsString(e, QStringLiteral("vor_codice"), true);
      r.vorTitolo = GetChildNodeValueAsString(e, QStringLiteral("vor_titolo"), true);
      r.decorrenza = GetChildNodeValueAsDate(e, QStringLiteral("decorrenza"), true);
      r.scadenza = GetChildNodeValueAsDate(e, QStringLiteral("scadenza"), true);
      r.costo = GetChildNodeValueAsInteger(e, QStringLiteral("costo"), true);
      r.quantita = GetChildNodeValueAsInteger(e, QStringLiteral("quantita"), true);
      r.charged = GetChildNodeValueAsInteger(e, QStringLiteral("charged"), true);
      r.residuo = GetChildNodeValueAsInteger(e, QStringLiteral("residuo"), true);
      rows.push_back(std::move(r));
    }
    // Appends to the table that CheckTrans emptied; this method does not clear it first.
    db::MemTable& t = data().mmTransAviable;
    for (const TransRow& r : rows) {
      t.append();
      t.field(QStringLiteral("token"))->setAsString(r.token);
      t.field(QStringLiteral("proc_codice"))->setAsString(r.procCodice);
      t.field(QStringLiteral("proc_titolo"))->setAsString(r.procTitolo);
      t.field(QStringLiteral("vor_codice"))->setAsString(r.vorCodice);
      t.field(QStringLiteral("vor_titolo"))->setAsString(r.vorTitolo);
      t.field(QStringLiteral("decorrenza"))->setValue(db::FbValue::date(r.decorrenza));
      t.field(QStringLiteral("scadenza"))->setValue(db::FbValue::date(r.scadenza));
      t.field(QStringLiteral("costo"))->setAsInteger(r.costo);
      t.field(QStringLiteral("quantita"))->setAsInteger(r.quantita);
      t.field(QStringLiteral("charged"))->setAsInteger(r.charged);
      t.field(QStringLiteral("residuo"))->setAsInteger(r.residuo);
      t.post();
    }
    if (!t.isEmpty()) t.first();
  } catch (const std::exception&) {
    // On any read or write error the table is emptied again, so no partial list survives. A
    // failure while clearing is swallowed so the message below is still set.
    try {
      clearTransAviable();
    } catch (const std::exception&) {
    }
    FLastMessage = QStringLiteral("Errore durante la chiamata CheckTrans.");
    return false;
  }
  return true;
}

// ------------------------------------------------------------ procitem

TWProc TWINET::ProcItem(int WProcID, int WProcVerID) {
  TWProc result;
  // -1 is what the caller gets for a bad status, an unparsable body, a result other than OK, a
  // response without dataset, or a record that throws while read.
  result.WProcID = -1;
  if (Http_Get(FormatRequestPath(callResourceProcItem, {WProcID, WProcVerID})) != 200) return result;
  try {
    QDomElement response;
    if (!parseResponse(response)) return result;
    if (!resultOk(response)) return result;
    const QDomElement dataset = firstChild(response, QStringLiteral("dataset"));
    if (!dataset.isNull()) {
      const QDomElement record = dataset.firstChildElement();
      // An empty dataset, or a first element not named record, gives a default TWProc with WProcID
      // 0, kept apart from the -1 failure.
      if (!record.isNull() && record.tagName() == u"record") {
        result = ReadWProc(record);
      } else {
        result = TWProc();
        result.WProcID = 0;
      }
    }
    readMessage(response);
  } catch (const std::exception&) {
    // A value that cannot be read: the result keeps what was set.
  }
  return result;
}

// ------------------------------------------------------------ starttrans

QString TWINET::StartTrans(const QString& AFileDest, const TWProc& AProc) {
  QString result;
  FileDest = AFileDest;
  if (Http_Get(FormatRequestPath(callResourceStartTrans, {AProc.WVerid}, {AProc.WCodice})) != 200) return result;
  // When FFileDowloaded is set the result is FTransactionNo, and an empty number is reported as an
  // error even though the file arrived.
  if (FFileDowloaded) {
    result = FTransactionNo;
    if (result.isEmpty()) FLastMessage = QStringLiteral("Errore durante la transazione.");
    return result;
  }
  if (FXmlResponse.isEmpty()) {
    // Neither a package nor a refusal: whatever number the headers carry,
    // there is nothing to install.
    FLastMessage = QStringLiteral("Errore durante il download del file.");
    return result;
  }
  // A refusal, told in XML whatever its result says.
  QDomDocument doc;
  // From here the result stays empty in every branch, so the caller gets no transaction number
  // whatever readMessage finds.
  if (!ParseXmlBytes(FXmlResponse, doc)) {
    FLastMessage = QStringLiteral("Errore durante la transazione (*).");
    return result;
  }
  readMessage(doc.documentElement());
  return result;
}

// ------------------------------------------------------------ committrans

bool TWINET::CommitTrans(const QString& ATransNo, int AIstanceID) {
  if (Http_Get(FormatRequestPath(callResourceCommitTrans, {AIstanceID}, {ATransNo})) != 200) return false;
  QDomElement response;
  if (!parseResponse(response)) return false;
  const bool ok = resultOk(response);
  readMessage(response);
  return ok;
}

// ------------------------------------------------------------ getauthpasstoken

QString TWINET::GetAuthPassToken() {
  QString result;
  if (Http_Get(callResourceGetAuthPassToken) != 200) return result;
  QDomElement response;
  if (!parseResponse(response)) return result;
  if (resultOk(response)) {
    const QDomElement dataset = firstChild(response, QStringLiteral("dataset"));
    // Only the dataset's first record is read. A missing dataset or record leaves the result empty
    // without a message of its own.
    const QDomElement first = dataset.isNull() ? QDomElement() : dataset.firstChildElement();
    if (!first.isNull()) {
      try {
        result = GetChildNodeValueAsString(first, QStringLiteral("auth_pass_token"), true);
      } catch (const std::exception&) {
        // Set before readMessage, which still runs on the response afterwards.
        FLastMessage = QStringLiteral("Errore durante la chiamata GetAuthPassToken.");
        result.clear();
      }
    }
  }
  readMessage(response);
  return result;
}
