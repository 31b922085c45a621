#pragma once
// The work folder and the file names that come from outside (a package, the
// gateway, a title). Paths use "/" and folders end with "/".
#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>

// The folder the program works in: the value of the environment variable
// QORP_WORKDIR when it is set, otherwise the executable's folder when it is
// writable, otherwise the per-user data folder (~/.local/share/qorp). The
// folder is created when missing; the result ends with "/".
QString ResolveWorkDir();

// The decision behind ResolveWorkDir, without touching the system.
QString ChooseWorkDir(const QString& envValue, const QString& exeDir, bool exeDirWritable,
                      const QString& userDataDir);

// Reduces any outside name to a safe base name: no folder parts (either
// slash), no control or format characters, no blanks at the edges, no
// leading dots (so neither "." nor ".." nor a hidden file), never empty
// (fallback instead), at most 255 bytes in UTF-8 with its extension kept.
QString SafeFileName(const QString& outsideName, const QString& fallback = QStringLiteral("file"));

// folder + "/" + name, cleaned, when the result lies strictly inside folder
// (also after following the symbolic links that already exist); otherwise
// an empty text. name may hold sub-folders but must not be absolute.
QString PathInside(const QString& folder, const QString& name);

// PathInside for many names in one folder, as an archive's entries are
// checked: the folder is resolved once, and what was found of the paths
// below it (missing, or where an existing one leads) is remembered. So
// nothing may be created, removed or linked in the folder while one checker
// is in use; make a new one after a change.
class PathsInside {
 public:
  explicit PathsInside(const QString& folder);
  // As PathInside(folder, name).
  QString path(const QString& name);

 private:
  QString m_base;           // absolute and cleaned; empty when no folder was given
  QString m_canonicalBase;  // empty when the folder does not exist
  // Per path below the folder (relative): 'M' missing, 'E' existing, 'I'
  // existing and leading inside the folder, 'O' leading outside.
  QHash<QString, char> m_known;
};

// Writes bytes to a file (replaced atomically, a symbolic link in its place
// is replaced too) with mode 0644, or 0444 when readOnly; never exec bits.
bool WriteFileBytes(const QString& path, const QByteArray& bytes, bool readOnly = false);

// Removes the files it holds when it goes out of scope, on every exit path.
class TempFileRemover {
 public:
  TempFileRemover() = default;
  explicit TempFileRemover(const QString& path) { add(path); }
  ~TempFileRemover();
  TempFileRemover(const TempFileRemover&) = delete;
  TempFileRemover& operator=(const TempFileRemover&) = delete;

  void add(const QString& path) {
    if (!path.isEmpty()) m_paths.append(path);
  }
  // Keeps the files: nothing is removed.
  void release() { m_paths.clear(); }
  const QStringList& paths() const { return m_paths; }

 private:
  QStringList m_paths;
};
