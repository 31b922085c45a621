#pragma once
// What every unit of the program reads: the settings record, its settings
// file "qorp.ini", the cipher of the remembered password, the program-wide
// flags and constants, and a few small helpers.
#include <QString>
#include <QtGlobal>
#include <qnamespace.h>

#include "platform/DelphiFormat.h"


// Version of the database schema the program works with.
constexpr int DBVERSIONE = 3;

// Colour styles (the stored value of AppStyle).
constexpr int AS_LUNA = 0;
constexpr int AS_BLUE = 1;
constexpr int AS_XP = 2;
constexpr int AS_OLIVE = 3;
constexpr int AS_OBSIDIAN = 4;
constexpr int AS_CLASSIC = 5;
constexpr int AS_SILVER = 6;
constexpr int AS_SILVER2007 = 7;
constexpr int AS_WHIDBEY = 8;
constexpr int AS_VISTA = 9;
constexpr int AS_WIN7 = 10;
constexpr int AS_WIN8 = 11;

// Defaults of the values that the settings file may override.
inline const char* const DEFAULT_GATEWAY_SERVER = "gateway.vorane.it";
inline const char* const DEFAULT_GATEWAY_RESOURCE = "/vorane_gw/gw.php";
inline const char* const DEFAULT_PORTAL_HOST = "www.kavendo.it";
// Key of the password cipher. Obfuscation only: it keeps the password from
// being read at a glance, it does not protect it.
inline const char* const ENCRYPT_KEY = "571402748163";
// Administrator password of the embedded database.
inline const char* const DEFAULT_DB_PASSWORD = "hollowpin";

struct TVGW {
  QString Server;    // host name of the gateway
  QString Resource;  // path of the gateway script on that host
};

struct TUser {
  int UserID = 0;
  QString Username;
  QString Password;
  QString Cognome;
  QString Nome;
  QString Email;
  QString Ente;
  bool RememberMe = false;
  bool Logged = false;
  bool TestMode = false;
  bool OffLine = false;
};

struct TDir {
  QString WorkDir;  // ends with "/"
  QString TempDir;  // WorkDir + "LocalTempDir/", set at login
};

struct TDatabase {
  int Version = 0;
  QString Note;
  TDateTime Date = 0;
};

// Configuration that the settings file may set but the program never writes.
struct TSiteConfig {
  QString PortalHost;  // host of the partner portal
  QString CipherKey;   // key of the password cipher
  QString DBPassword;  // administrator password of the embedded database
  // Bounds of a procedure package's extraction, so that a crafted archive
  // cannot fill the disk.
  int PackageMaxEntries = 10000;
  int PackageMaxTotalMB = 512;  // uncompressed, all entries together
};

struct TAppSettings {
  TVGW VGW;
  TUser User;
  TDir Dir;
  TDatabase DB;
  int AppStyle = 0;
  int HPnlIterGrid = 0;  // 0 = not yet set
  TSiteConfig Site;
};

extern TAppSettings AppSettings;
extern bool SilentRestart;  // closing the main window asks no question
extern bool StartNow;       // the main window's first activation is still to come

// Settings file: AppSettings.Dir.WorkDir + "qorp.ini".
QString SettingsFileName();
// Reads every key (a missing, unreadable or garbled file gives the defaults).
void LoadIniSettings();
// Writes the settings. False when the file could not be written. AMessage
// receives a text for the user when something could not be stored (the
// file, or credentials that cannot stand on one line of it); empty otherwise.
bool SaveIniSettings(QString* AMessage = nullptr);

QString EncryptPwd(const QString& sClear);
QString DecryptPwd(const QString& sEncrypted);
QString EncryptPwd(const QString& sClear, const QString& key);
QString DecryptPwd(const QString& sEncrypted, const QString& key);

bool IsOffLineMode();
// The role under which an item of a tree view carries its data record. The
// record is held by a value that owns it (a std::shared_ptr in the QVariant),
// so the tree owns its records.
constexpr int TREE_DATA_ROLE = Qt::UserRole;
QString SanitizeFileName(const QString& sString);
bool CheckTransNoFormat(const QString& ATransNo);
QString GetKavendoAuthPassTokenURL(const QString& APassToken, const QString& ARedirURL);
bool IsKavendoTarvikURL(const QString& AUrl);
QString CheckLinkPrefix(const QString& AUrl);
// A window cannot be found by its title on every Linux desktop: nothing is
// ever found, so callers take their "not found" path.
quintptr FindWindowExtd(const QString& partialTitle);
bool ShowWindowProgramByFileName(const QString& AFileName);
int GetFileIconIndex(const QString& AFileType);
int ProcessCount(const QString& ExeName);
