#pragma once
// The control file "update.inf" of a program update: the version offered,
// the files with their sizes and SHA-256 digests, and an Ed25519 signature
// made with the maker's secret key over everything before it. The format is
// described in docs/UPDATE_FORMAT.md. The program carries only the public
// key; nothing listed in a control file is used unless the signature holds.
#include <QByteArray>
#include <QList>
#include <QString>

// Bounds of a control file, so that a hostile answer costs little.
inline constexpr qint64 kUpdateControlMaxBytes = 1024 * 1024;
inline constexpr int kUpdateControlMaxFiles = 10000;
// The folder inside the program's folder where an update is staged and the
// replaced files are kept until the new program has started. No listed file
// may lie inside it.
inline const char* const UPDATE_WORK_FOLDER = ".qorp-update";

struct TUpdateFile {
  QString Name;       // relative to the program's folder, "/" between folders
  qint64 Size = 0;    // bytes
  QByteArray Sha256;  // 32 bytes
};

struct TUpdateControl {
  QString Version;  // as written ("1.21")
  QList<TUpdateFile> Files;
};

// Key texts are the Base64 form of the raw keys (32 bytes public, 64 bytes
// secret); an empty result means the text is not a key of that kind.
QByteArray UpdatePublicKeyFromText(const QString& text);
QByteArray UpdateSecretKeyFromText(const QString& text);
QString UpdateKeyToText(const QByteArray& key);

// A new key pair; false when the crypto library cannot start.
bool GenerateUpdateKeyPair(QByteArray& publicKey, QByteArray& secretKey);

// The signed control file; empty when the key is not a secret key or a name
// or the version cannot stand in the file.
QByteArray WriteUpdateControl(const TUpdateControl& control, const QByteArray& secretKey);

// Checks the signature with the public key, then reads the file. False, with
// a readable Italian message, when the file is not signed by that key or is
// not a well-formed control file (bad line, unsafe or repeated name, too
// many files).
bool ReadUpdateControl(const QByteArray& bytes, const QByteArray& publicKey, TUpdateControl& out,
                       QString& error);

// A name that stays inside the program's folder: relative, "/" between
// folders, no empty, "." or ".." part, no backslash, no control character,
// each part at most 255 bytes, and not inside UPDATE_WORK_FOLDER.
bool IsSafeUpdateName(const QString& name);

// Every regular file under folder (sub-folders included, links refused),
// with its size and digest, sorted by name. False with a message when a
// file cannot be read or its name cannot be listed.
bool ListUpdateFolder(const QString& folder, QList<TUpdateFile>& files, QString& error);

// SHA-256 of a file's bytes; empty when it cannot be read.
QByteArray FileSha256(const QString& path);

// "major.minor", both parts decimal digits (at most nine each).
bool IsUpdateVersion(const QString& version);
// True when serverVersion is a version in the form above and newer than
// currentVersion, both parts compared as numbers ("1.3" is older than
// "1.20", "1.21" newer). Anything else offers no update.
bool IsUpdateVersionNewer(const QString& serverVersion, const QString& currentVersion);
