/*
 * Builds and reads signed update control files and lists the files an update would carry.
 * WriteUpdateControl writes a header line, a version line and one "file <size> <hex digest>
 * <name>" line per file, then signs those bytes with libsodium's detached signature and appends a
 * Base64 "signature" line. ReadUpdateControl verifies that signature over every byte before the
 * signature line before it parses any line. Both sides reject names through IsSafeUpdateName,
 * which ListUpdateFolder also applies to each file it finds on disk. Every libsodium call is
 * preceded by cryptoReady.
 */
#include "gateway/uUpdateControl.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <sodium.h>

#include <algorithm>

#include "platform/VersionCompare.h"

namespace {

const QByteArray kHeader = "QORP-UPDATE 1";
const QByteArray kSignature = "signature ";

// The static runs sodium_init once, on the first call, and keeps its result; a failure makes each
// caller here return false or empty.
bool cryptoReady() {
  static const bool ready = sodium_init() >= 0;
  return ready;
}

// Any non-Base64 character or a wrong decoded length gives empty: a 44-character text decoding to
// 32 bytes passes as a public key but not as a 64-byte secret key.
QByteArray keyFromText(const QString& text, qsizetype size) {
  const auto decoded =
      QByteArray::fromBase64Encoding(text.trimmed().toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
  if (!decoded || decoded.decoded.size() != size) return QByteArray();
  return decoded.decoded;
}

// maxLen keeps the later toLongLong in range: 15 digits stay below 10^15, and 9 digits per version
// part below 10^9.
bool allDigits(const QByteArray& s, int maxLen) {
  if (s.isEmpty() || s.size() > maxLen) return false;
  return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool allDigits(const QString& s, int maxLen) { return allDigits(s.toLatin1(), maxLen) && s.size() == s.toLatin1().size(); }

// Only exactly 64 lowercase hex characters are accepted, the form toHex writes, so each digest has
// one spelling; uppercase or short text gives empty, which the reader treats as a bad line.
QByteArray hexDigest(const QByteArray& text) {
  if (text.size() != 64) return QByteArray();
  for (char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return QByteArray();
  return QByteArray::fromHex(text);
}

}  // namespace

QByteArray UpdatePublicKeyFromText(const QString& text) { return keyFromText(text, crypto_sign_PUBLICKEYBYTES); }

QByteArray UpdateSecretKeyFromText(const QString& text) { return keyFromText(text, crypto_sign_SECRETKEYBYTES); }

QString UpdateKeyToText(const QByteArray& key) { return QString::fromLatin1(key.toBase64()); }

bool GenerateUpdateKeyPair(QByteArray& publicKey, QByteArray& secretKey) {
  if (!cryptoReady()) return false;
  publicKey.resize(crypto_sign_PUBLICKEYBYTES);
  secretKey.resize(crypto_sign_SECRETKEYBYTES);
  return crypto_sign_keypair(reinterpret_cast<unsigned char*>(publicKey.data()),
                             reinterpret_cast<unsigned char*>(secretKey.data())) == 0;
}

QByteArray WriteUpdateControl(const TUpdateControl& control, const QByteArray& secretKey) {
  // Returns empty instead of signing a file that ReadUpdateControl would refuse; the loop below
  // does the same for an unsafe name, a negative size or a digest that is not 32 bytes.
  if (!cryptoReady() || secretKey.size() != crypto_sign_SECRETKEYBYTES || !IsUpdateVersion(control.Version))
    return QByteArray();
  QByteArray body = kHeader + '\n';
  body += "version " + control.Version.toLatin1() + '\n';
  for (const TUpdateFile& f : control.Files) {
    if (!IsSafeUpdateName(f.Name) || f.Size < 0 || f.Sha256.size() != 32) return QByteArray();
    body += "file " + QByteArray::number(f.Size) + ' ' + f.Sha256.toHex() + ' ' + f.Name.toUtf8() + '\n';
  }
  QByteArray sig(crypto_sign_BYTES, '\0');
  // The signed bytes end with the last line break before the signature line, which is exactly what
  // the reader's bytes.left(at) gives back.
  crypto_sign_detached(reinterpret_cast<unsigned char*>(sig.data()), nullptr,
                       reinterpret_cast<const unsigned char*>(body.constData()), body.size(),
                       reinterpret_cast<const unsigned char*>(secretKey.constData()));
  return body + kSignature + sig.toBase64() + '\n';
}

bool ReadUpdateControl(const QByteArray& bytes, const QByteArray& publicKey, TUpdateControl& out,
                       QString& error) {
  out = TUpdateControl();
  error.clear();
  const QString notValid = QStringLiteral("Il file di controllo dell'aggiornamento non è valido");
  // The size is checked before any decoding or verification, so an oversized answer is refused
  // cheaply.
  if (bytes.size() > kUpdateControlMaxBytes) {
    error = notValid + QStringLiteral(": è troppo grande.");
    return false;
  }
  if (!cryptoReady() || publicKey.size() != crypto_sign_PUBLICKEYBYTES) {
    error = QStringLiteral("La chiave pubblica degli aggiornamenti non è valida: controllare le impostazioni.");
    return false;
  }
  // The signature is the last line; it covers every byte before it.
  const qsizetype at = bytes.startsWith(kSignature) ? 0 : bytes.lastIndexOf('\n' + kSignature) + 1;
  // With no "\nsignature " line, lastIndexOf gives -1 and at becomes 0. A file that starts with
  // "signature " also gives 0, since nothing before it would be signed. Both cases are refused
  // here.
  if (at <= 0) {
    error = QStringLiteral("Il file di controllo dell'aggiornamento non è firmato: aggiornamento annullato.");
    return false;
  }
  QByteArray sigLine = bytes.mid(at + kSignature.size());
  // Both "\n" and "\r\n" endings of the signature line are accepted.
  if (sigLine.endsWith('\n')) sigLine.chop(1);
  if (sigLine.endsWith('\r')) sigLine.chop(1);
  const auto sig = QByteArray::fromBase64Encoding(sigLine, QByteArray::AbortOnBase64DecodingErrors);
  const QByteArray body = bytes.left(at);
  // A '\n' left in sigLine means text follows the signature line, so the signature would not be
  // the last line.
  if (!sig || sig.decoded.size() != crypto_sign_BYTES || sigLine.contains('\n') ||
      crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(sig.decoded.constData()),
                                  reinterpret_cast<const unsigned char*>(body.constData()), body.size(),
                                  reinterpret_cast<const unsigned char*>(publicKey.constData())) != 0) {
    error = QStringLiteral(
        "La firma del file di controllo dell'aggiornamento non è valida: aggiornamento annullato.");
    return false;
  }

  QList<QByteArray> lines = body.split('\n');
  // Splitting "A\nB\n" gives ["A", "B", ""]; the empty last part is dropped.
  lines.removeLast();  // the body ends with a line break
  for (QByteArray& l : lines)
    if (l.endsWith('\r')) l.chop(1);
  if (lines.isEmpty() || lines.first() != kHeader) {
    error = notValid + QStringLiteral(": intestazione mancante.");
    return false;
  }
  bool haveVersion = false;
  QSet<QString> seen;
  for (qsizetype i = 1; i < lines.size(); ++i) {
    const QByteArray& line = lines[i];
    const QString where = QStringLiteral(" (riga %1).").arg(i + 1);
    // Only the first version line is taken; a second one falls through and fails the "file " test.
    if (line.startsWith("version ") && !haveVersion) {
      out.Version = QString::fromLatin1(line.mid(8));
      haveVersion = true;
      continue;
    }
    if (!line.startsWith("file ")) {
      error = notValid + where;
      return false;
    }
    // s1 ends the size and s2 ends the digest. The name is everything after s2 and may hold
    // spaces: "file 12 <64 hex> a b.txt" gives the name "a b.txt".
    const qsizetype s1 = line.indexOf(' ', 5);
    const qsizetype s2 = s1 < 0 ? -1 : line.indexOf(' ', s1 + 1);
    if (s2 < 0) {
      error = notValid + where;
      return false;
    }
    TUpdateFile f;
    const QByteArray size = line.mid(5, s1 - 5);
    f.Sha256 = hexDigest(line.mid(s1 + 1, s2 - s1 - 1));
    const QByteArray rawName = line.mid(s2 + 1);
    f.Name = QString::fromUtf8(rawName);
    if (!allDigits(size, 15) || f.Sha256.isEmpty()) {
      error = notValid + where;
      return false;
    }
    f.Size = size.toLongLong();
    // The UTF-8 round trip refuses bytes that are not valid UTF-8, whose decoded name would differ
    // from the signed bytes.
    if (f.Name.toUtf8() != rawName || !IsSafeUpdateName(f.Name)) {
      error = QStringLiteral("Il file di controllo dell'aggiornamento nomina un file fuori dalla cartella del "
                             "programma: aggiornamento annullato.");
      return false;
    }
    if (seen.contains(f.Name)) {
      error = notValid + QStringLiteral(": il file %1 è elencato due volte.").arg(f.Name);
      return false;
    }
    // The count is tested before the append, so at most kUpdateControlMaxFiles entries are kept.
    if (out.Files.size() >= kUpdateControlMaxFiles) {
      error = notValid + QStringLiteral(": elenca troppi file.");
      return false;
    }
    seen.insert(f.Name);
    out.Files.append(f);
  }
  if (!haveVersion) {
    error = notValid + QStringLiteral(": versione mancante.");
    return false;
  }
  return true;
}

bool IsSafeUpdateName(const QString& name) {
  if (name.isEmpty() || name.contains(u'\\')) return false;
  const QStringList parts = name.split(u'/');
  for (const QString& p : parts) {
    // The 255-byte limit counts each part in UTF-8, not in characters.
    if (p.isEmpty() || p == u"." || p == u".." || p.toUtf8().size() > 255) return false;
    for (QChar c : p)
      if (c.unicode() < 0x20 || c.unicode() == 0x7F || c.category() == QChar::Other_Format) return false;
  }
  // Only the first part is compared, so ".qorp-update/x" is refused while "x/.qorp-update" is
  // accepted.
  return parts.first() != QLatin1String(UPDATE_WORK_FOLDER);
}

QByteArray FileSha256(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return QByteArray();
  QCryptographicHash h(QCryptographicHash::Sha256);
  // addData returns false when reading fails partway, so a truncated read gives empty instead of a
  // wrong digest.
  if (!h.addData(&f)) return QByteArray();
  return h.result();
}

bool ListUpdateFolder(const QString& folder, QList<TUpdateFile>& files, QString& error) {
  files.clear();
  const QDir root(folder);
  if (!root.exists()) {
    error = QStringLiteral("La cartella %1 non esiste.").arg(folder);
    return false;
  }
  // The Hidden and System flags include dot files; links are still listed and then refused below,
  // so the listing fails instead of skipping them.
  QDirIterator it(root.absolutePath(), QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString path = it.next();
    const QFileInfo info(path);
    TUpdateFile f;
    f.Name = root.relativeFilePath(path);
    if (info.isSymLink() || !IsSafeUpdateName(f.Name)) {
      error = QStringLiteral("Il file %1 non può far parte di un aggiornamento.").arg(f.Name);
      return false;
    }
    f.Size = info.size();
    f.Sha256 = FileSha256(path);
    if (f.Sha256.isEmpty()) {
      error = QStringLiteral("Impossibile leggere il file %1.").arg(f.Name);
      return false;
    }
    files.append(f);
  }
  // Sorting by name makes the result independent of the order in which the directory is walked.
  std::sort(files.begin(), files.end(), [](const TUpdateFile& a, const TUpdateFile& b) { return a.Name < b.Name; });
  return true;
}

bool IsUpdateVersion(const QString& version) {
  const qsizetype dot = version.indexOf(u'.');
  // The split is at the first dot, so "1.2.3" leaves "2.3" as the second part and fails the digit
  // test.
  if (dot < 0) return false;
  return allDigits(version.left(dot), 9) && allDigits(version.mid(dot + 1), 9);
}

bool IsUpdateVersionNewer(const QString& serverVersion, const QString& currentVersion) {
  if (!IsUpdateVersion(serverVersion)) return false;
  return CompareVersions(serverVersion, currentVersion) > 0;
}
