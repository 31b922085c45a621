/*
 * Picks the working folder, reduces names from outside to one plain file name, builds paths that
 * must stay inside a folder, and writes files whole. ResolveWorkDir gathers the candidates and
 * ChooseWorkDir picks one of them. PathsInside checks a name first by its cleaned text, then by
 * where existing links on the way really lead, and caches what it looked up.
 */
#include "platform/FilePaths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Cleans the path and ends it with exactly one slash, so a file name can be appended directly; "/"
// stays "/".
QString withSlash(const QString& dir) {
  QString d = QDir::cleanPath(dir);
  if (!d.endsWith(u'/')) d += u'/';
  return d;
}

// Without an application object, the folder comes from the /proc/self/exe link, which resolves to
// the running executable.
QString executableDir() {
  if (QCoreApplication::instance()) return QCoreApplication::applicationDirPath();
  return QFileInfo(QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath()).absolutePath();
}

// Creating files in a folder needs both write and search permission, so both are asked for.
bool isWritableDir(const QString& dir) {
  return !dir.isEmpty() && ::access(QFile::encodeName(dir).constData(), W_OK | X_OK) == 0;
}

bool dropped(QChar c) {
  const QChar::Category cat = c.category();
  return cat == QChar::Other_Control || cat == QChar::Other_Format ||
         c == QChar::LineSeparator || c == QChar::ParagraphSeparator;
}

// Compares text after a separator, so base "/a" does not contain "/ab", and the base itself does
// not count as inside.
bool inside(const QString& base, const QString& path) {
  if (base == u'/') return path.size() > 1 && path.startsWith(u'/');
  return path.startsWith(base + u'/') && path.size() > base.size() + 1;
}

}  // namespace

QString ChooseWorkDir(const QString& envValue, const QString& exeDir, bool exeDirWritable,
                      const QString& userDataDir) {
  if (!envValue.isEmpty()) return withSlash(QDir(envValue).absolutePath());
  if (exeDirWritable && !exeDir.isEmpty()) return withSlash(exeDir);
  return withSlash(userDataDir);
}

QString ResolveWorkDir() {
  const QString env = qEnvironmentVariable("QORP_WORKDIR");
  const QString exeDir = executableDir();
  const QString userData =
      QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/qorp");
  const QString dir = ChooseWorkDir(env, exeDir, isWritableDir(exeDir), userData);
  QDir().mkpath(dir);
  return dir;
}

QString SafeFileName(const QString& outsideName, const QString& fallback) {
  QString name = outsideName;
  name.replace(u'\\', u'/');
  // Only the last component is kept, with either slash counting as a separator, so "..\\..\\a.txt"
  // becomes "a.txt".
  name = name.mid(name.lastIndexOf(u'/') + 1);

  QString clean;
  clean.reserve(name.size());
  for (QChar c : name)
    if (!dropped(c)) clean += c;
  clean = clean.trimmed();
  while (clean.startsWith(u'.')) clean = clean.mid(1).trimmed();
  if (clean.isEmpty()) return fallback;

  constexpr qsizetype kMaxBytes = 255;
  if (clean.toUtf8().size() <= kMaxBytes) return clean;

  // Too long: shorten the part before the extension, whole characters only.
  QString ext;
  const qsizetype dot = clean.lastIndexOf(u'.');
  if (dot > 0) {
    ext = clean.mid(dot);
    // An extension longer than 63 bytes is not kept apart; the whole name is shortened as the
    // stem.
    if (ext.toUtf8().size() > kMaxBytes / 4) ext.clear();
  }
  QString stem = ext.isEmpty() ? clean : clean.left(dot);
  const qsizetype room = kMaxBytes - ext.toUtf8().size();
  while (!stem.isEmpty() && stem.toUtf8().size() > room) {
    stem.chop(1);
    // Chopping a low surrogate leaves its high half behind, so that half goes too and no broken
    // pair remains.
    if (!stem.isEmpty() && stem.back().isHighSurrogate()) stem.chop(1);
  }
  stem = stem.trimmed();
  if (stem.isEmpty()) return fallback;
  return stem + ext;
}

QString PathInside(const QString& folder, const QString& name) { return PathsInside(folder).path(name); }

PathsInside::PathsInside(const QString& folder) {
  if (folder.isEmpty()) return;
  m_base = QDir::cleanPath(QDir(folder).absolutePath());
  m_canonicalBase = QFileInfo(m_base).canonicalFilePath();
}

QString PathsInside::path(const QString& name) {
  if (m_base.isEmpty() || name.isEmpty() || QDir::isAbsolutePath(name)) return QString();
  const QString result = QDir::cleanPath(m_base + u'/' + name);
  if (!inside(m_base, result)) return QString();
  if (m_canonicalBase.isEmpty()) return result;

  // Links that already exist on the way must not lead out of the folder.
  // Whether a path exists can only be known from the top down (below a
  // missing folder nothing exists), so the deepest existing one is found
  // from the top; where it really leads decides.
  const qsizetype from = m_base == u'/' ? 1 : m_base.size() + 1;
  const QString relative = result.mid(from);
  qsizetype deepest = 0;  // length of the deepest existing path, 0 for none
  // For "x/y/z" the prefixes "x", "x/y" and "x/y/z" are checked in turn, each existence answer
  // cached in m_known for the object's life; the first missing one stops the walk.
  for (qsizetype end = 0; end < relative.size();) {
    qsizetype next = relative.indexOf(u'/', end + 1);
    if (next < 0) next = relative.size();
    const QString prefix = relative.left(next);
    auto it = m_known.find(prefix);
    if (it == m_known.end())
      it = m_known.insert(prefix, QFileInfo::exists(m_base + u'/' + prefix) ? 'E' : 'M');
    if (*it == 'M') break;
    deepest = next;
    end = next;
  }
  // Nothing on the way exists, so no link can lead out.
  if (deepest == 0) return result;
  const QString existing = relative.left(deepest);
  char& verdict = m_known[existing];
  // The canonical target is worked out once per deepest prefix and stored as 'I' inside or 'O'
  // outside; an unresolvable target counts as outside.
  if (verdict == 'E') {
    const QString canonical = QFileInfo(m_base + u'/' + existing).canonicalFilePath();
    verdict = !canonical.isEmpty() && inside(m_canonicalBase, canonical) ? 'I' : 'O';
  }
  return verdict == 'I' ? result : QString();
}

bool WriteFileBytes(const QString& path, const QByteArray& bytes, bool readOnly) {
  const QFileInfo info(path);
  // A link in the file's place is replaced, not followed; a read-only copy
  // left by an earlier write is replaced too.
  if ((info.isSymLink() || (info.exists() && !info.isWritable())) && !QFile::remove(path))
    return false;
  QSaveFile f(path);
  if (!f.open(QIODevice::WriteOnly)) return false;
  // The mode is set while the file is still temporary, so the committed file already has it; any
  // failing step discards the write.
  if (f.write(bytes) != bytes.size() || !f.flush() ||
      ::fchmod(f.handle(), readOnly ? 0444 : 0644) != 0) {
    f.cancelWriting();
    return false;
  }
  return f.commit();
}

// Each recorded path is removed when the object goes away; a removal that fails is ignored.
TempFileRemover::~TempFileRemover() {
  for (const QString& p : m_paths) QFile::remove(p);
}
