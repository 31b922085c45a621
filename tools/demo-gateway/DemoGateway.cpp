/*
 * Serves a small GET protocol from three sources: a JSON catalogue of procedures and sections, a
 * folder of package files, and a JSON state file holding users, credit packages and purchases.
 * Load reads the catalogue, removes temporary files left by an interrupted save, then either
 * reads, checks and if needed upgrades the state file or builds a new state from the catalogue's
 * seed, and saves it. Each connection goes serveConnection → Handle → one handler chosen by the
 * request's func, with m_state read and changed under m_stateMutex. A handler that changes the
 * state saves it through saveState, which replaces the file atomically, and puts the earlier state
 * back if the save fails. Logins are throttled per name by awaitLoginTurn and noteLogin, which
 * share m_loginFailures under m_loginMutex; a purchase is opened by starttrans, which sends the
 * package, and charged by committrans.
 */
#include "DemoGateway.h"

#include <QCryptographicHash>
#include <QDate>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSet>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>

using gwproto::AnswerXml;
using gwproto::B64;
using gwproto::Element;
using gwproto::Request;
using gwproto::Response;
using gwproto::XmlResponse;

namespace {

// The result codes given to AnswerXml as its first argument: kOk when a request is served, kKo
// when it is refused, either through Refuse or by authUser.
const QString kOk = QStringLiteral("OK");
const QString kKo = QStringLiteral("KO");
// The largest package the gateway sends (the demo's are a few kilobytes).
constexpr qint64 kMaxPackageBytes = 64LL * 1024 * 1024;
// The state files written by this gateway say so; earlier ones say nothing.
constexpr int kStateVersion = 2;
// Connections served at once; more are told the gateway is busy.
constexpr int kMaxConnections = 32;
// Wrong passwords in a row for a name that cost no wait.
constexpr int kFreeLoginFailures = 3;
// A try that would have to wait longer than this is refused at once, so
// that guesses sent in parallel do not pile up connections.
constexpr qint64 kMaxLoginWaitMs = 30000;
// Failures older than this are forgotten.
constexpr qint64 kForgetLoginFailuresMs = 15 * 60 * 1000;
// Names with failures remembered before the oldest are dropped.
constexpr int kMaxRememberedNames = 10000;

// A monotonic clock, so that login delays do not jump when the wall clock is set; its values are
// only ever compared as differences.
qint64 SteadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Equal bytes, in a time that depends only on the length of a.
bool SameBytes(const QByteArray& a, const QByteArray& b) {
  unsigned diff = unsigned(a.size() ^ b.size());
  // Starting diff from the XOR of the sizes makes lengths that differ fail. Where b runs out, a[i]
  // is compared with ~a[i], which always differs, so the loop still takes a.size() steps. Example:
  // a="ab", b="a" gives 2^1=3 before the loop, so the result is false.
  for (qsizetype i = 0; i < a.size(); ++i) diff |= unsigned(uchar(a[i]) ^ uchar(i < b.size() ? b[i] : ~a[i]));
  return diff == 0;
}

// A KO answer with no payload and only the message.
Response Refuse(const QString& message) { return XmlResponse(AnswerXml(kKo, QString(), message)); }

QString RandomHex(int bytes) {
  // Each byte comes from the system generator and is written as two capital hex digits.
  // RandomHex(8) is 16 characters, the shape the state check wants for trans_num, and
  // RandomHex(16) is 32 characters, used for salts and pass tokens.
  QByteArray raw(bytes, '\0');
  for (char& c : raw) c = char(QRandomGenerator::system()->bounded(256));
  return QString::fromLatin1(raw.toHex().toUpper());
}

// What went wrong where a JSON document stopped being read, in the words
// of the one who keeps the file.
QString JsonFault(QJsonParseError::ParseError error) {
  // Maps each Qt parse error to a message for the one who edits the file; NoError, and any value
  // not listed, fall through to the general message below.
  switch (error) {
    case QJsonParseError::UnterminatedObject:
      return QStringLiteral("atteso ',' o '}' in un oggetto");
    case QJsonParseError::MissingNameSeparator:
      return QStringLiteral("atteso ':' dopo il nome di un valore");
    case QJsonParseError::UnterminatedArray:
      return QStringLiteral("atteso ',' o ']' in un elenco");
    case QJsonParseError::MissingValueSeparator:
      return QStringLiteral("atteso ',' tra due valori");
    case QJsonParseError::IllegalValue:
      return QStringLiteral("valore non valido");
    case QJsonParseError::TerminationByNumber:
      return QStringLiteral("il file finisce dentro un numero");
    case QJsonParseError::IllegalNumber:
      return QStringLiteral("numero non valido");
    case QJsonParseError::IllegalEscapeSequence:
      return QStringLiteral("carattere non valido dopo \\ in un testo");
    case QJsonParseError::IllegalUTF8String:
      return QStringLiteral("testo non codificato in UTF-8");
    case QJsonParseError::UnterminatedString:
      return QStringLiteral("testo senza le virgolette di chiusura");
    case QJsonParseError::MissingObject:
      return QStringLiteral("manca un valore dopo la virgola");
    case QJsonParseError::DeepNesting:
      return QStringLiteral("troppi livelli di oggetti ed elenchi uno dentro l'altro");
    case QJsonParseError::DocumentTooLarge:
      return QStringLiteral("documento troppo grande");
    case QJsonParseError::GarbageAtEnd:
      return QStringLiteral("altro testo dopo la fine del documento");
    case QJsonParseError::NoError:
      break;
  }
  return QStringLiteral("documento non leggibile");
}

// The place of a byte of a file as an editor shows it: line and column,
// both from 1, the column counted in characters.
QString PlaceInFile(const QByteArray& bytes, qsizetype offset) {
  offset = qBound<qsizetype>(0, offset, bytes.size());
  // Offset 0 is handled on its own because lastIndexOf with a start of -1 would search from the
  // end of the buffer. Example: bytes "ab\ncd", offset 4: the newline is at 2, lineStart is 3, one
  // newline lies before it, so "riga 2, colonna 2".
  const qsizetype lineStart = offset == 0 ? 0 : bytes.lastIndexOf('\n', offset - 1) + 1;
  const qsizetype line = bytes.left(lineStart).count('\n') + 1;
  // Characters, not UTF-16 units: a letter beyond the basic plane is one.
  const qsizetype column = QString::fromUtf8(bytes.mid(lineStart, offset - lineStart)).toUcs4().size() + 1;
  // The message gives the line and the column, both counted from 1.
  return QStringLiteral("riga %1, colonna %2").arg(line).arg(column);
}

// Reads a whole file as a JSON object. Each failure is told apart: the file cannot be opened, it
// is blank, it does not parse, or it is not an object. `out` is written only on success.
bool ReadJson(const QString& path, QJsonObject& out, QString& error) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) {
    error = QStringLiteral("impossibile leggere %1").arg(path);
    return false;
  }
  const QByteArray bytes = f.readAll();
  // A file of only whitespace is reported as empty and is not handed to the parser.
  if (bytes.trimmed().isEmpty()) {
    error = QStringLiteral("%1 non e' un file JSON valido: il file e' vuoto").arg(path);
    return false;
  }
  QJsonParseError pe{};
  const QJsonDocument doc = QJsonDocument::fromJson(bytes, &pe);
  if (pe.error != QJsonParseError::NoError) {
    // The parser's offset becomes a line and column in the file, so the message points to where
    // reading stopped.
    error = QStringLiteral("%1 non e' un file JSON valido: %2 (%3)").arg(path, JsonFault(pe.error), PlaceInFile(bytes, pe.offset));
    return false;
  }
  if (!doc.isObject()) {
    // The document is whole but holds a list where an object is wanted:
    // the place is where that list begins.
    const qsizetype start = bytes.indexOf('[');
    // The place is the first '[' in the bytes; if none is found, indexOf gives -1 and PlaceInFile
    // clamps it to the start of the file.
    error = QStringLiteral("%1 non e' un file valido: il documento e' un elenco JSON, non un oggetto (%2)")
                .arg(path, PlaceInFile(bytes, start));
    return false;
  }
  out = doc.object();
  return true;
}

// A file name that stays inside its folder.
bool PlainFileName(const QString& name) {
  // Rejects the empty name, any name with a forward or back slash, and "." and "..", so that a
  // catalogue name such as "../x.zip" cannot be joined to the package folder.
  return !name.isEmpty() && !name.contains(u'/') && !name.contains(u'\\') && name != QStringLiteral(".") &&
         name != QStringLiteral("..");
}

// ---- checking a state file before it is trusted
//
// The credit a user sees and spends comes from the state file, so every
// value in it is checked before the gateway starts on it: a value that
// does not read as its type would otherwise read as 0 (a charged credit
// of 3e9 gives the whole credit again), a negative one would add credit,
// and a version written as text would run the upgrade of an earlier file
// again and give back the credit of open purchases.

// The most credit a package may hold (the sum over many packages stays
// within an int).
constexpr qint64 kMaxCredits = 1000000;
// The largest signed 32-bit value, so that ids fit the toInt calls that read them back.
// next_trans_id alone may reach one more than this.
constexpr qint64 kMaxId = 2147483647;

// A value as the message shows it.
QString JsonText(const QJsonValue& v) {
  // Shows a JSON value in an error message, giving missing values, lists and objects as words
  // rather than their contents.
  switch (v.type()) {
    case QJsonValue::Undefined:
      return QStringLiteral("(mancante)");
    case QJsonValue::Null:
      return QStringLiteral("null");
    case QJsonValue::Bool:
      return v.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QJsonValue::Double: {
      const double d = v.toDouble();
      // Whole numbers below 1e15 are printed without an exponent, so 3e9 shows as "3000000000".
      // Any other number gets 17 significant digits, so 2.5 stays "2.5". Strings are quoted and
      // cut to 80 characters.
      if (d == std::floor(d) && std::fabs(d) < 1e15) return QString::number(qint64(d));
      return QString::number(d, 'g', 17);
    }
    case QJsonValue::String:
      return u'"' + v.toString().left(80) + u'"';
    case QJsonValue::Array:
      return QStringLiteral("(un elenco)");
    case QJsonValue::Object:
      return QStringLiteral("(un oggetto)");
  }
  return QString();
}

// The package that an earlier gateway charged a purchase to when it began:
// the first of the user's packages with the purchase's token (-1: none).
int PackageChargedFor(const QJsonArray& credits, const QJsonObject& t) {
  // User and token are compared as JSON values, and the first package that matches both is taken.
  // Both the state check and upgradeState call this, so the two always pick the same package for
  // an open purchase.
  for (int i = 0; i < credits.size(); ++i) {
    const QJsonObject c = credits[i].toObject();
    if (c.value(QStringLiteral("user")) == t.value(QStringLiteral("user")) &&
        c.value(QStringLiteral("token")) == t.value(QStringLiteral("token")))
      return i;
  }
  return -1;
}

// Each check returns false after fail has recorded where the first bad value is, the value, and
// what was expected. Callers chain checks with || so that the first failure stops the rest and its
// record is not overwritten.
class StateCheck {
 public:
  // Builds the dotted place of a key, e.g. "users[2]" and "salt" give "users[2].salt"; a top-level
  // key with an empty `at` is just its name.
  static QString path(const QString& at, const char* key) {
    return at.isEmpty() ? QString::fromLatin1(key) : at + u'.' + QLatin1String(key);
  }

  // The first value that failed: where it is, and what was expected.
  QString where, expected;
  QJsonValue value;

  // Always returns false, so a check can return it directly.
  bool fail(const QString& at, const QJsonValue& v, const QString& wanted) {
    where = at;
    value = v;
    expected = wanted;
    return false;
  }
  // The value must be a JSON number that is finite, whole and within [min, max]. A missing key
  // reads as Undefined and fails, so this makes a key required; callers that allow a key to be
  // absent test contains() first. Examples: "5" given as text fails the number test, 2.5 fails
  // floor, and 3e9 fails max. `out` is set only when the check passes.
  bool whole(const QJsonObject& o, const QString& at, const char* key, qint64 min, qint64 max,
             qint64* out = nullptr) {
    const QJsonValue v = o.value(QLatin1String(key));
    const double d = v.toDouble();
    if (!v.isDouble() || !std::isfinite(d) || d != std::floor(d) || d < double(min) || d > double(max))
      return fail(path(at, key), v,
                  QStringLiteral("un numero intero da %1 a %2").arg(min).arg(max));
    if (out) *out = qint64(d);
    return true;
  }
  // An optional key may be absent, but when present it must be a string; with nonEmpty set, "" is
  // refused as well.
  bool text(const QJsonObject& o, const QString& at, const char* key, bool required, bool nonEmpty = false) {
    const QJsonValue v = o.value(QLatin1String(key));
    if (v.isUndefined() && !required) return true;
    if (!v.isString() || (nonEmpty && v.toString().isEmpty()))
      return fail(path(at, key), v, nonEmpty ? QStringLiteral("un testo non vuoto") : QStringLiteral("un testo"));
    return true;
  }
  // The expected text lists the allowed values, e.g. `"S" o "N"` for the test_mode check.
  bool oneOf(const QJsonObject& o, const QString& at, const char* key, const QStringList& allowed, bool required) {
    const QJsonValue v = o.value(QLatin1String(key));
    if (v.isUndefined() && !required) return true;
    if (!v.isString() || !allowed.contains(v.toString()))
      return fail(path(at, key), v, u'"' + allowed.join(QStringLiteral("\" o \"")) + u'"');
    return true;
  }
  // Always required: a missing value is not a string, so it fails.
  bool matches(const QJsonObject& o, const QString& at, const char* key, const QRegularExpression& re,
               const QString& wanted) {
    const QJsonValue v = o.value(QLatin1String(key));
    if (!v.isString() || !re.match(v.toString()).hasMatch()) return fail(path(at, key), v, wanted);
    return true;
  }
  // The pattern checks the shape and QDate rejects impossible days such as 2023-02-30. The fixed
  // yyyy-mm-dd shape is what lets usableCredits compare dates as plain strings.
  bool date(const QJsonObject& o, const QString& at, const char* key) {
    static const QRegularExpression re(QStringLiteral("^\\d{4}-\\d{2}-\\d{2}$"));
    const QJsonValue v = o.value(QLatin1String(key));
    if (!v.isString() || !re.match(v.toString()).hasMatch() || !QDate::fromString(v.toString(), Qt::ISODate).isValid())
      return fail(path(at, key), v, QStringLiteral("una data aaaa-mm-gg"));
    return true;
  }
  // Only used for top-level keys, so the place is just the key.
  bool array(const QJsonObject& o, const char* key, QJsonArray& out) {
    const QJsonValue v = o.value(QLatin1String(key));
    if (!v.isArray()) return fail(QLatin1String(key), v, QStringLiteral("un elenco"));
    out = v.toArray();
    return true;
  }
  bool object(const QJsonValue& v, const QString& at, QJsonObject& out) {
    if (!v.isObject()) return fail(at, v, QStringLiteral("un oggetto"));
    out = v.toObject();
    return true;
  }

  // Checks a whole state in order: version, the three lists, each user, each package, each
  // transaction, next_trans_id, then the cost of open purchases for files older than
  // currentVersion. Only the first failure is recorded.
  bool state(const QJsonObject& s, int currentVersion) {
    // A file of the earlier gateway has no version; one of a later gateway
    // is not understood.
    if (s.contains(QStringLiteral("versione")) && !whole(s, QString(), "versione", 1, currentVersion)) return false;
    QJsonArray users, credits, transactions;
    if (!array(s, "users", users) || !array(s, "credits", credits) || !array(s, "transactions", transactions))
      return false;

    // Hashes may be upper or lower case here; authorised lowers the stored hash before it
    // compares.
    static const QRegularExpression hex64(QStringLiteral("^[0-9A-Fa-f]{64}$"));
    QSet<QString> names;
    // Each user needs a non-empty username and salt and a 64-digit hash. userid, the name fields
    // and test_mode are optional, but when present they must have their types.
    for (qsizetype i = 0; i < users.size(); ++i) {
      const QString at = QStringLiteral("users[%1]").arg(i);
      QJsonObject u;
      if (!object(users[i], at, u) || !text(u, at, "username", true, true) || !text(u, at, "salt", true, true) ||
          !matches(u, at, "hash", hex64, QStringLiteral("64 cifre esadecimali")))
        return false;
      if (u.contains(QStringLiteral("userid")) && !whole(u, at, "userid", 0, kMaxId)) return false;
      for (const char* key : {"cognome", "nome", "email", "ente"})
        if (!text(u, at, key, false)) return false;
      if (!oneOf(u, at, "test_mode", {QStringLiteral("S"), QStringLiteral("N")}, false)) return false;
      const QString name = u.value(QStringLiteral("username")).toString();
      // Usernames are compared exactly. A duplicate is refused because authorised would only ever
      // match the first user with that name.
      if (names.contains(name))
        return fail(at + QStringLiteral(".username"), u.value(QStringLiteral("username")),
                    QStringLiteral("un nome che nessun altro utente ha"));
      names.insert(name);
    }

    // quantita runs from 0 to kMaxCredits and charged from 0 to quantita, so every package's
    // remaining credit starts out zero or more.
    for (qsizetype i = 0; i < credits.size(); ++i) {
      const QString at = QStringLiteral("credits[%1]").arg(i);
      QJsonObject c;
      qint64 quantita = 0;
      // The quantita check comes before the charged one in the chain, so the bound for charged is
      // the quantita just read.
      if (!object(credits[i], at, c) || !text(c, at, "user", true, true) || !text(c, at, "token", true, true) ||
          !text(c, at, "vor_codice", false) || !text(c, at, "vor_titolo", false) || !date(c, at, "decorrenza") ||
          !date(c, at, "scadenza") || !whole(c, at, "quantita", 0, kMaxCredits, &quantita) ||
          !whole(c, at, "charged", 0, quantita))
        return false;
    }

    // Capital hex only, the shape RandomHex gives new transaction numbers.
    static const QRegularExpression transNo(QStringLiteral("^[0-9A-F]{16}$"));
    QSet<QString> numbers;
    qint64 lastId = 0;
    for (qsizetype i = 0; i < transactions.size(); ++i) {
      const QString at = QStringLiteral("transactions[%1]").arg(i);
      QJsonObject t;
      qint64 id = 0;
      if (!object(transactions[i], at, t) ||
          !matches(t, at, "trans_num", transNo, QStringLiteral("16 cifre esadecimali maiuscole")) ||
          !whole(t, at, "trans_id", 1, kMaxId, &id) || !text(t, at, "user", true, true) ||
          !whole(t, at, "proc_id", 0, kMaxId) || !text(t, at, "proc_codice", true) || !whole(t, at, "ver_id", 0, kMaxId) ||
          !text(t, at, "vernum", false) || !text(t, at, "token", true) || !whole(t, at, "costo", 0, kMaxCredits) ||
          !oneOf(t, at, "stato", {QStringLiteral("APERTA"), QStringLiteral("CONFERMATA")}, true) ||
          !text(t, at, "inizio", false) || !text(t, at, "fine", false))
        return false;
      // A confirmed purchase names the instance it was confirmed for.
      const bool confirmed = t.value(QStringLiteral("stato")).toString() == u"CONFERMATA";
      // Open purchases may hold 0; a confirmed one must hold at least 1, the lowest instance id
      // commitTrans accepts.
      if (!whole(t, at, "istanza_id", confirmed ? 1 : 0, kMaxId)) return false;
      const QString number = t.value(QStringLiteral("trans_num")).toString();
      // Numbers must be unique because commitTrans and getTrans stop at the first transaction with
      // the number asked for.
      if (numbers.contains(number))
        return fail(at + QStringLiteral(".trans_num"), t.value(QStringLiteral("trans_num")),
                    QStringLiteral("un numero che nessun'altra transazione ha"));
      numbers.insert(number);
      // lastId is the largest trans_id seen, used for the next_trans_id bound below.
      lastId = qMax(lastId, id);
    }
    // New transactions get ids above every one already given; one above
    // the largest id says that the last one has been given.
    if (!whole(s, QString(), "next_trans_id", lastId + 1, kMaxId + 1)) return false;

    // An earlier gateway charged a purchase when it began, and the upgrade
    // gives the credit of the open ones back: a package must hold at least
    // what its open purchases cost, or the upgrade would give back credit
    // that was never charged. The upgrade runs for every version below the
    // current one, and so does this check.
    if (s.value(QStringLiteral("versione")).toInt(1) < currentVersion) {
      // Open cost summed per package index, matching packages the way PackageChargedFor does.
      QList<qint64> open(credits.size(), 0);
      for (const QJsonValue& v : transactions) {
        const QJsonObject t = v.toObject();
        const int k = PackageChargedFor(credits, t);
        // Only open purchases that have a matching package count; confirmed ones, and open ones
        // with no package, add nothing.
        if (t.value(QStringLiteral("stato")).toString() == u"APERTA" && k >= 0)
          open[k] += qint64(t.value(QStringLiteral("costo")).toDouble());
      }
      for (qsizetype k = 0; k < credits.size(); ++k) {
        const QJsonValue charged = credits[k].toObject().value(QStringLiteral("charged"));
        // charged has already passed the whole() check, so reading it as a number here cannot give
        // 0 for a value of the wrong type.
        if (qint64(charged.toDouble()) < open[k])
          return fail(QStringLiteral("credits[%1].charged").arg(k), charged,
                      QStringLiteral("almeno %1, quanto costano le transazioni aperte del pacchetto").arg(open[k]));
      }
    }
    return true;
  }
};

// ---- saving the state file
//
// A save writes a temporary file beside the state file and renames it over
// the state file, so that a kill leaves the old state or the new one, never
// half of one. The temporary file's name is the state file's name,
// ".tmp-" and three times a capital, a small letter and a digit
// ("stato.json.tmp-Qa7Zk3Bm5"): a shape that only this gateway gives a file,
// so that a save cut short can be cleaned up at the next start without
// touching a copy the user made of the state file ("stato.json.backup",
// "stato.json.orig01"). Earlier gateways named theirs "stato.json." and six
// letters or digits, which cannot be told from a user's copy: those are
// left alone.

// The file a save replaces: a state file that is a link is saved where the
// link leads, as the one who made the link expects.
QString SaveTarget(const QString& stateFile) {
  // Follows a chain of links for at most 40 hops; a longer chain, or a loop, ends at a path that
  // is still a link. A path that is not a link is returned as given.
  QFileInfo f(stateFile);
  for (int hops = 0; hops < 40 && f.isSymLink(); ++hops) f.setFile(f.symLinkTarget());
  return f.filePath();
}

// Each group is one random capital, one small letter and one digit, so a name has 6760³ possible
// endings; the shape is the one IsTemporaryName recognises.
QString TemporaryName(const QString& target) {
  QString name = target + QStringLiteral(".tmp-");
  QRandomGenerator* random = QRandomGenerator::system();
  for (int i = 0; i < 3; ++i) {
    name += QChar(u'A' + random->bounded(26));
    name += QChar(u'a' + random->bounded(26));
    name += QChar(u'0' + random->bounded(10));
  }
  return name;
}

// The name must begin with the target's name and the rest must be exactly ".tmp-" and three
// letter-letter-digit groups. So "stato.json.tmp-Qa7Zk3Bm5" matches, while
// "stato.json.tmp-Qa7Zk3Bm5x" and "stato.json.backup" do not.
bool IsTemporaryName(const QString& fileName, const QString& targetName) {
  // Anchored at the very end: "$" alone would also match before a final
  // line feed, and a user's file named so would be taken for ours.
  static const QRegularExpression mark(QRegularExpression::anchoredPattern(QStringLiteral("\\.tmp-(?:[A-Z][a-z][0-9]){3}")));
  return fileName.startsWith(targetName) && mark.match(fileName.mid(targetName.size())).hasMatch();
}

// Writes all of `bytes` to a new temporary file and renames it over the
// state file; nothing is left behind when a step fails.
bool WriteStateFile(const QString& stateFile, const QByteArray& bytes) {
  // All steps act on the file a link leads to, so the rename replaces that file and leaves the
  // link itself in place.
  const QString target = SaveTarget(stateFile);
  struct stat existing {};
  // Whether the target exists decides both the mode the temporary file is created with and whether
  // its permissions are copied.
  const bool exists = ::stat(QFile::encodeName(target).constData(), &existing) == 0;
  // A state file made read-only is not replaced.
  if (exists && ::access(QFile::encodeName(target).constData(), W_OK) != 0) return false;
  QByteArray temporary;
  int fd = -1;
  // O_EXCL means an existing file is never opened, and up to 100 random names are tried when the
  // name is taken. Any other open error stops the save at once.
  for (int tries = 0; tries < 100 && fd < 0; ++tries) {
    temporary = QFile::encodeName(TemporaryName(target));
    // Readable only by its owner until it has the state file's permissions.
    fd = ::open(temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, exists ? 0600 : 0666);
    if (fd < 0 && errno != EEXIST) return false;
  }
  if (fd < 0) return false;
  // A new temporary file takes the existing file's permission bits, set-id and sticky bits
  // included. When there is no file yet, the 0666 of open, less the umask, stays.
  bool ok = !exists || ::fchmod(fd, existing.st_mode & 07777) == 0;
  // Loops for short writes and retries a write cut by a signal. A write of 0 bytes, or any other
  // error, ends the loop with ok false.
  for (qsizetype done = 0; ok && done < bytes.size();) {
    const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    done += n > 0 ? n : 0;
  }
  // Flushed to disk before the rename, so that once the name points to the new file its contents
  // are on disk.
  ok = ok && ::fsync(fd) == 0;
  // close is written first so that it runs even when an earlier step failed, and a failed close
  // also fails the save.
  ok = ::close(fd) == 0 && ok;
  // rename replaces the target in one step, so readers see either the old file or the new one.
  ok = ok && ::rename(temporary.constData(), QFile::encodeName(target).constData()) == 0;
  // On any failure the temporary file is removed, and the state file is left as it was.
  if (!ok) ::unlink(temporary.constData());
  return ok;
}

// Temporary files that a save cut short by a kill left beside the state
// file: only regular files of this user with the temporary name's shape.
void RemoveSaveLeftovers(const QString& stateFile) {
  // Looks in the folder of the resolved target, where WriteStateFile puts its temporary files,
  // including hidden and system entries.
  const QFileInfo target(SaveTarget(stateFile));
  const QDir dir = target.absoluteDir();
  for (const QFileInfo& f : dir.entryInfoList(QDir::Files | QDir::Hidden | QDir::System)) {
    // Links, non-regular files, files of other users and names without the exact temporary shape
    // are skipped, so a user's copy of the state file is kept.
    if (f.isSymLink() || !f.isFile() || f.ownerId() != ::getuid() || !IsTemporaryName(f.fileName(), target.fileName()))
      continue;
    QFile::remove(f.absoluteFilePath());
  }
}

// A state with a value out of place is never served: it is dropped, and
// `error` is `message` with the file it came from (%1), the place of the
// value (%2), the value (%3) and what was expected there (%4).
bool AcceptState(QJsonObject& state, const QString& message, const QString& file, QString& error) {
  // Checks the state against the current version's rules. On failure the state is emptied, so
  // m_state never keeps a state that was refused.
  StateCheck check;
  if (check.state(state, kStateVersion)) return true;
  error = message.arg(file, check.where, JsonText(check.value), check.expected);
  state = QJsonObject();
  return false;
}

}  // namespace

// SHA-256 of the UTF-8 bytes of salt followed by password, as 64 lower-case hex digits, the length
// the state check requires of a stored hash.
QString DemoPasswordHash(const QString& salt, const QString& password) {
  return QString::fromLatin1(
      QCryptographicHash::hash((salt + password).toUtf8(), QCryptographicHash::Sha256).toHex());
}

// Stops the server first, so no connection is still served while the object is destroyed.
DemoGateway::~DemoGateway() { Stop(); }

// Writes only when Verbose is set: a UTC ISO timestamp and the line, on stderr.
void DemoGateway::log(const QString& line) const {
  if (Verbose) std::fprintf(stderr, "%s %s\n", qPrintable(QDateTime::currentDateTimeUtc().toString(Qt::ISODate)), qPrintable(line));
}

// On a failure `error` says why and false is returned; a state file that fails its check is left
// as it is on disk.
bool DemoGateway::Load(const QString& catalogueFile, const QString& packageDir, const QString& stateFile,
                       QString& error) {
  if (!ReadJson(catalogueFile, m_catalogue, error)) return false;
  m_packageDir = packageDir;
  m_stateFile = stateFile;
  // Leftovers are removed before the state is read, so a save that was cut short leaves nothing
  // behind for the next start.
  RemoveSaveLeftovers(stateFile);
  if (QFileInfo::exists(stateFile)) {
    if (!ReadJson(stateFile, m_state, error)) return false;
    // Refused as it stands: the file is not written, so that the one who
    // keeps it can see and mend the value.
    if (!AcceptState(m_state, QStringLiteral("%1: valore non valido in %2: %3 (atteso %4); il file non e' stato modificato"),
                     stateFile, error))
      return false;
    // A file already at the current version is served as read, with no write.
    if (m_state.value(QStringLiteral("versione")).toInt() >= kStateVersion) return true;
    // Older files are upgraded and saved at once, so the upgrade runs only once on a file.
    upgradeState();
    return saveState(&error);
  }
  // A new state from the catalogue's seed; passwords only as hashes.
  const QJsonObject seed = m_catalogue.value(QStringLiteral("seed")).toObject();
  QJsonArray users;
  for (const QJsonValue& v : seed.value(QStringLiteral("users")).toArray()) {
    QJsonObject u = v.toObject();
    // Every seeded user gets a fresh 32-digit salt, so the same password gives different hashes
    // for different users and for each new state.
    const QString salt = RandomHex(16);
    u.insert(QStringLiteral("salt"), salt);
    u.insert(QStringLiteral("hash"), DemoPasswordHash(salt, u.value(QStringLiteral("password")).toString()));
    // The plain password from the seed is not kept in the state.
    u.remove(QStringLiteral("password"));
    users.append(u);
  }
  QJsonArray credits;
  for (const QJsonValue& v : seed.value(QStringLiteral("credits")).toArray()) {
    QJsonObject c = v.toObject();
    // Seeded packages without charged start with nothing charged.
    if (!c.contains(QStringLiteral("charged"))) c.insert(QStringLiteral("charged"), 0);
    credits.append(c);
  }
  // A new state is written at the current version, with no purchases and ids starting from 1.
  m_state = QJsonObject{{QStringLiteral("versione"), kStateVersion},
                        {QStringLiteral("users"), users},
                        {QStringLiteral("credits"), credits},
                        {QStringLiteral("transactions"), QJsonArray()},
                        {QStringLiteral("next_trans_id"), 1}};
  // The seed is checked with the same rules as a file, and the error names the catalogue, where
  // the bad value came from.
  if (!AcceptState(m_state, QStringLiteral("%1: valore non valido nel seme dello stato, %2: %3 (atteso %4)"),
                   catalogueFile, error))
    return false;
  // The state's folder is made first, so the save can create its temporary file there.
  QDir().mkpath(QFileInfo(stateFile).absolutePath());
  if (!saveState(&error)) return false;
  return true;
}

// Undoes the charge an earlier gateway made when a purchase began: each open purchase's cost is
// taken off the charged value of the package PackageChargedFor picks. Example: charged 5 with one
// open purchase of cost 2 becomes 3, and committrans charges the 2 again when the purchase is
// confirmed. Confirmed purchases are left alone.
void DemoGateway::upgradeState() {
  // The check made sure that each package was charged at least what its
  // open purchases cost.
  QJsonArray credits = m_state.value(QStringLiteral("credits")).toArray();
  for (const QJsonValue& v : m_state.value(QStringLiteral("transactions")).toArray()) {
    const QJsonObject t = v.toObject();
    const int i = PackageChargedFor(credits, t);
    if (t.value(QStringLiteral("stato")).toString() != QStringLiteral("APERTA") || i < 0) continue;
    QJsonObject c = credits[i].toObject();
    c.insert(QStringLiteral("charged"), c.value(QStringLiteral("charged")).toInt() - t.value(QStringLiteral("costo")).toInt());
    credits[i] = c;
  }
  m_state.insert(QStringLiteral("credits"), credits);
  m_state.insert(QStringLiteral("versione"), kStateVersion);
}

// Writes m_state as indented JSON through WriteStateFile; `error` may be null when the caller has
// its own message.
bool DemoGateway::saveState(QString* error) {
  if (!WriteStateFile(m_stateFile, QJsonDocument(m_state).toJson(QJsonDocument::Indented))) {
    if (error) *error = QStringLiteral("impossibile scrivere %1").arg(m_stateFile);
    return false;
  }
  return true;
}

// Returns the user object when the name and password match, and an empty object otherwise.
QJsonObject DemoGateway::authorised(const QString& name, const QString& password) const {
  // Every user is looked at, and a hash is computed and compared even for a
  // name that does not exist, so that the time tells nothing.
  const QByteArray wanted = name.toUtf8();
  QJsonObject found;
  for (const QJsonValue& v : m_state.value(QStringLiteral("users")).toArray()) {
    const QJsonObject u = v.toObject();
    // found takes only the first user whose name matches, while every user is still compared.
    if (SameBytes(u.value(QStringLiteral("username")).toString().toUtf8(), wanted) && found.isEmpty()) found = u;
  }
  const QString salt = found.isEmpty() ? QStringLiteral("00000000000000000000000000000000") : found.value(QStringLiteral("salt")).toString();
  const QByteArray expected =
      found.isEmpty() ? QByteArray(64, '0') : found.value(QStringLiteral("hash")).toString().toLatin1().toLower();
  const bool same = SameBytes(DemoPasswordHash(salt, password).toLatin1(), expected);
  return same && !found.isEmpty() ? found : QJsonObject();
}

// Decides whether a try for `name` may go on, waiting first if its turn is later. The wait is
// computed under m_loginMutex but slept after the lock is released, so that other names are not
// held up. A turn more than kMaxLoginWaitMs away is refused at once.
bool DemoGateway::awaitLoginTurn(const QString& name) {
  qint64 wait = 0;
  {
    std::lock_guard<std::mutex> lock(m_loginMutex);
    const qint64 now = SteadyMs();
    auto it = m_loginFailures.find(name);
    if (it == m_loginFailures.end()) return true;
    if (now - it->lastFailure > kForgetLoginFailuresMs) {
      m_loginFailures.erase(it);
      return true;
    }
    // slot is the earliest moment this try may run: now, or the turn a failure or an earlier
    // waiting try has reserved.
    const qint64 slot = qMax(now, it->nextTry);
    if (slot - now > kMaxLoginWaitMs) return false;
    // Tries sent side by side take their turns one after the other.
    if (it->count >= kFreeLoginFailures) {
      const int doublings = qMin(it->count - kFreeLoginFailures, 3);
      it->nextTry = slot + (qint64(LoginDelayMs) << doublings);
    }
    wait = slot - now;
  }
  // A try with no wait goes on at once; otherwise the server's Pause decides, and a false result
  // refuses the try.
  return wait <= 0 || m_server.Pause(wait);
}

// Called while Handle holds m_stateMutex; awaitLoginTurn takes m_loginMutex without holding the
// state mutex, so the two locks are always taken in the same order.
void DemoGateway::noteLogin(const QString& name, bool ok) {
  std::lock_guard<std::mutex> lock(m_loginMutex);
  if (ok) {
    // A right password forgets every failure of that name.
    m_loginFailures.remove(name);
    return;
  }
  const qint64 now = SteadyMs();
  // When the table is full and a new name fails, entries that are stale or whose wait has already
  // passed are swept before the new one is added.
  if (m_loginFailures.size() >= kMaxRememberedNames && !m_loginFailures.contains(name)) {
    for (auto it = m_loginFailures.begin(); it != m_loginFailures.end();)
      it = now - it->lastFailure > kForgetLoginFailuresMs || it->nextTry <= now ? m_loginFailures.erase(it) : std::next(it);
  }
  LoginFailures& f = m_loginFailures[name];
  ++f.count;
  f.lastFailure = now;
  // Example: the third failure makes the next turn now + LoginDelayMs, the fifth now +
  // 4×LoginDelayMs, the sixth and later now + 8×LoginDelayMs. qMax keeps a later turn that
  // awaitLoginTurn has already reserved.
  if (f.count >= kFreeLoginFailures) {
    const int doublings = qMin(f.count - kFreeLoginFailures, 3);
    f.nextTry = qMax(f.nextTry, now + (qint64(LoginDelayMs) << doublings));
  }
}

// The first procedure in the catalogue with this code, or an empty object if there is none.
QJsonObject DemoGateway::procedure(const QString& codice) const {
  for (const QJsonValue& v : m_catalogue.value(QStringLiteral("procedures")).toArray())
    if (v.toObject().value(QStringLiteral("codice")).toString() == codice) return v.toObject();
  return QJsonObject();
}

// The first procedure whose proc_id, read as an int, equals procId, or an empty object.
QJsonObject DemoGateway::procedureById(int procId) const {
  for (const QJsonValue& v : m_catalogue.value(QStringLiteral("procedures")).toArray())
    if (v.toObject().value(QStringLiteral("proc_id")).toInt() == procId) return v.toObject();
  return QJsonObject();
}

// A verId of 0 or less picks the last version listed. Otherwise the version with that verid is
// picked, and an empty object means no versions or no match.
QJsonObject DemoGateway::version(const QJsonObject& proc, int verId) const {
  const QJsonArray versions = proc.value(QStringLiteral("versions")).toArray();
  if (versions.isEmpty()) return QJsonObject();
  if (verId <= 0) return versions.last().toObject();
  for (const QJsonValue& v : versions)
    if (v.toObject().value(QStringLiteral("verid")).toInt() == verId) return v.toObject();
  return QJsonObject();
}

// Titles and notes are sent as base64 through B64, the other fields as text; pubb is "S" when the
// catalogue leaves it out.
QString DemoGateway::procRecord(const QJsonObject& proc, const QJsonObject& ver) const {
  return QStringLiteral("<record>") +
         Element(QStringLiteral("proc_id"), QString::number(proc.value(QStringLiteral("proc_id")).toInt())) +
         Element(QStringLiteral("codice"), proc.value(QStringLiteral("codice")).toString()) +
         Element(QStringLiteral("titolo"), B64(proc.value(QStringLiteral("titolo")).toString())) +
         Element(QStringLiteral("pubb"), proc.value(QStringLiteral("pubb")).toString(QStringLiteral("S"))) +
         Element(QStringLiteral("verid"), QString::number(ver.value(QStringLiteral("verid")).toInt())) +
         Element(QStringLiteral("vernum"), ver.value(QStringLiteral("vernum")).toString()) +
         Element(QStringLiteral("verdata"), ver.value(QStringLiteral("verdata")).toString()) +
         Element(QStringLiteral("vernote"), B64(ver.value(QStringLiteral("vernote")).toString())) +
         QStringLiteral("</record>");
}

// Indices of the user's packages whose start and end dates include today's local date. The
// comparison is by string, which works for the checked yyyy-mm-dd shape.
QList<int> DemoGateway::usableCredits(const QString& user) const {
  const QString today = QDate::currentDate().toString(Qt::ISODate);
  const QJsonArray credits = m_state.value(QStringLiteral("credits")).toArray();
  QList<int> out;
  for (int i = 0; i < credits.size(); ++i) {
    const QJsonObject c = credits[i].toObject();
    if (c.value(QStringLiteral("user")).toString() != user) continue;
    if (c.value(QStringLiteral("decorrenza")).toString() > today || c.value(QStringLiteral("scadenza")).toString() < today)
      continue;
    out.append(i);
  }
  // Sorted by remaining credit, most first; stable, so ties keep file order. Example: remaining 2,
  // 5, 5 gives the two fives in their order, then the two.
  std::stable_sort(out.begin(), out.end(), [&](int a, int b) {
    auto left = [&](int i) {
      const QJsonObject c = credits[i].toObject();
      return c.value(QStringLiteral("quantita")).toInt() - c.value(QStringLiteral("charged")).toInt();
    };
    return left(a) > left(b);
  });
  return out;
}

// Sums the remaining credit of all of the user's packages, whatever their dates, under the state
// lock.
int DemoGateway::CreditLeft(const QString& user) const {
  std::lock_guard<std::mutex> lock(m_stateMutex);
  int total = 0;
  for (const QJsonValue& v : m_state.value(QStringLiteral("credits")).toArray()) {
    const QJsonObject c = v.toObject();
    if (c.value(QStringLiteral("user")).toString() == user)
      total += c.value(QStringLiteral("quantita")).toInt() - c.value(QStringLiteral("charged")).toInt();
  }
  return total;
}

// A copy of the func of every request handled, in order of arrival, refused ones included.
QStringList DemoGateway::Served() const {
  std::lock_guard<std::mutex> lock(m_servedMutex);
  return m_served;
}

// Every branch returns a complete response; the func is recorded before any check.
Response DemoGateway::Handle(const Request& req) {
  const QString func = req.func();
  {
    std::lock_guard<std::mutex> lock(m_servedMutex);
    m_served.append(func);
  }
  QString name, password;
  const bool hasCredentials = req.basicCredentials(name, password);
  // The login wait happens before the state lock is taken, so a delayed name does not hold up
  // other requests.
  if (hasCredentials && !awaitLoginTurn(name)) {
    log(QStringLiteral("troppi tentativi per %1").arg(name));
    return Refuse(QStringLiteral("Troppi tentativi di accesso non riusciti per l'utente %1: riprovare tra qualche minuto.").arg(name));
  }
  // The state lock is held for the rest of the request, handler and save included, so requests
  // change the state one at a time.
  std::lock_guard<std::mutex> lock(m_stateMutex);
  const QJsonObject user = hasCredentials ? authorised(name, password) : QJsonObject();
  if (hasCredentials) noteLogin(name, !user.isEmpty());
  // authuser is answered even without a valid user, so that a refused login still gets the minimum
  // version.
  if (func == QStringLiteral("authuser")) return authUser(user);
  if (user.isEmpty()) return Refuse(QStringLiteral("Nome utente o password non validi."));
  if (func == QStringLiteral("proclist")) return procList(user);
  if (func == QStringLiteral("procverlist")) return procVerList(req);
  if (func == QStringLiteral("indlistext")) return indList(user, true);
  if (func == QStringLiteral("indlist")) return indList(user, false);
  if (func == QStringLiteral("getmieiproc")) return mieiProc(user);
  if (func == QStringLiteral("checktrans")) return checkTrans(req, user);
  if (func == QStringLiteral("procitem")) return procItem(req);
  if (func == QStringLiteral("starttrans")) return startTrans(req, user);
  if (func == QStringLiteral("committrans")) return commitTrans(req, user);
  if (func == QStringLiteral("gettrans")) return getTrans(req, user);
  if (func == QStringLiteral("getauthpasstoken")) return authPassToken(user);
  // An unknown func is answered 404 only for a valid user; without one, the refusal above comes
  // first.
  return gwproto::StatusResponse(404, "Not Found");
}

// Every answer carries the client's minimum version, taken from the catalogue, with "1.20" when it
// gives none.
Response DemoGateway::authUser(const QJsonObject& user) {
  const QString minVer = QStringLiteral("ply_min_ver=\"%1\"")
                             .arg(m_catalogue.value(QStringLiteral("ply_min_ver")).toString(QStringLiteral("1.20")));
  if (user.isEmpty()) {
    log(QStringLiteral("accesso rifiutato"));
    return XmlResponse(AnswerXml(kKo, QString(), QStringLiteral("Nome utente o password non validi."), minVer));
  }
  log(QStringLiteral("accesso di %1").arg(user.value(QStringLiteral("username")).toString()));
  const QString info = QStringLiteral("<userinfo>") +
                       Element(QStringLiteral("userid"), QString::number(user.value(QStringLiteral("userid")).toInt())) +
                       Element(QStringLiteral("username"), user.value(QStringLiteral("username")).toString()) +
                       Element(QStringLiteral("cognome"), user.value(QStringLiteral("cognome")).toString()) +
                       Element(QStringLiteral("nome"), user.value(QStringLiteral("nome")).toString()) +
                       Element(QStringLiteral("email"), user.value(QStringLiteral("email")).toString()) +
                       Element(QStringLiteral("ente"), user.value(QStringLiteral("ente")).toString()) +
                       Element(QStringLiteral("test_mode"), user.value(QStringLiteral("test_mode")).toString(QStringLiteral("N"))) +
                       QStringLiteral("</userinfo>");
  return XmlResponse(AnswerXml(kOk, info, QString(), minVer));
}

// One record per catalogue procedure, each with its last version.
Response DemoGateway::procList(const QJsonObject&) {
  QString rows;
  for (const QJsonValue& v : m_catalogue.value(QStringLiteral("procedures")).toArray()) {
    const QJsonObject p = v.toObject();
    rows += procRecord(p, version(p, 0));
  }
  return XmlResponse(AnswerXml(kOk, QStringLiteral("<dataset>") + rows + QStringLiteral("</dataset>")));
}

// The procedure comes from the id in the query, and every one of its versions is listed in
// catalogue order.
Response DemoGateway::procVerList(const Request& req) {
  const QJsonObject p = procedureById(req.queryValue(QStringLiteral("id")).toInt());
  if (p.isEmpty()) return Refuse(QStringLiteral("Procedimento non trovato."));
  QString rows;
  for (const QJsonValue& v : p.value(QStringLiteral("versions")).toArray()) {
    const QJsonObject ver = v.toObject();
    rows += QStringLiteral("<record>") +
            Element(QStringLiteral("proc_ver_id"), QString::number(ver.value(QStringLiteral("verid")).toInt())) +
            Element(QStringLiteral("ver"), ver.value(QStringLiteral("vernum")).toString()) +
            Element(QStringLiteral("data"), ver.value(QStringLiteral("verdata")).toString()) +
            Element(QStringLiteral("vernote"), B64(ver.value(QStringLiteral("vernote")).toString())) +
            QStringLiteral("</record>");
  }
  return XmlResponse(AnswerXml(kOk, QStringLiteral("<dataset>") + rows + QStringLiteral("</dataset>")));
}

// One record per distinct procedure code among the user's purchases, in the order first seen, open
// and confirmed alike. A code no longer in the catalogue gets an empty title.
QString DemoGateway::mieiProcRecords(const QJsonObject& user) const {
  const QString name = user.value(QStringLiteral("username")).toString();
  QStringList seen;
  QString rows;
  for (const QJsonValue& v : m_state.value(QStringLiteral("transactions")).toArray()) {
    const QJsonObject t = v.toObject();
    const QString codice = t.value(QStringLiteral("proc_codice")).toString();
    if (t.value(QStringLiteral("user")).toString() != name || seen.contains(codice)) continue;
    seen.append(codice);
    rows += QStringLiteral("<record>") + Element(QStringLiteral("codice"), codice) +
            Element(QStringLiteral("titolo"), B64(procedure(codice).value(QStringLiteral("titolo")).toString())) +
            QStringLiteral("</record>");
  }
  return rows;
}

// Ids run on across sections and their procedures. Example: sections with 2 and 1 procedures give
// ids 1 (section), 2 and 3, then 4 (section) and 5. A code the catalogue lacks is skipped without
// using an id or a place in the order.
Response DemoGateway::indList(const QJsonObject& user, bool ext) {
  QString rows;
  int id = 0;
  int sectionOrd = 0;
  for (const QJsonValue& sv : m_catalogue.value(QStringLiteral("sections")).toArray()) {
    const QJsonObject s = sv.toObject();
    const int sectionId = ++id;
    const QString raccolta = s.value(QStringLiteral("codice_raccolta")).toString();
    rows += QStringLiteral("<record>") + Element(QStringLiteral("indice_id"), QString::number(sectionId)) +
            Element(QStringLiteral("parent_id"), QStringLiteral("0")) +
            Element(QStringLiteral("ord"), QString::number(++sectionOrd)) +
            Element(QStringLiteral("titolo"), B64(s.value(QStringLiteral("titolo")).toString())) +
            Element(QStringLiteral("codice_raccolta"), raccolta) + Element(QStringLiteral("proc_id"), QStringLiteral("0")) +
            Element(QStringLiteral("proc_codice"), QString()) + Element(QStringLiteral("proc_titolo"), QString()) +
            QStringLiteral("</record>");
    int ord = 0;
    for (const QJsonValue& pv : s.value(QStringLiteral("procedures")).toArray()) {
      const QJsonObject p = procedure(pv.toString());
      if (p.isEmpty()) continue;
      const QString titolo = p.value(QStringLiteral("titolo")).toString();
      rows += QStringLiteral("<record>") + Element(QStringLiteral("indice_id"), QString::number(++id)) +
              Element(QStringLiteral("parent_id"), QString::number(sectionId)) +
              Element(QStringLiteral("ord"), QString::number(++ord)) + Element(QStringLiteral("titolo"), B64(titolo)) +
              Element(QStringLiteral("codice_raccolta"), raccolta) +
              Element(QStringLiteral("proc_id"), QString::number(p.value(QStringLiteral("proc_id")).toInt())) +
              Element(QStringLiteral("proc_codice"), p.value(QStringLiteral("codice")).toString()) +
              Element(QStringLiteral("proc_titolo"), B64(titolo)) + QStringLiteral("</record>");
    }
  }
  // The extended list adds the user's own procedures in a second dataset.
  if (!ext) return XmlResponse(AnswerXml(kOk, QStringLiteral("<dataset>") + rows + QStringLiteral("</dataset>")));
  return XmlResponse(AnswerXml(kOk, QStringLiteral("<datasetIndice>") + rows + QStringLiteral("</datasetIndice><datasetMieiProc>") +
                                        mieiProcRecords(user) + QStringLiteral("</datasetMieiProc>")));
}

Response DemoGateway::mieiProc(const QJsonObject& user) {
  return XmlResponse(AnswerXml(kOk, QStringLiteral("<dataset>") + mieiProcRecords(user) + QStringLiteral("</dataset>")));
}

// Lists each usable package with the procedure's cost and the package's remaining credit (quantita
// less charged). Every field is base64, numbers included.
Response DemoGateway::checkTrans(const Request& req, const QJsonObject& user) {
  const QJsonObject p = procedure(req.queryValue(QStringLiteral("c")));
  if (p.isEmpty()) return Refuse(QStringLiteral("Procedimento non trovato."));
  const QList<int> usable = usableCredits(user.value(QStringLiteral("username")).toString());
  if (usable.isEmpty()) return Refuse(QStringLiteral("Nessun codice di attivazione valido per l'utente."));
  const QJsonArray credits = m_state.value(QStringLiteral("credits")).toArray();
  QString rows;
  for (int i : usable) {
    const QJsonObject c = credits[i].toObject();
    const int quantita = c.value(QStringLiteral("quantita")).toInt();
    const int charged = c.value(QStringLiteral("charged")).toInt();
    auto b64 = [](const QString& s) { return B64(s); };
    rows += QStringLiteral("<credito>") + Element(QStringLiteral("token"), b64(c.value(QStringLiteral("token")).toString())) +
            Element(QStringLiteral("proc_codice"), b64(p.value(QStringLiteral("codice")).toString())) +
            Element(QStringLiteral("proc_titolo"), b64(p.value(QStringLiteral("titolo")).toString())) +
            Element(QStringLiteral("vor_codice"), b64(c.value(QStringLiteral("vor_codice")).toString())) +
            Element(QStringLiteral("vor_titolo"), b64(c.value(QStringLiteral("vor_titolo")).toString())) +
            Element(QStringLiteral("decorrenza"), b64(c.value(QStringLiteral("decorrenza")).toString())) +
            Element(QStringLiteral("scadenza"), b64(c.value(QStringLiteral("scadenza")).toString())) +
            Element(QStringLiteral("costo"), b64(QString::number(p.value(QStringLiteral("costo")).toInt()))) +
            Element(QStringLiteral("quantita"), b64(QString::number(quantita))) +
            Element(QStringLiteral("charged"), b64(QString::number(charged))) +
            Element(QStringLiteral("residuo"), b64(QString::number(quantita - charged))) + QStringLiteral("</credito>");
  }
  return XmlResponse(AnswerXml(kOk, QStringLiteral("<dataset>") + rows + QStringLiteral("</dataset>")));
}

// A missing or non-numeric vid reads as 0, so the last version is sent.
Response DemoGateway::procItem(const Request& req) {
  const QJsonObject p = procedureById(req.queryValue(QStringLiteral("id")).toInt());
  if (p.isEmpty()) return Refuse(QStringLiteral("Procedimento non trovato."));
  const QJsonObject ver = version(p, req.queryValue(QStringLiteral("vid")).toInt());
  if (ver.isEmpty()) return Refuse(QStringLiteral("Versione del procedimento non trovata."));
  return XmlResponse(AnswerXml(kOk, QStringLiteral("<dataset>") + procRecord(p, ver) + QStringLiteral("</dataset>")));
}

// Checks come before any change to the state: procedure, version, readable package within the size
// limit, enough credit, and a free id. A purchase that fails any of them leaves nothing behind.
Response DemoGateway::startTrans(const Request& req, const QJsonObject& user) {
  const QString userName = user.value(QStringLiteral("username")).toString();
  const QJsonObject p = procedure(req.queryValue(QStringLiteral("c")));
  if (p.isEmpty()) return Refuse(QStringLiteral("Procedimento non trovato."));
  const QJsonObject ver = version(p, req.queryValue(QStringLiteral("v")).toInt());
  if (ver.isEmpty()) return Refuse(QStringLiteral("Versione del procedimento non trovata."));
  const QString packageName = p.value(QStringLiteral("package")).toString();
  QFile package(QDir(m_packageDir).filePath(packageName));
  // The size is checked before readAll, so an oversized package is never read into memory.
  if (!PlainFileName(packageName) || !package.open(QIODevice::ReadOnly) || package.size() > kMaxPackageBytes) {
    log(QStringLiteral("pacchetto %1 non disponibile").arg(packageName));
    return Refuse(QStringLiteral("Pacchetto del procedimento non disponibile."));
  }
  const QByteArray bytes = package.readAll();

  // The credit is charged by the confirmation; here it only has to suffice.
  const int cost = p.value(QStringLiteral("costo")).toInt();
  const QJsonArray credits = m_state.value(QStringLiteral("credits")).toArray();
  int chosen = -1;
  // The packages come with the most credit left first, so the first with enough is the fullest.
  for (int i : usableCredits(userName)) {
    const QJsonObject c = credits[i].toObject();
    if (c.value(QStringLiteral("quantita")).toInt() - c.value(QStringLiteral("charged")).toInt() >= cost) {
      chosen = i;
      break;
    }
  }
  if (chosen < 0) return Refuse(QStringLiteral("Credito insufficiente per l'acquisto del procedimento."));

  // A purchase is numbered when it begins; once the last id has been given
  // none is left, and a purchase without one is not sold.
  const qint64 transId = qint64(m_state.value(QStringLiteral("next_trans_id")).toDouble());
  if (transId < 1 || transId > kMaxId) {
    log(QStringLiteral("acquisto di %1 rifiutato: nessun numero di transazione libero").arg(userName));
    return Refuse(QStringLiteral("Impossibile numerare la transazione: il gateway ha gia' usato l'ultimo numero disponibile."));
  }
  const QJsonObject c = credits[chosen].toObject();
  const QString transNo = RandomHex(8);
  QJsonArray transactions = m_state.value(QStringLiteral("transactions")).toArray();
  // The transaction keeps the token of the package chosen now; committrans tries that package
  // first when it charges.
  transactions.append(QJsonObject{{QStringLiteral("trans_num"), transNo},
                                  {QStringLiteral("trans_id"), transId},
                                  {QStringLiteral("user"), userName},
                                  {QStringLiteral("proc_id"), p.value(QStringLiteral("proc_id")).toInt()},
                                  {QStringLiteral("proc_codice"), p.value(QStringLiteral("codice")).toString()},
                                  {QStringLiteral("ver_id"), ver.value(QStringLiteral("verid")).toInt()},
                                  {QStringLiteral("vernum"), ver.value(QStringLiteral("vernum")).toString()},
                                  {QStringLiteral("token"), c.value(QStringLiteral("token")).toString()},
                                  {QStringLiteral("costo"), cost},
                                  {QStringLiteral("stato"), QStringLiteral("APERTA")},
                                  {QStringLiteral("istanza_id"), 0},
                                  {QStringLiteral("inizio"), QDateTime::currentDateTimeUtc().toString(Qt::ISODate)},
                                  {QStringLiteral("fine"), QString()}});
  // The whole state is kept so that a failed save can put it back unchanged.
  const QJsonObject before = m_state;
  m_state.insert(QStringLiteral("transactions"), transactions);
  m_state.insert(QStringLiteral("next_trans_id"), transId + 1);
  if (!saveState()) {
    // Nothing is sold when the sale cannot be recorded.
    m_state = before;
    return Refuse(QStringLiteral("Errore del gateway: transazione non registrata."));
  }
  log(QStringLiteral("transazione %1 aperta: %2 a %3, costo %4 alla conferma").arg(transNo, p.value(QStringLiteral("codice")).toString(), userName).arg(cost));
  // The package is sent as "<code>.zip", with the transaction number in X-TransNo for the later
  // confirmation.
  return gwproto::FileResponse(bytes, p.value(QStringLiteral("codice")).toString() + QStringLiteral(".zip"),
                               {qMakePair(QByteArray("X-TransNo"), transNo.toLatin1())});
}

// Only a transaction with this number and this user is found; another user's number is answered as
// not found.
Response DemoGateway::commitTrans(const Request& req, const QJsonObject& user) {
  const QString transNo = req.queryValue(QStringLiteral("t"));
  const int instanceId = req.queryValue(QStringLiteral("i")).toInt();
  const QString userName = user.value(QStringLiteral("username")).toString();
  QJsonArray transactions = m_state.value(QStringLiteral("transactions")).toArray();
  for (int i = 0; i < transactions.size(); ++i) {
    QJsonObject t = transactions[i].toObject();
    if (t.value(QStringLiteral("trans_num")).toString() != transNo || t.value(QStringLiteral("user")).toString() != userName)
      continue;
    // A missing or non-numeric i reads as 0 and is refused, so a confirmation always names an
    // instance of 1 or more.
    if (instanceId <= 0) return Refuse(QStringLiteral("Identificativo dell'istanza non valido."));
    if (t.value(QStringLiteral("stato")).toString() != QStringLiteral("APERTA")) {
      // The answer to an earlier confirmation may have been lost: the same
      // confirmation again is answered as the first was.
      if (t.value(QStringLiteral("istanza_id")).toInt() == instanceId) {
        log(QStringLiteral("transazione %1 confermata di nuovo (istanza %2)").arg(transNo).arg(instanceId));
        return XmlResponse(AnswerXml(kOk, QString(), QStringLiteral("Transazione confermata.")));
      }
      return Refuse(QStringLiteral("La transazione %1 e' gia' stata confermata per un'altra istanza.").arg(transNo));
    }

    // Charged now: to the package chosen when it began while it still has
    // the credit, else to another one usable today.
    const int cost = t.value(QStringLiteral("costo")).toInt();
    QJsonArray credits = m_state.value(QStringLiteral("credits")).toArray();
    const QList<int> usable = usableCredits(userName);
    auto left = [&](int k) {
      const QJsonObject c = credits[k].toObject();
      return c.value(QStringLiteral("quantita")).toInt() - c.value(QStringLiteral("charged")).toInt();
    };
    int chosen = -1;
    // This loop does not stop at a match, so among several usable packages with the purchase's
    // token, the last in usable order that still has enough credit is charged.
    for (int k : usable)
      if (credits[k].toObject().value(QStringLiteral("token")) == t.value(QStringLiteral("token")) && left(k) >= cost) chosen = k;
    // Otherwise the first usable package with enough credit, the one with the most left.
    for (int k : usable)
      if (chosen < 0 && left(k) >= cost) chosen = k;
    if (chosen < 0) return Refuse(QStringLiteral("Credito insufficiente per confermare la transazione %1.").arg(transNo));
    QJsonObject c = credits[chosen].toObject();
    c.insert(QStringLiteral("charged"), c.value(QStringLiteral("charged")).toInt() + cost);
    credits[chosen] = c;

    t.insert(QStringLiteral("stato"), QStringLiteral("CONFERMATA"));
    t.insert(QStringLiteral("istanza_id"), instanceId);
    // The token is updated to the package actually charged, which may differ from the one chosen
    // at the start.
    t.insert(QStringLiteral("token"), c.value(QStringLiteral("token")).toString());
    t.insert(QStringLiteral("fine"), QDateTime::currentDateTimeUtc().toString(Qt::ISODate));
    transactions[i] = t;
    const QJsonObject before = m_state;
    m_state.insert(QStringLiteral("credits"), credits);
    m_state.insert(QStringLiteral("transactions"), transactions);
    // Credit and status are saved together, and a failed save puts both back.
    if (!saveState()) {
      m_state = before;
      return Refuse(QStringLiteral("Errore del gateway: conferma non registrata."));
    }
    log(QStringLiteral("transazione %1 confermata (istanza %2), costo %3").arg(transNo).arg(instanceId).arg(cost));
    return XmlResponse(AnswerXml(kOk, QString(), QStringLiteral("Transazione confermata.")));
  }
  return Refuse(QStringLiteral("Transazione %1 non trovata.").arg(transNo));
}

// Returns the first transaction with this number and user; charged gives the purchase's cost,
// whether or not it is confirmed.
Response DemoGateway::getTrans(const Request& req, const QJsonObject& user) {
  const QString transNo = req.queryValue(QStringLiteral("t"));
  for (const QJsonValue& v : m_state.value(QStringLiteral("transactions")).toArray()) {
    const QJsonObject t = v.toObject();
    if (t.value(QStringLiteral("trans_num")).toString() != transNo ||
        t.value(QStringLiteral("user")).toString() != user.value(QStringLiteral("username")).toString())
      continue;
    const QString payload =
        QStringLiteral("<transaction>") + Element(QStringLiteral("trans_num"), transNo) +
        Element(QStringLiteral("trans_id"), QString::number(t.value(QStringLiteral("trans_id")).toInt())) +
        Element(QStringLiteral("start_time"), t.value(QStringLiteral("inizio")).toString()) +
        Element(QStringLiteral("end_time"), t.value(QStringLiteral("fine")).toString()) +
        Element(QStringLiteral("prod_codice"), t.value(QStringLiteral("proc_codice")).toString()) +
        Element(QStringLiteral("prod_ver"), t.value(QStringLiteral("vernum")).toString()) +
        Element(QStringLiteral("prod_id"), QString::number(t.value(QStringLiteral("proc_id")).toInt())) +
        Element(QStringLiteral("prod_ver_id"), QString::number(t.value(QStringLiteral("ver_id")).toInt())) +
        Element(QStringLiteral("status"), t.value(QStringLiteral("stato")).toString()) +
        Element(QStringLiteral("charged"), QString::number(t.value(QStringLiteral("costo")).toInt())) +
        Element(QStringLiteral("user_name"), t.value(QStringLiteral("user")).toString()) + QStringLiteral("</transaction>");
    return XmlResponse(AnswerXml(kOk, payload));
  }
  return Refuse(QStringLiteral("Transazione %1 non trovata.").arg(transNo));
}

// A new random token of 32 hex digits, sent as base64; the state does not record it.
Response DemoGateway::authPassToken(const QJsonObject&) {
  const QString token = RandomHex(16);
  return XmlResponse(AnswerXml(kOk, QStringLiteral("<dataset><record>") +
                                        Element(QStringLiteral("auth_pass_token"), B64(token)) +
                                        QStringLiteral("</record></dataset>")));
}

// ------------------------------------------------------------ server

bool DemoGateway::Listen(quint16 port, QString& error) {
  // The connection limit and the I/O timeout are set before the server starts listening.
  m_server.SetMaxConnections(kMaxConnections);
  m_server.SetIoTimeoutMs(IoTimeoutMs);
  return m_server.Listen(port, &error);
}

void DemoGateway::Serve() {
  m_server.Serve([this](int fd) { serveConnection(fd); });
}

void DemoGateway::Start() {
  m_server.Start([this](int fd) { serveConnection(fd); });
}

void DemoGateway::Stop() { m_server.Stop(); }

// Answers one request on the connection. If the head cannot be read, nothing is sent. A head that
// does not parse, or any method but GET, gets a 400.
void DemoGateway::serveConnection(int fd) {
  QByteArray head;
  if (!m_server.ReadRequestHead(fd, head)) return;
  Request req;
  Response answer;
  if (!gwproto::ParseRequestHead(head, req) || req.method != "GET")
    answer = gwproto::StatusResponse(400, "Bad Request");
  else
    answer = Handle(req);
  const QByteArray answerHead = gwproto::FormatResponseHead(answer);
  // The head and then the body are sent; if either fails, the connection is aborted and the
  // failure logged, and FinishSending is skipped.
  if (!m_server.Send(fd, answerHead.constData(), answerHead.size()) ||
      !m_server.Send(fd, answer.body.constData(), answer.body.size())) {
    log(QStringLiteral("risposta a %1 interrotta: il client non la legge").arg(req.func()));
    gwproto::LoopbackServer::Abort(fd);
    return;
  }
  // A fully sent answer is finished with a limit of 2000 ms.
  m_server.FinishSending(fd, 2000);
}
