/*
 * Holds the program-wide settings record and its load from and save to the settings file, plus the
 * reversible byte-shift cipher for the remembered password and small helpers for file names,
 * addresses and processes. LoadIniSettings must run before the one-argument EncryptPwd and
 * DecryptPwd give their intended result, because they read the cipher key it loads.
 * SaveIniSettings writes back only the user section, and it writes the remembered name and
 * password together or not at all.
 */
#include "store/Global.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

#include <cstdio>

#include "platform/Base64.h"
#include "platform/Cp1252.h"
#include "platform/IniFile.h"

TAppSettings AppSettings;
bool SilentRestart = true;
bool StartNow = true;

namespace {

const QString kUser = QStringLiteral("USER_SETTINGS");
const QString kVgw = QStringLiteral("VGW_SETTINGS");
const QString kDb = QStringLiteral("DB_SETTINGS");

// An empty key is replaced by the built-in one, so the key that shift cycles through is never
// empty.
QString effectiveKey(const QString& key) {
  return key.isEmpty() ? QString::fromLatin1(ENCRYPT_KEY) : key;
}

// Each Cp1252 byte is shifted by the key byte at the same position, modulo the key's length, and
// wrapped modulo 256. For example, byte 200 with key byte 100 becomes (200+100+256)&0xFF = 44, and
// decrypting gives (44-100+256)&0xFF = 200. A 3-byte key shifts bytes 0, 3 and 6 by its first
// byte.
QByteArray shift(const QString& text, const QString& key, int sign) {
  QByteArray bytes = Cp1252::fromUnicode(text);
  const QByteArray k = Cp1252::fromUnicode(effectiveKey(key));
  for (qsizetype i = 0; i < bytes.size(); ++i) {
    const int b = static_cast<unsigned char>(bytes[i]);
    const int kb = static_cast<unsigned char>(k[i % k.size()]);
    bytes[i] = char((b + sign * kb + 256) & 0xFF);
  }
  return bytes;
}

// True only when every character survives the round trip through Cp1252; any other character would
// be lost by the cipher's conversion.
bool fitsCp1252(const QString& text) {
  return Cp1252::toUnicode(Cp1252::fromUnicode(text)) == text;
}

}  // namespace

QString SettingsFileName() { return AppSettings.Dir.WorkDir + QStringLiteral("qorp.ini"); }

void LoadIniSettings() {
  const IniFile ini(SettingsFileName());
  // The reads below still run on the unreadable file, so each key takes its default.
  if (ini.unreadable()) {
    // The program still starts; the user learns why the settings are gone
    // and that the file will be left as it is.
    const QString name = QDir::toNativeSeparators(SettingsFileName());
    QString why;
    switch (ini.problem()) {
      case IniFile::Problem::NotRegularFile:
        why = QStringLiteral("il file delle impostazioni \"%1\" non \u00E8 un file regolare").arg(name);
        break;
      case IniFile::Problem::TooLarge:
        why = QStringLiteral("il file delle impostazioni \"%1\" \u00E8 troppo grande (oltre %2 KB)")
                  .arg(name)
                  .arg(IniFile::MaxBytes / 1024);
        break;
      default:
        why = QStringLiteral("impossibile leggere il file delle impostazioni \"%1\"").arg(name);
        break;
    }
    why += QStringLiteral(": si usano le impostazioni predefinite e il file non verr\u00E0 modificato.");
    std::fprintf(stderr, "qorp: %s\n", why.toUtf8().constData());
  }
  TAppSettings& s = AppSettings;
  s.AppStyle = ini.readInteger(kUser, QStringLiteral("APPL_STYLE"), 0);
  s.VGW.Server = ini.readString(kVgw, QStringLiteral("SERVER"), QString::fromLatin1(DEFAULT_GATEWAY_SERVER));
  s.VGW.Resource =
      ini.readString(kVgw, QStringLiteral("RESOURCE"), QString::fromLatin1(DEFAULT_GATEWAY_RESOURCE));
  // The key is spelled this way both here and in SaveIniSettings; the two must stay identical or
  // the flag is never read back.
  s.User.RememberMe = ini.readBool(kUser, QStringLiteral("REMEBERME"), false);
  s.User.Username = ini.readString(kUser, QStringLiteral("USERNAME"), QString());
  // Read before the password, because the one-argument DecryptPwd below uses this key. A key that
  // is present but empty falls back to the built-in one.
  s.Site.CipherKey =
      effectiveKey(ini.readString(kUser, QStringLiteral("CIPHER_KEY"), QString::fromLatin1(ENCRYPT_KEY)));
  s.User.Password = DecryptPwd(ini.readString(kUser, QStringLiteral("PASSWORD"), QString()));
  s.User.Ente = ini.readString(kUser, QStringLiteral("ENTE"), QString());
  s.User.Cognome = ini.readString(kUser, QStringLiteral("COGN"), QString());
  s.User.Nome = ini.readString(kUser, QStringLiteral("NOME"), QString());
  s.User.Email = ini.readString(kUser, QStringLiteral("EMAIL"), QString());
  s.HPnlIterGrid = ini.readInteger(kUser, QStringLiteral("HPNLITERGRID"), 0);
  s.Site.PortalHost =
      ini.readString(kVgw, QStringLiteral("PORTAL_HOST"), QString::fromLatin1(DEFAULT_PORTAL_HOST));
  s.Site.DBPassword =
      ini.readString(kDb, QStringLiteral("DB_PASSWORD"), QString::fromLatin1(DEFAULT_DB_PASSWORD));
  const TSiteConfig defaults;
  const QString kPackage = QStringLiteral("PACKAGE_SETTINGS");
  const int entries = ini.readInteger(kPackage, QStringLiteral("MAX_ENTRIES"), defaults.PackageMaxEntries);
  const int totalMB = ini.readInteger(kPackage, QStringLiteral("MAX_TOTAL_MB"), defaults.PackageMaxTotalMB);
  // A value of zero or below, such as MAX_ENTRIES=0, gives the default of 10000.
  s.Site.PackageMaxEntries = entries > 0 ? entries : defaults.PackageMaxEntries;
  s.Site.PackageMaxTotalMB = totalMB > 0 ? totalMB : defaults.PackageMaxTotalMB;
}

bool SaveIniSettings(QString* AMessage) {
  QStringList messages;
  IniFile ini(SettingsFileName());
  // Owner read and write only, since the file may hold the shifted password.
  ini.setMode(0600);
  TUser& u = AppSettings.User;

  ini.writeBool(kUser, QStringLiteral("REMEBERME"), u.RememberMe);
  if (u.RememberMe) {
    // Both keys are written, or neither: a new name must never be paired
    // with the password of an earlier one.
    const QString cipher = EncryptPwd(u.Password);
    // The password is checked first; when it cannot be stored, neither the name nor the password
    // is written, and only one message is added.
    if (!fitsCp1252(u.Password) || !IniFile::isStorable(cipher)) {
      messages << QStringLiteral(
          "La password contiene caratteri che non possono essere memorizzati: non verr\u00E0 ricordata.");
    } else if (!fitsCp1252(u.Username) || !IniFile::isStorable(u.Username)) {
      messages << QStringLiteral(
          "Il nome utente contiene caratteri che non possono essere memorizzati: le credenziali non "
          "verranno ricordate.");
    } else {
      ini.writeString(kUser, QStringLiteral("USERNAME"), u.Username);
      ini.writeString(kUser, QStringLiteral("PASSWORD"), cipher);
    }
  } else {
    // Only the values in memory are cleared here.
    u.Username.clear();
    u.Password.clear();
  }
  ini.writeInteger(kUser, QStringLiteral("APPL_STYLE"), AppSettings.AppStyle);
  ini.writeInteger(kUser, QStringLiteral("HPNLITERGRID"), AppSettings.HPnlIterGrid);
  ini.writeString(kUser, QStringLiteral("ENTE"), u.Ente);
  ini.writeString(kUser, QStringLiteral("COGN"), u.Cognome);
  ini.writeString(kUser, QStringLiteral("NOME"), u.Nome);
  ini.writeString(kUser, QStringLiteral("EMAIL"), u.Email);

  const bool saved = ini.save();
  if (!saved)
    messages << QStringLiteral("Impossibile salvare le impostazioni nel file \"%1\".")
                    .arg(QDir::toNativeSeparators(SettingsFileName()));
  // Messages are joined with '\r'; the text is empty when nothing failed.
  if (AMessage) *AMessage = messages.join(u'\r');
  return saved;
}

QString EncryptPwd(const QString& sClear, const QString& key) {
  return Cp1252::toUnicode(shift(sClear, key, +1));
}

QString DecryptPwd(const QString& sEncrypted, const QString& key) {
  return Cp1252::toUnicode(shift(sEncrypted, key, -1));
}

// Before LoadIniSettings, CipherKey is empty and effectiveKey supplies the built-in key.
QString EncryptPwd(const QString& sClear) { return EncryptPwd(sClear, AppSettings.Site.CipherKey); }

QString DecryptPwd(const QString& sEncrypted) {
  return DecryptPwd(sEncrypted, AppSettings.Site.CipherKey);
}

bool IsOffLineMode() { return AppSettings.User.OffLine; }

QString SanitizeFileName(const QString& sString) {
  QString s = sString;
  // Each of these ten characters becomes '_', so "a:b?c" gives "a_b_c".
  for (QChar c : {u':', u'/', u'*', u'\\', u'?', u'>', u'<', u'|', u'&', u'"'}) s.replace(c, u'_');
  if (s.size() > 255) {
    // The limit counts UTF-16 units, not characters.
    s.truncate(255);
    if (s.back().isHighSurrogate()) s.chop(1);  // never half a character
  }
  return s;
}

bool CheckTransNoFormat(const QString& ATransNo) {
  // Exactly 16 characters, each a digit or an uppercase A-F; lowercase hex is rejected.
  if (ATransNo.size() != 16) return false;
  for (QChar c : ATransNo)
    if (!((c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'F'))) return false;
  return true;
}

QString GetKavendoAuthPassTokenURL(const QString& APassToken, const QString& ARedirURL) {
  // The token and the Base64 text are escaped: "+" would otherwise arrive as
  // a blank, and a token could not add parameters of its own.
  // The address is https: the sign-on token must not travel in the clear.
  QString host = AppSettings.Site.PortalHost;
  if (host.isEmpty()) host = QString::fromLatin1(DEFAULT_PORTAL_HOST);
  QString url = QStringLiteral("https://") + host + QStringLiteral("/kavendo") +
                QStringLiteral("/login.php?token=%1&login_method=5&vorane=1")
                    .arg(QString::fromLatin1(QUrl::toPercentEncoding(APassToken)));
  // The redirect is first encoded by EncodeString and then percent-encoded; it is added only when
  // it is given.
  if (!ARedirURL.isEmpty())
    url += QStringLiteral("&redir_url=%1")
               .arg(QString::fromLatin1(QUrl::toPercentEncoding(EncodeString(ARedirURL))));
  return url;
}

bool IsKavendoTarvikURL(const QString& AUrl) {
  // The match ignores case and may fall anywhere in the address.
  const QString l = AUrl.toLower();
  return l.contains(QStringLiteral("kavendo")) &&
         (l.contains(QStringLiteral("tarvikloader.php")) || l.contains(QStringLiteral("page=ptarvik")));
}

QString CheckLinkPrefix(const QString& AUrl) {
  if (AUrl.isEmpty()) return AUrl;
  if (!AUrl.toUpper().startsWith(QStringLiteral("HTTP"))) return QStringLiteral("http://") + AUrl;
  return AUrl;
}

quintptr FindWindowExtd(const QString& partialTitle) {
  Q_UNUSED(partialTitle);
  return 0;
}

bool ShowWindowProgramByFileName(const QString& AFileName) {
  // Always false, because FindWindowExtd returns 0. completeBaseName drops only the last suffix,
  // so "app.tar.gz" gives "app.tar".
  return FindWindowExtd(QFileInfo(AFileName).completeBaseName()) != 0;
}

int GetFileIconIndex(const QString& AFileType) {
  const QString t = AFileType.toUpper();
  // The type includes its dot and ignores case; ".PPTX" and any other type give -1.
  if (t == u".DOC" || t == u".DOCX") return 0;
  if (t == u".XLS" || t == u".XLSX") return 1;
  if (t == u".PDF") return 2;
  if (t == u".PPT") return 3;
  return -1;
}

int ProcessCount(const QString& ExeName) {
  const QString wanted = ExeName.toUpper();
  int count = 0;
  const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
  for (const QString& pid : entries) {
    bool numeric = false;
    // Only process-id folders count; entries such as "self" are skipped.
    pid.toLongLong(&numeric);
    if (!numeric) continue;
    const QString dir = QStringLiteral("/proc/") + pid;
    // The executable's file name, when the process lets us see it.
    QString exe = QFile::symLinkTarget(dir + QStringLiteral("/exe"));
    const QString deleted = QStringLiteral(" (deleted)");
    // Linux appends this suffix to the link when the executable has been removed since the process
    // started.
    if (exe.endsWith(deleted)) exe.chop(deleted.size());
    if (!exe.isEmpty() && QFileInfo(exe).fileName().toUpper() == wanted) {
      ++count;
      continue;
    }
    // Otherwise the command name the process reports.
    QFile comm(dir + QStringLiteral("/comm"));
    if (comm.open(QIODevice::ReadOnly)) {
      const QString name = QString::fromUtf8(comm.readAll()).trimmed();
      if (!name.isEmpty() && name.toUpper() == wanted) ++count;
    }
  }
  return count;
}
