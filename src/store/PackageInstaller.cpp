/*
 * Installs a procedure package: a zip archive is unpacked into a new private folder under a
 * temporary area, its proc.xml is checked, and the node tree and attachments it describes are
 * appended to the database as one unit of work. Extraction runs in two passes: every entry's name,
 * type, declared size and name clashes are checked before anything is written, then files are
 * written as new files with a running size cap, and every path created is recorded so that a
 * failure removes them in reverse order. InstallPackage calls TPackageFolder, UnZip (through
 * ExtractPackage) and BuildProcFromDir in that order. BuildProcFromDir checks proc.xml fully
 * before writing, commits pending work, inserts nodes recursively through CreateProcTree and
 * DB_InsertNode and attachments through DB_InsertAttach, and rolls back on any exception. Refusals
 * travel as InstallError, whose message becomes FLastMessage.
 */
#include "store/PackageInstaller.h"

#include <zip.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include <QDir>
#include <QDomDocument>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QSet>
#include <QStringList>
#include <QTextStream>
#include <exception>
#include <memory>
#include <vector>

#include "platform/Base64.h"
#include "platform/DelphiFormat.h"
#include "platform/FilePaths.h"
#include "platform/IoErrors.h"
#include "platform/MessageBox.h"
#include "platform/XmlValues.h"
#include "platform/db/DbDataSet.h"
#include "platform/db/FbDatabase.h"
#include "platform/db/FbError.h"
#include "store/Datamodule.h"
#include "store/Global.h"

namespace {

// A refusal with the text for the user.
class InstallError : public std::exception {
 public:
  // The UTF-8 bytes are kept next to the message so that what() returns a pointer that lives as
  // long as the exception; ExtractPackage and BuildProcFromDir, which catch std::exception, turn
  // it back into text with QString::fromUtf8.
  explicit InstallError(const QString& message) : m_message(message), m_bytes(message.toUtf8()) {}
  const char* what() const noexcept override { return m_bytes.constData(); }
  const QString& message() const { return m_message; }

 private:
  QString m_message;
  QByteArray m_bytes;
};

// Deep trees cannot exhaust the stack.
constexpr int kMaxTreeDepth = 256;

// Adds the slash only when it is missing, so "tmp/files" and "tmp/files/" both give "tmp/files/"
// and callers can append file names directly.
QString withSlash(const QString& folder) {
  return folder.endsWith(u'/') ? folder : folder + u'/';
}

// ---------------------------------------------------------------- archive

struct ZipCloser {
  // zip_discard closes the archive without writing anything back, which suits an archive opened
  // read-only; a null handle from a failed zip_open is skipped.
  void operator()(zip_t* z) const {
    if (z) zip_discard(z);
  }
};
struct ZipFileCloser {
  // Closes one entry opened by zip_fopen_index; the unique_ptr in extract calls this on every
  // return path, including early failures.
  void operator()(zip_file_t* f) const {
    if (f) zip_fclose(f);
  }
};

// The entry name as a relative path with "/" separators; empty when the
// name could place the entry outside the folder.
QString checkedEntryName(const QString& raw) {
  // Backslashes become separators first, so a Windows-style name such as "a\..\b" meets the same
  // checks as "a/../b".
  QString name = raw;
  name.replace(u'\\', u'/');
  if (name.isEmpty() || name.startsWith(u'/')) return QString();
  static const QRegularExpression drive(QStringLiteral("^[A-Za-z]:"));
  // A leading drive letter such as "C:" is refused even without a slash after it, since it names a
  // location outside any relative folder.
  if (drive.match(name).hasMatch()) return QString();
  QStringList parts;
  // Empty segments vanish, so "a//b" becomes "a/b"; "." is dropped, while ".." refuses the whole
  // name instead of being resolved, so "a/../b" is refused although it would stay inside.
  for (const QString& p : name.split(u'/', Qt::SkipEmptyParts)) {
    if (p == u"..") return QString();
    if (p == u".") continue;
    // Control characters (below 0x20 and 0x7F) anywhere in a segment refuse the name.
    for (QChar c : p)
      if (c.unicode() < 0x20 || c.unicode() == 0x7F) return QString();
    parts.append(p);
  }
  // A name made only of "." and separators, such as "./", leaves no parts and is refused like an
  // empty name.
  if (parts.isEmpty()) return QString();
  return parts.join(u'/');
}

// The archive index is kept so that the second pass reopens each entry by index rather than
// looking it up by name again.
struct Entry {
  zip_uint64_t index;
  QString name;  // relative, "/" separated
  bool isDir;
};

// Removes, in reverse order, what one extraction created.
class CreatedPaths {
 public:
  void addFile(const QString& p) { m_items.push_back({p, false}); }
  void addDir(const QString& p) { m_items.push_back({p, true}); }
  // Entries are removed newest first, so files go before the folders that hold them and inner
  // folders before outer ones; rmdir removes only empty folders, so a folder that still holds
  // something not recorded here stays.
  void removeAll() {
    for (auto it = m_items.rbegin(); it != m_items.rend(); ++it) {
      if (it->dir)
        QDir().rmdir(it->path);
      else
        QFile::remove(it->path);
    }
    m_items.clear();
  }

 private:
  struct Item {
    QString path;
    bool dir;
  };
  std::vector<Item> m_items;
};

// Creates a folder and its missing parents below base, recording each it
// makes. Folders already made or checked are remembered, so that many files
// in one folder cost one check. A link on the way is refused.
bool makeDirs(const QString& base, const QString& relative, CreatedPaths& created, QSet<QString>& known) {
  // known is shared across all entries of one extraction, so after "a/b" was made, a later "a/b/c"
  // checks only its last step.
  if (known.contains(relative)) return true;
  QString path = base;
  QString sofar;
  for (const QString& part : relative.split(u'/', Qt::SkipEmptyParts)) {
    // path is the absolute location on disk, sofar the relative key stored in known; both grow one
    // segment per step.
    path = path + u'/' + part;
    sofar = sofar.isEmpty() ? part : sofar + u'/' + part;
    if (known.contains(sofar)) continue;
    const QFileInfo info(path);
    // A link is refused at every level, not only the last, so no later step can follow a link out
    // of base.
    if (info.isSymLink()) return false;
    if (!info.isDir()) {
      // mkdir makes one level at a time with mode 0700; a plain file in the way, or a failing
      // mkdir, refuses the whole entry. Only folders made here are recorded for removal.
      if (info.exists() || ::mkdir(QFile::encodeName(path).constData(), 0700) != 0) return false;
      created.addDir(path);
    }
    // Folders that already existed are also remembered, so they are not checked again for later
    // entries.
    known.insert(sofar);
  }
  return true;
}

// Claims every path that an entry names, folder by folder, so that two
// entries cannot land on the same file: not under the same name, not as a
// file and a folder, and not under names that differ only in letter case
// (one file on a system that ignores case, and the package files are looked
// up ignoring case). Empty when the entry is acceptable, else the cause.
class NameClaims {
 public:
  // Every prefix of the name is claimed; all prefixes but the last count as folders. Example:
  // "Doc/a.txt" then "doc/b.txt" gives the case clash on "Doc" and "doc"; "a" as a file then "a/b"
  // gives a duplicate, because "a" is claimed both as file and folder. "a/x" and "a/y" both claim
  // "a" as a folder and pass.
  QString claim(const QString& name, bool isDir) {
    const QStringList parts = name.split(u'/');
    QString path;
    for (qsizetype i = 0; i < parts.size(); ++i) {
      path = i == 0 ? parts[i] : path + u'/' + parts[i];
      const bool last = i == parts.size() - 1;
      const bool asDir = !last || isDir;
      // The case-folded path is the key, so names differing only in letter case meet the same
      // entry and the stored path tells whether the spelling matches.
      const QString key = path.toCaseFolded();
      const auto it = m_claims.constFind(key);
      if (it == m_claims.cend()) {
        m_claims.insert(key, {path, asDir});
        continue;
      }
      if (it->path != path)
        return QStringLiteral("nomi che differiscono solo per maiuscole e minuscole: %1, %2").arg(it->path, path);
      // A repeated path passes only when both claims are folders, so a folder entry listed twice
      // is accepted but a file listed twice is not.
      if (!(it->isDir && asDir)) return QStringLiteral("nome duplicato: %1").arg(path);
    }
    return QString();
  }

 private:
  struct Claim {
    QString path;
    bool isDir;
  };
  QHash<QString, Claim> m_claims;
};

// Writes one entry into a new file (never over an existing one, never
// through a link), without exec bits and without waiting for the disk: the
// files live only until the installation ends.
bool writeEntry(zip_file_t* zf, const QString& target, qint64& total, const TUnZipLimits& limits, QString& cause,
                const QString& name, CreatedPaths& created) {
  // O_CREAT with O_EXCL fails on any existing file and O_NOFOLLOW on a link at the last component;
  // mode 0600 gives no exec bits and leaves the file to its owner.
  const int fd = ::open(QFile::encodeName(target).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                        0600);
  if (fd < 0) {
    cause = errno == EEXIST ? QStringLiteral("file gi\u00E0 presente: %1").arg(name)
                            : QStringLiteral("impossibile scrivere %1").arg(name);
    return false;
  }
  // The file is recorded as soon as it exists, so a partly written file is removed too when a
  // later step fails.
  created.addFile(target);
  // One 64 KiB buffer per thread, reused for every entry instead of being placed on the stack at
  // each call.
  static thread_local char buffer[1 << 16];
  bool ok = true;
  for (;;) {
    const zip_int64_t n = zip_fread(zf, buffer, sizeof buffer);
    if (n < 0) {
      cause = QStringLiteral("voce danneggiata: %1").arg(name);
      ok = false;
      break;
    }
    if (n == 0) break;
    // total is shared by all entries of the archive, so the cap applies to the bytes actually
    // decompressed, whatever sizes the first pass saw declared.
    total += n;
    if (total > limits.MaxTotalBytes) {
      cause = QStringLiteral("contenuto dell'archivio troppo grande");
      ok = false;
      break;
    }
    // write may store fewer bytes than asked; the loop resumes from done until the chunk is
    // written, and a call cut short by a signal (EINTR) is retried.
    for (zip_int64_t done = 0; done < n;) {
      const ssize_t w = ::write(fd, buffer + done, size_t(n - done));
      if (w < 0 && errno == EINTR) continue;
      // A write returning zero is also a failure, otherwise the loop would never advance; a full
      // disk or quota gives the disk-full line instead of the generic one.
      if (w <= 0) {
        cause = w < 0 && (errno == ENOSPC || errno == EDQUOT) ? DiskFullLine(target)
                                                               : QStringLiteral("impossibile scrivere %1").arg(name);
        ok = false;
        break;
      }
      done += w;
    }
    if (!ok) break;
  }
  // close is checked too, since a write error can surface only then; the cause is overwritten only
  // when no earlier step failed, so the first cause is the one reported.
  if (::close(fd) != 0 && ok) {
    cause = errno == ENOSPC || errno == EDQUOT ? DiskFullLine(target)
                                               : QStringLiteral("impossibile scrivere %1").arg(name);
    ok = false;
  }
  return ok;
}

// Returns false with cause set at the first refusal; anything it wrote is in created, and the
// caller removes it.
bool extract(const QString& zipFileName, const QString& destDir, const TUnZipLimits& limits, QString& cause,
             CreatedPaths& created) {
  int err = 0;
  // The archive is opened read-only; the handle is closed on every return by ZipCloser.
  std::unique_ptr<zip_t, ZipCloser> za(zip_open(QFile::encodeName(zipFileName).constData(), ZIP_RDONLY, &err));
  if (!za) {
    cause = QStringLiteral("archivio non leggibile");
    return false;
  }
  // A negative count means the central directory could not be read.
  const zip_int64_t count = zip_get_num_entries(za.get(), 0);
  if (count < 0) {
    cause = QStringLiteral("archivio non leggibile");
    return false;
  }
  // The entry count is checked before reserving, so a huge count cannot make the reserve below
  // allocate a matching vector.
  if (count > limits.MaxEntries) {
    cause = QStringLiteral("troppe voci nell'archivio");
    return false;
  }

  // First every entry is checked; nothing is written before all pass.
  std::vector<Entry> entries;
  entries.reserve(size_t(count));
  NameClaims claims;
  // Nothing is written while the names are checked: the folder is resolved
  // once for all of them.
  PathsInside destination(destDir);
  qint64 declaredTotal = 0;
  for (zip_uint64_t i = 0; i < zip_uint64_t(count); ++i) {
    zip_stat_t st;
    zip_stat_init(&st);
    // An entry whose stat fails or carries no name refuses the archive.
    if (zip_stat_index(za.get(), i, 0, &st) != 0 || !(st.valid & ZIP_STAT_NAME)) {
      cause = QStringLiteral("voce dell'archivio non leggibile");
      return false;
    }
    // Entry names are taken as UTF-8; the raw name goes into messages, the checked name into
    // paths.
    const QString rawName = QString::fromUtf8(st.name);
    const QString name = checkedEntryName(rawName);
    if (name.isEmpty()) {
      cause = QStringLiteral("nome non ammesso: %1").arg(rawName);
      return false;
    }
    if ((st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE) {
      cause = QStringLiteral("voce cifrata: %1").arg(rawName);
      return false;
    }
    zip_uint8_t opsys = 0;
    zip_uint32_t attributes = 0;
    // For archives made on Unix the upper 16 bits of the external attributes hold the file mode.
    // Type 0 (none recorded) passes, as do regular files and folders; links, devices and pipes are
    // refused. Archives made on other systems skip this check.
    if (zip_file_get_external_attributes(za.get(), i, 0, &opsys, &attributes) == 0 && opsys == ZIP_OPSYS_UNIX) {
      const unsigned type = (attributes >> 16) & S_IFMT;
      if (type != 0 && type != S_IFREG && type != S_IFDIR) {
        cause = QStringLiteral("collegamento o file speciale: %1").arg(rawName);
        return false;
      }
    }
    // A folder entry is recognised only by the trailing separator of its raw name, because
    // checkedEntryName drops that separator.
    const bool isDir = rawName.endsWith(u'/') || rawName.endsWith(u'\\');
    if (!isDir) {
      if (!(st.valid & ZIP_STAT_SIZE)) {
        cause = QStringLiteral("dimensione sconosciuta: %1").arg(rawName);
        return false;
      }
      // Each declared size is clamped to MaxTotalBytes + 1 before it is added, so one huge value
      // cannot overflow the sum: with a limit of 100, a declared 2^63 adds 101 and fails at once.
      declaredTotal += qint64(qMin<zip_uint64_t>(st.size, zip_uint64_t(limits.MaxTotalBytes) + 1));
      if (declaredTotal > limits.MaxTotalBytes) {
        cause = QStringLiteral("contenuto dell'archivio troppo grande");
        return false;
      }
    }
    // An empty path from destination means the name would resolve outside the destination folder.
    if (destination.path(name).isEmpty()) {
      cause = QStringLiteral("nome fuori dalla cartella: %1").arg(rawName);
      return false;
    }
    const QString clash = claims.claim(name, isDir);
    if (!clash.isEmpty()) {
      cause = clash;
      return false;
    }
    // Only entries that passed every check reach the list, and the loop returns at the first
    // failure, so the second pass starts only when all passed.
    entries.push_back({i, name, isDir});
  }

  // Then the entries are written, the sizes counted as they really come.
  // The names were checked above; a link met on the way is refused.
  qint64 total = 0;
  QSet<QString> knownDirs;
  for (const Entry& e : entries) {
    // For a file "a/b/c.txt" the folder part is "a/b"; for "c.txt" it is empty and no folder is
    // made; for a folder entry it is the whole name.
    const int slash = int(e.name.lastIndexOf(u'/'));
    const QString folderPart = e.isDir ? e.name : (slash < 0 ? QString() : e.name.left(slash));
    if (!folderPart.isEmpty() && !makeDirs(destDir, folderPart, created, knownDirs)) {
      cause = QStringLiteral("impossibile creare la cartella %1").arg(folderPart);
      return false;
    }
    if (e.isDir) continue;
    // Entries are opened by their archive index; the entry handle is closed at the end of each
    // iteration.
    std::unique_ptr<zip_file_t, ZipFileCloser> zf(zip_fopen_index(za.get(), e.index, 0));
    if (!zf) {
      cause = QStringLiteral("voce non leggibile: %1").arg(e.name);
      return false;
    }
    // created receives the new file, so a failure in a later entry removes this one as well.
    if (!writeEntry(zf.get(), destDir + u'/' + e.name, total, limits, cause, e.name, created)) return false;
  }
  return true;
}

// ---------------------------------------------------------------- proc.xml

QString findCaseInsensitive(const QString& base, const QString& relative) {
  // Each segment is first tried as spelled; only on a miss is the folder listed and compared
  // ignoring case, the first match in name order being taken. Empty when any segment has no match.
  QString path = base;
  for (const QString& part : relative.split(u'/', Qt::SkipEmptyParts)) {
    const QString exact = path + u'/' + part;
    if (QFileInfo::exists(exact)) {
      path = exact;
      continue;
    }
    // Hidden and system entries are listed too, so a file whose name starts with a dot can still
    // be found.
    const QStringList names =
        QDir(path).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    QString match;
    for (const QString& n : names)
      if (n.compare(part, Qt::CaseInsensitive) == 0) {
        match = n;
        break;
      }
    if (match.isEmpty()) return QString();
    path = path + u'/' + match;
  }
  return path;
}

bool isDecimalInteger(const QString& text, int& value) {
  // The pattern allows only an optional sign and decimal digits before TryStrToInt converts, so "
  // 12" or "1e3" is refused; a value too large for int fails in TryStrToInt.
  static const QRegularExpression re(QStringLiteral("^[+-]?[0-9]+$"));
  return re.match(text).hasMatch() && TryStrToInt(text, value);
}

QByteArray readFileBytes(const QString& path) {
  QFile f(path);
  // A file that cannot be opened becomes an InstallError, so its text reaches FLastMessage like
  // any other refusal.
  if (!f.open(QIODevice::ReadOnly)) throw InstallError(QStringLiteral("Impossibile leggere il file %1.").arg(path));
  return f.readAll();
}

// Sets a text column, refusing a text that does not fit it.
void setText(db::DbDataSet& ds, const QString& column, const QString& value, const QString& what) {
  // Only String columns with a positive size are checked; length is counted in UTF-16 units of the
  // QString. Example: a 41-character title for a column of size 40 is refused with a message
  // naming both numbers.
  db::Field* f = ds.field(column);
  if ((f->type() == db::FieldType::String) && f->size() > 0 && value.size() > f->size())
    throw InstallError(QStringLiteral("%1 \u00E8 lungo %2 caratteri: la colonna %3 ne ammette %4.")
                           .arg(what, IntToStr(value.size()), column, IntToStr(f->size())));
  f->setAsString(value);
}

// The bytes of a package file into a blob column; a missing file leaves it empty.
void setFileBytes(db::DbDataSet& ds, const QString& column, const QString& path) {
  // An empty path is what packageFile returns for a missing name, and a path that is not a regular
  // file is skipped too; the column is then left untouched.
  if (path.isEmpty()) return;
  const QFileInfo info(path);
  if (!info.isFile()) return;
  ds.field(column)->setAsBytes(readFileBytes(path));
}

// Resolves a name of "proc.xml"; a name leading outside refuses the package.
QString packageFile(const QString& folder, const QString& name, const QString& what) {
  QString path;
  // Found gives the resolved path, Missing an empty path that setFileBytes skips, and Outside
  // falls out of the switch to the throw below.
  switch (ResolvePackageFile(folder, name, path)) {
    case TPackageFile::Found:
      return path;
    case TPackageFile::Missing:
      return QString();
    case TPackageFile::Outside:
      break;
  }
  throw InstallError(
      QStringLiteral("%1 indica un file fuori dalla cartella del pacchetto: \"%2\".").arg(what, name));
}

// Characters up to U+00FF are copied; every other character becomes a decimal character reference.
// A surrogate pair is joined first, so U+1F600 becomes "&#128512;" rather than two references; a
// lone surrogate is written as its own number.
QString escapeAboveLatin1(const QString& text) {
  QString out;
  out.reserve(text.size());
  for (qsizetype i = 0; i < text.size(); ++i) {
    const QChar c = text[i];
    if (c.unicode() <= 0xFF) {
      out.append(c);
      continue;
    }
    char32_t code = c.unicode();
    if (c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
      code = QChar::surrogateToUcs4(c, text[i + 1]);
      ++i;
    }
    out.append(QStringLiteral("&#%1;").arg(IntToStr(code)));
  }
  return out;
}

// Swaps a dataset's select statement for the installation and puts the saved one back when the
// scope ends.
class DataSetSelect {
 public:
  // Opens the dataset on an empty selection of its table: the installation
  // only appends, so it need not fetch every row already stored.
  DataSetSelect(db::DbDataSet& ds, const QString& emptySelect) : m_ds(ds), m_saved(ds.selectSql()) {
    // The dataset is closed before its statement changes; the caller opens it again on the new
    // statement.
    if (m_ds.isActive()) m_ds.close();
    m_ds.setSelectSql(emptySelect);
  }
  // Runs also while an exception from the insert leaves BuildProcFromDir, so a pending row is
  // cancelled first and any exception here is swallowed rather than thrown during unwinding.
  ~DataSetSelect() {
    try {
      if (m_ds.isEditing()) m_ds.cancel();
      if (m_ds.isActive()) m_ds.close();
      m_ds.setSelectSql(m_saved);
    } catch (...) {
    }
  }

 private:
  db::DbDataSet& m_ds;
  QString m_saved;
};

}  // namespace

// ---------------------------------------------------------------- public

namespace {
// The name of a package folder: the prefix and the six letters or digits
// that mkdtemp puts in place of "XXXXXX".
const QString kPackageFolderPrefix = QStringLiteral("pkg-");

// Matches exactly "pkg-" plus six ASCII letters or digits: "pkg-a1B2c3" matches, "pkg-a1B2c" and
// "pkg-a1B2c_" do not. Only such folders are removed as leftovers, so the rest of the temporary
// area stays.
bool isPackageFolderName(const QString& name) {
  if (name.size() != kPackageFolderPrefix.size() + 6 || !name.startsWith(kPackageFolderPrefix)) return false;
  for (int i = kPackageFolderPrefix.size(); i < name.size(); ++i) {
    const char16_t c = name[i].unicode();
    if (!((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9'))) return false;
  }
  return true;
}

// A directory itself, not a link to one.
bool isRealFolder(const QString& path) {
  // lstat does not follow links, so a link to a folder gives false.
  struct stat st;
  return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISDIR(st.st_mode);
}
}  // namespace

// Removes package folders left in the area by earlier runs and returns how many went. Trailing
// slashes are trimmed but "/" itself is kept; an area that is missing or a link gives 0.
int RemoveLeftoverPackageFolders(const QString& ATempArea) {
  QString area = ATempArea;
  while (area.size() > 1 && area.endsWith(u'/')) area.chop(1);
  if (area.isEmpty() || !isRealFolder(area)) return 0;
  int removed = 0;
  // Links are left out of the listing, and each name is checked again with lstat before removal.
  const QStringList names =
      QDir(area).entryList(QDir::Dirs | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot | QDir::NoSymLinks);
  for (const QString& name : names) {
    const QString path = area + u'/' + name;
    if (!isPackageFolderName(name) || !isRealFolder(path)) continue;
    // Links inside are removed, never followed.
    if (QDir(path).removeRecursively()) ++removed;
  }
  return removed;
}

// A missing area is made with mkpath; on failure FError is set and FPath stays empty, which
// ZipFileName, ExtractDir and Remove all treat as nothing made.
TPackageFolder::TPackageFolder(const QString& ATempArea) {
  QString area = ATempArea;
  while (area.size() > 1 && area.endsWith(u'/')) area.chop(1);
  if (area.isEmpty() || (!QFileInfo(area).isDir() && !QDir().mkpath(area))) {
    FError = QStringLiteral("cartella temporanea non disponibile: %1").arg(ATempArea);
    return;
  }
  // mkdtemp makes the folder with a name nobody else holds, readable by its
  // owner only.
  QByteArray pattern = QFile::encodeName(area + u'/' + kPackageFolderPrefix + QStringLiteral("XXXXXX"));
  // mkdtemp replaces the XXXXXX of the pattern in place, so pattern holds the created folder's
  // name afterwards.
  if (!::mkdtemp(pattern.data())) {
    FError = QStringLiteral("impossibile creare una cartella temporanea in %1").arg(ATempArea);
    return;
  }
  // FPath ends with a slash, so ZipFileName and ExtractDir only append names.
  FPath = QFile::decodeName(pattern) + u'/';
}

// The folder and everything extracted into it last only as long as this object.
TPackageFolder::~TPackageFolder() { Remove(); }

QString TPackageFolder::ZipFileName() const {
  return FPath.isEmpty() ? QString() : FPath + QStringLiteral("package.zip");
}

QString TPackageFolder::ExtractDir() const {
  return FPath.isEmpty() ? QString() : FPath + QStringLiteral("files/");
}

// FPath is cleared after removal, so a second call, or the destructor after an explicit Remove,
// does nothing.
void TPackageFolder::Remove() {
  if (FPath.isEmpty()) return;
  // Links inside are removed, never followed.
  QDir(FPath).removeRecursively();
  FPath.clear();
}

// Returns true with ACause cleared, or false with the reason; on false everything this call
// created is removed.
bool ExtractPackage(const QString& AZipFileName, const QString& ADirDest, const TUnZipLimits& ALimits,
                    QString* ACause) {
  QString cause;
  CreatedPaths created;
  QString dest = ADirDest;
  while (dest.size() > 1 && dest.endsWith(u'/')) dest.chop(1);
  bool ok = false;
  if (dest.isEmpty()) {
    cause = QStringLiteral("cartella di destinazione mancante");
  } else {
    const QFileInfo destInfo(dest);
    if (!destInfo.exists()) {
      // Only the destination folder itself is recorded, so folders above it that mkpath made are
      // not removed on failure.
      if (QDir().mkpath(dest))
        created.addDir(dest);
      else
        cause = QStringLiteral("impossibile creare la cartella di destinazione");
    } else if (!destInfo.isDir()) {
      cause = QStringLiteral("la destinazione non \u00E8 una cartella");
    }
    if (cause.isEmpty()) {
      try {
        // Exceptions other than the refusals, such as bad_alloc, become the cause through what()
        // and lead to the same cleanup.
        ok = extract(AZipFileName, dest, ALimits, cause, created);
      } catch (const std::exception& e) {
        cause = QString::fromUtf8(e.what());
        ok = false;
      }
    }
  }
  if (!ok) created.removeAll();
  if (ACause) *ACause = ok ? QString() : cause;
  return ok;
}

// Backslashes become separators; names starting with "/" or a drive letter are Outside. Example:
// "Docs\a.doc" is looked up as "Docs/a.doc", "C:x" is Outside, an empty name is Missing.
TPackageFile ResolvePackageFile(const QString& AFolder, const QString& AName, QString& APath) {
  APath.clear();
  if (AName.isEmpty()) return TPackageFile::Missing;
  QString name = AName;
  name.replace(u'\\', u'/');
  static const QRegularExpression drive(QStringLiteral("^[A-Za-z]:"));
  if (name.startsWith(u'/') || drive.match(name).hasMatch()) return TPackageFile::Outside;
  // The base is made absolute and cleaned, so that mid(base.size() + 1) below cuts out exactly the
  // relative part.
  const QString base = QDir::cleanPath(QDir(AFolder).absolutePath());
  const QString exact = PathInside(base, name);
  if (exact.isEmpty()) return TPackageFile::Outside;
  QString found = exact;
  // On an exact miss the name is looked up ignoring case; NameClaims refused archives with names
  // differing only in case, so among extracted files at most one candidate can match.
  if (!QFileInfo::exists(found)) {
    const QString relative = exact.mid(base.size() + 1);
    found = findCaseInsensitive(base, relative);
    if (found.isEmpty()) return TPackageFile::Missing;
    // The path found by the case search is checked again against the base, since the matched
    // segments are names taken from the disk.
    if (PathInside(base, found.mid(base.size() + 1)).isEmpty()) return TPackageFile::Outside;
  }
  // A folder or other non-file at the path counts as Missing, not as Found.
  if (!QFileInfo(found).isFile()) return TPackageFile::Missing;
  APath = found;
  return TPackageFile::Found;
}

// Serialises the TRIGGER_FIELDS element with indent -1, which adds no indentation or line breaks,
// behind an ISO-8859-1 declaration ended by "\r"; characters above U+00FF are escaped so the whole
// text fits that declaration.
QString TriggerFieldsText(const QDomElement& ATriggerFields) {
  QString markup;
  QTextStream stream(&markup);
  ATriggerFields.save(stream, -1);
  stream.flush();
  return QStringLiteral("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\r") + escapeAboveLatin1(markup);
}

PackageInstaller::PackageInstaller(db::FbDatabase& ADatabase, db::DbDataSet& ANodes, db::DbDataSet& AAttachments)
    : FDatabase(ADatabase), FNodes(ANodes), FAttachments(AAttachments) {
  // The limits come from the site settings; the megabytes are widened to qint64 before
  // multiplying, so 50 becomes 52428800 without int overflow for large settings.
  FLimits.MaxEntries = AppSettings.Site.PackageMaxEntries;
  FLimits.MaxTotalBytes = qint64(AppSettings.Site.PackageMaxTotalMB) * 1024 * 1024;
}

// Uses the data module's database and its node and attachment datasets.
PackageInstaller::PackageInstaller(Tdm& ADm)
    : PackageInstaller(ADm.Database, ADm.IBttNodeSync, ADm.IBttProcVerAllegatiSync) {}

bool PackageInstaller::UnZip(const QString& AZipFileName, const QString& ADirDest) {
  QString cause;
  // A package goes into a folder of its own: one that is made for it now
  // (TPackageFolder), never one that already holds something, such as a
  // folder of the program named like the procedure.
  QString dest = ADirDest;
  while (dest.size() > 1 && dest.endsWith(u'/')) dest.chop(1);
  const QFileInfo destInfo(dest);
  // A link, a file, or a folder holding anything is refused; a missing or empty folder is
  // accepted. The ExtractDir of a new TPackageFolder does not exist yet, and ExtractPackage makes
  // it.
  if (destInfo.isSymLink() || (destInfo.exists() && !(destInfo.isDir() && QDir(dest).isEmpty())))
    cause = QStringLiteral("la cartella di destinazione non \u00E8 nuova: %1").arg(ADirDest);
  else if (ExtractPackage(AZipFileName, ADirDest, FLimits, &cause)) {
    FLastMessage.clear();
    return true;
  }
  // Failures are shown with ShowWarning and kept in FLastMessage; success clears it.
  FLastMessage = QStringLiteral("Errore durante l'estrazione dei file.\r") + cause;
  StoreMessages::ShowWarning(FLastMessage, QStringLiteral("Attenzione"));
  return false;
}

bool PackageInstaller::InstallPackage(const QString& AZipFileName, const QString& ATempArea,
                                      const TContextDataImport& ACDI, QString& XMLTriggerFields) {
  XMLTriggerFields.clear();
  // folder is removed by its destructor on every return, after BuildProcFromDir has copied the
  // file bytes it needs into the database.
  TPackageFolder folder(ATempArea);
  if (!folder.IsValid()) {
    FLastMessage = QStringLiteral("Errore durante l'estrazione dei file.\r") + folder.ErrorText();
    StoreMessages::ShowWarning(FLastMessage, QStringLiteral("Attenzione"));
    return false;
  }
  // UnZip has already set FLastMessage and shown its warning.
  if (!UnZip(AZipFileName, folder.ExtractDir())) return false;
  TContextDataImport context = ACDI;
  // A copy of the context points TempDir at the extracted files; the caller's context is not
  // changed.
  context.TempDir = folder.ExtractDir();
  return BuildProcFromDir(context, XMLTriggerFields);
}

// On failure only FLastMessage is set and nothing is shown; XMLTriggerFields is filled only after
// the commit succeeds.
bool PackageInstaller::BuildProcFromDir(const TContextDataImport& ACDI, QString& XMLTriggerFields) {
  XMLTriggerFields.clear();
  FLastMessage.clear();
  const QString folder = withSlash(ACDI.TempDir);

  // Checks before anything is written.
  QDomDocument doc;
  QDomElement treeNodes, attachments;
  QString triggerFields;
  try {
    QString procXml;
    // The proc.xml name is resolved like any package file, so a file named "PROC.XML" is found
    // too.
    if (ACDI.TempDir.isEmpty() || ResolvePackageFile(folder, QStringLiteral("proc.xml"), procXml) != TPackageFile::Found)
      throw InstallError(QStringLiteral("Il file proc.xml non \u00E8 presente nel pacchetto."));
    QString parseError;
    if (!ParseXmlBytes(readFileBytes(procXml), doc, &parseError))
      throw InstallError(QStringLiteral("Il file proc.xml non \u00E8 un documento XML valido (%1).").arg(parseError));

    const QDomElement proc = doc.documentElement();
    if (proc.tagName() != u"PROC") throw InstallError(QStringLiteral("Elemento PROC mancante in proc.xml."));
    // id only serves the numeric checks of both ID attributes; the value is not used afterwards.
    int id = 0;
    if (!HasAttrib(proc, QStringLiteral("CODICE")))
      throw InstallError(QStringLiteral("Attributo CODICE dell'elemento PROC mancante."));
    if (!HasAttrib(proc, QStringLiteral("ID")))
      throw InstallError(QStringLiteral("Attributo ID dell'elemento PROC mancante."));
    if (!isDecimalInteger(GetAttribAsString(proc, QStringLiteral("ID")), id))
      throw InstallError(QStringLiteral("Attributo ID dell'elemento PROC non numerico: \"%1\".")
                             .arg(GetAttribAsString(proc, QStringLiteral("ID"))));
    if (proc.firstChildElement(QStringLiteral("TITOLO")).isNull())
      throw InstallError(QStringLiteral("Elemento TITOLO dell'elemento PROC mancante."));

    const QDomElement version = proc.firstChildElement(QStringLiteral("VERSIONE"));
    if (version.isNull()) throw InstallError(QStringLiteral("Elemento VERSIONE mancante in proc.xml."));
    if (!HasAttrib(version, QStringLiteral("VER")))
      throw InstallError(QStringLiteral("Attributo VER dell'elemento VERSIONE mancante."));
    if (!HasAttrib(version, QStringLiteral("DATA")))
      throw InstallError(QStringLiteral("Attributo DATA dell'elemento VERSIONE mancante."));
    const QString date = GetAttribAsString(version, QStringLiteral("DATA"));
    try {
      // ConvDate only validates here; its result is discarded and an EConvertError becomes a
      // refusal naming the date text.
      ConvDate(date);
    } catch (const EConvertError&) {
      throw InstallError(QStringLiteral("Attributo DATA dell'elemento VERSIONE non valido: \"%1\".").arg(date));
    }
    if (!HasAttrib(version, QStringLiteral("ID")))
      throw InstallError(QStringLiteral("Attributo ID dell'elemento VERSIONE mancante."));
    if (!isDecimalInteger(GetAttribAsString(version, QStringLiteral("ID")), id))
      throw InstallError(QStringLiteral("Attributo ID dell'elemento VERSIONE non numerico: \"%1\".")
                             .arg(GetAttribAsString(version, QStringLiteral("ID"))));

    // ALLEGATI may be absent, in which case no attachments are inserted; TREENODES and
    // TRIGGER_FIELDS are required.
    attachments = proc.firstChildElement(QStringLiteral("ALLEGATI"));
    treeNodes = proc.firstChildElement(QStringLiteral("TREENODES"));
    if (treeNodes.isNull()) throw InstallError(QStringLiteral("Elemento TREENODES mancante in proc.xml."));
    const QDomElement trigger = proc.firstChildElement(QStringLiteral("TRIGGER_FIELDS"));
    if (trigger.isNull()) throw InstallError(QStringLiteral("Elemento TRIGGER_FIELDS mancante in proc.xml."));
    // The trigger text is built before any write, so a failure here refuses the package with the
    // database untouched.
    triggerFields = TriggerFieldsText(trigger);
  } catch (const InstallError& e) {
    FLastMessage = e.message();
    return false;
  } catch (const std::exception& e) {
    FLastMessage = QStringLiteral("Errore durante la lettura del pacchetto: %1").arg(QString::fromUtf8(e.what()));
    return false;
  }

  // The unit of work: pending work of others is committed first, so that a
  // rollback takes back only this package.
  try {
    // commitRetaining keeps the transaction open, so the datasets stay usable while the work
    // before it is made final.
    if (FDatabase.inTransaction()) FDatabase.commitRetaining();
  } catch (const std::exception& e) {
    FLastMessage = QStringLiteral("Errore durante il salvataggio del database: %1").arg(QString::fromUtf8(e.what()));
    return false;
  }

  try {
    {
      // The inner scope restores the node dataset's statement before the attachments are written
      // and the commit runs.
      DataSetSelect nodes(FNodes, QStringLiteral("select * from NODI where 1=0"));
      FNodes.open();
      // Top-level nodes get parent 0 and start at depth 1.
      CreateProcTree(ACDI, 0, treeNodes, 1);
      FNodes.close();
    }
    if (!attachments.isNull()) {
      DataSetSelect allegati(FAttachments, QStringLiteral("select * from PROC_VER_ALLEGATI where 1=0"));
      FAttachments.open();
      int index = 0;
      // Attachments are numbered from 1 in the order of proc.xml; the number only appears in
      // messages.
      for (QDomElement a = attachments.firstChildElement(); !a.isNull(); a = a.nextSiblingElement())
        DB_InsertAttach(ACDI, a, ++index);
      FAttachments.close();
    }
    // The commit comes only after every node and attachment is posted, so the package is stored
    // whole or not at all.
    FDatabase.commitRetaining();
  } catch (const std::exception& e) {
    // Refusals keep their own text; a database error on a full disk gets the disk-full line naming
    // the database file; other errors get the generic prefix.
    const InstallError* refusal = dynamic_cast<const InstallError*>(&e);
    const db::FbError* dbError = dynamic_cast<const db::FbError*>(&e);
    if (refusal)
      FLastMessage = refusal->message();
    else if (dbError && dbError->diskFull())
      FLastMessage = MessageWithCause(QStringLiteral("Errore durante il salvataggio del procedimento nel database."),
                                      DiskFullLine(QDir::toNativeSeparators(FDatabase.path())), dbError->message());
    else if (dbError)
      FLastMessage = QStringLiteral("Errore durante il salvataggio del procedimento nel database: %1")
                         .arg(dbError->message());
    else
      FLastMessage = QStringLiteral("Errore durante il salvataggio del procedimento nel database: %1")
                         .arg(QString::fromUtf8(e.what()));
    try {
      // The rollback takes back only this package, since earlier pending work was committed above;
      // if it fails, its reason is appended to the message.
      FDatabase.rollbackRetaining();
    } catch (const std::exception& r) {
      FLastMessage += QStringLiteral(" (annullamento non riuscito: %1)").arg(QString::fromUtf8(r.what()));
    }
    return false;
  }
  XMLTriggerFields = triggerFields;
  return true;
}

void PackageInstaller::CreateProcTree(const TContextDataImport& ACDI, int AParentID, const QDomElement& AParentNode,
                                      int ADepth) {
  // Depth counts from 1 at the top level, so a node at depth 257 refuses the package with an
  // InstallError instead of recursing further.
  if (ADepth > kMaxTreeDepth)
    throw InstallError(QStringLiteral("L'albero dei nodi in proc.xml supera %1 livelli.").arg(IntToStr(kMaxTreeDepth)));
  const QString folder = withSlash(ACDI.TempDir);
  // Children are handled in document order, each subtree before its next sibling, using the id the
  // database gave its parent, so PARENT_ID follows database ids rather than the NODO_ID
  // attributes.
  for (QDomElement node = AParentNode.firstChildElement(); !node.isNull(); node = node.nextSiblingElement()) {
    TNodoInfo info;
    info.Nodo_ID = GetAttribAsIntger(node, QStringLiteral("NODO_ID"));
    info.RefNodo_ID = GetAttribAsIntger(node, QStringLiteral("REFNODO_ID"));
    info.Ord = GetAttribAsIntger(node, QStringLiteral("ORD"));
    info.Titolo = DecodeString(GetAttribAsString(node, QStringLiteral("TITOLO")));
    info.Doc_ID = GetAttribAsIntger(node, QStringLiteral("DOC_ID"));
    info.Trigger_Cond = DecodeString(GetAttribAsString(node, QStringLiteral("TRIGGER_COND")));
    info.Skip_Cond = DecodeString(GetAttribAsString(node, QStringLiteral("SKIP_COND")));
    info.If_Cond = DecodeString(GetAttribAsString(node, QStringLiteral("IF_COND")));
    info.File_Nome = DecodeString(GetAttribAsString(node, QStringLiteral("FILE_NOME")));
    // FILE_DOC and FILE_XML are passed to packageFile as they stand; a name outside the folder
    // throws, a missing file leaves the blob unset.
    info.File_Doc = packageFile(folder, GetAttribAsString(node, QStringLiteral("FILE_DOC")),
                                QStringLiteral("L'attributo FILE_DOC del nodo NODO_ID=%1").arg(IntToStr(info.Nodo_ID)));
    info.File_Xml = packageFile(folder, GetAttribAsString(node, QStringLiteral("FILE_XML")),
                                QStringLiteral("L'attributo FILE_XML del nodo NODO_ID=%1").arg(IntToStr(info.Nodo_ID)));
    info.Info_Compilazione = DecodeString(GetAttribAsString(node, QStringLiteral("INFO_COMPILAZIONE")));
    const int newID = DB_InsertNode(ACDI, AParentID, info);
    CreateProcTree(ACDI, newID, node, ADepth + 1);
  }
}

int PackageInstaller::DB_InsertNode(const TContextDataImport& ACDI, int AParentID, const TNodoInfo& AInfo) {
  const QString node = QStringLiteral("del nodo NODO_ID=%1").arg(IntToStr(AInfo.Nodo_ID));
  // Builds the subject of a refusal, e.g. "L'attributo TITOLO del nodo NODO_ID=5".
  auto what = [&](const char* attribute) {
    return QStringLiteral("L'attributo %1 %2").arg(QString::fromLatin1(attribute), node);
  };
  FNodes.append();
  // The attributes of proc.xml go into the W_ columns, while PARENT_ID, PROC_ID and PROC_VER_ID
  // come from the caller and the parent just inserted.
  FNodes.field(QStringLiteral("PARENT_ID"))->setAsInteger(AParentID);
  FNodes.field(QStringLiteral("PROC_ID"))->setAsInteger(ACDI.ProdID);
  FNodes.field(QStringLiteral("PROC_VER_ID"))->setAsInteger(ACDI.ProcVerID);
  setText(FNodes, QStringLiteral("W_TRANSACTION_NUM"), ACDI.TransNo, QStringLiteral("Il numero di transazione"));
  FNodes.field(QStringLiteral("W_NODO_ID"))->setAsInteger(AInfo.Nodo_ID);
  FNodes.field(QStringLiteral("W_REFNODO_ID"))->setAsInteger(AInfo.RefNodo_ID);
  FNodes.field(QStringLiteral("W_ORD"))->setAsInteger(AInfo.Ord);
  setText(FNodes, QStringLiteral("W_TITOLO"), AInfo.Titolo, what("TITOLO"));
  FNodes.field(QStringLiteral("W_DOC_ID"))->setAsInteger(AInfo.Doc_ID);
  setText(FNodes, QStringLiteral("W_TRIGGER"), AInfo.Trigger_Cond, what("TRIGGER_COND"));
  setText(FNodes, QStringLiteral("W_SKIP"), AInfo.Skip_Cond, what("SKIP_COND"));
  setText(FNodes, QStringLiteral("W_IF_COND"), AInfo.If_Cond, what("IF_COND"));
  setText(FNodes, QStringLiteral("W_FILE_NOME"), AInfo.File_Nome, what("FILE_NOME"));
  setFileBytes(FNodes, QStringLiteral("W_DOC"), AInfo.File_Doc);
  setFileBytes(FNodes, QStringLiteral("W_XDOC"), AInfo.File_Xml);
  setText(FNodes, QStringLiteral("W_INFO_COMPILAZIONE"), AInfo.Info_Compilazione, what("INFO_COMPILAZIONE"));
  FNodes.post();
  // NODO_ID is read after post, so it is the value the stored row holds, which becomes the parent
  // id of this node's children; the attribute NODO_ID went into W_NODO_ID.
  return FNodes.field(QStringLiteral("NODO_ID"))->asInteger();
}

void PackageInstaller::DB_InsertAttach(const TContextDataImport& ACDI, const QDomElement& ANode, int AIndex) {
  const QString attachment = QStringLiteral("dell'allegato n. %1").arg(IntToStr(AIndex));
  // The file is resolved before the row is begun, so a name outside the folder throws without a
  // pending append.
  const QString path = packageFile(withSlash(ACDI.TempDir), GetAttribAsString(ANode, QStringLiteral("FILE_ALL")),
                                   QStringLiteral("L'attributo FILE_ALL %1").arg(attachment));
  FAttachments.append();
  FAttachments.field(QStringLiteral("PROC_VER_ID"))->setAsInteger(ACDI.ProcVerID);
  setText(FAttachments, QStringLiteral("TRANSACTION_NUM"), ACDI.TransNo, QStringLiteral("Il numero di transazione"));
  setText(FAttachments, QStringLiteral("NOME_FILE"), DecodeString(GetAttribAsString(ANode, QStringLiteral("FILE_NOME"))),
          QStringLiteral("L'attributo FILE_NOME %1").arg(attachment));
  setText(FAttachments, QStringLiteral("DESCRIZIONE"),
          GetChildNodeValueAsString(ANode, QStringLiteral("Descrizione"), true),
          QStringLiteral("L'elemento Descrizione %1").arg(attachment));
  // A missing attachment file leaves DATA_FILE unset while the row is still inserted with its name
  // and description.
  setFileBytes(FAttachments, QStringLiteral("DATA_FILE"), path);
  FAttachments.post();
}
