// A run whose output cannot be written ends with the engine's error and
// leaves the caller's stream or file as it was: a device that stops taking
// bytes, a temporary folder or an output folder on a full file system, a
// temporary folder that does not exist.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <cerrno>
#include <cstring>

#include "MemDataSet.h"
#include "rtfengine/rprtf.h"
#include "support/SmallFileSystem.h"

namespace {

// A random-access device that takes at most `room` bytes, then fails every
// write, as a disk that fills up does.
class FillingDevice : public QIODevice {
 public:
  explicit FillingDevice(qint64 room) : m_room(room) {}
  QByteArray bytes;

 protected:
  qint64 readData(char* data, qint64 max) override {
    const qint64 n = qMin<qint64>(max, bytes.size() - pos());
    if (n <= 0) return 0;
    std::memcpy(data, bytes.constData() + pos(), size_t(n));
    return n;
  }
  qint64 writeData(const char* data, qint64 len) override {
    const qint64 at = pos();
    const qint64 n = qMin<qint64>(len, m_room - at);
    if (n <= 0) {
      setErrorString(QStringLiteral("the test device is full"));
      return -1;
    }
    if (bytes.size() < at + n) bytes.resize(at + n);
    std::memcpy(bytes.data() + at, data, size_t(n));
    return n;
  }

 public:
  qint64 size() const override { return bytes.size(); }

 private:
  qint64 m_room;
};

// A loop that writes `passes` times 1,000 bytes after a font table.
QByteArray LoopTemplate(int passes) {
  return "{\\rtf1{\\fonttbl{\\f0 Arial;}}\\\\SCAN(),while(i<" + QByteArray::number(passes) +
         ")\\\\\\\\i:=i+1\\\\" + QByteArray(1000, 'a') + "\\\\ENDSCAN\\\\}";
}

}  // namespace

TEST(OutputErrors, DeviceThatFillsUp) {
  // "{\rtf1 hello world}" has no tables: the document is the template, 19
  // bytes. A device with room for them gets them; one with less room is an
  // error, never a success with a document cut short.
  struct Case {
    qint64 room;
    QString error;  // empty: success
  };
  const QString full = QStringLiteral("I/O error during write of the report results: the test device is full");
  const Case cases[] = {{1000, QString()}, {19, QString()}, {18, full}, {5, full}, {0, full}};
  for (const Case& c : cases) {
    TRpRTF e;
    e.SetOutFile(QString());
    e.SetTemplateBuffer(QByteArray("{\\rtf1 hello world}"));
    FillingDevice out(c.room);
    out.open(QIODevice::ReadWrite);
    QString error;
    try {
      e.ExecuteStream({}, &out);
    } catch (const EIOError& ex) {
      error = RpErrorText(ex);
    }
    EXPECT_EQ(error, c.error) << c.room;
    EXPECT_EQ(e.ExecuteSuccessful(), c.error.isEmpty()) << c.room;
    if (c.error.isEmpty()) {
      EXPECT_EQ(out.bytes, QByteArray("{\\rtf1 hello world}")) << c.room;
    }
  }
}

TEST(OutputErrors, WorkFileOnAFullFileSystem) {
  // 10 MB of output: past 8 MB the work goes on in a file in the temporary
  // folder. With 1 MB there the first piece does not fit; with 9 MB a later
  // one does not. Either way the run fails with the file and the reason, and
  // the caller's memory stream keeps what it held.
  for (const char* size : {"1m", "9m"}) {
    SmallFileSystem fs(size);
    if (!fs.mounted) GTEST_SKIP() << fs.why.toStdString();
    EnvGuard tmp("TMPDIR", QFile::encodeName(fs.path()));
    TRpRTF e;
    e.SetOutFile(QString());
    e.CreateVar(QStringLiteral("i"), 0.0L);
    e.SetTemplateBuffer(LoopTemplate(10000));
    QBuffer out;
    out.open(QIODevice::ReadWrite);
    out.write("earlier content");
    QString error, path;
    bool diskFull = false;
    try {
      e.ExecuteStream({}, &out);
    } catch (const EIOError& ex) {
      error = RpErrorText(ex);
      path = ex.Path;
      diskFull = ex.DiskFull;
    }
    EXPECT_TRUE(error.startsWith(QStringLiteral("I/O error during write of file ") + fs.path() + u'/')) << size << ": "
                                                                                                   << error.toStdString();
    EXPECT_TRUE(error.endsWith(QStringLiteral(": No space left on device"))) << size << ": " << error.toStdString();
    EXPECT_TRUE(path.startsWith(fs.path() + QStringLiteral("/rpr"))) << size << ": " << path.toStdString();
    EXPECT_TRUE(diskFull) << size;
    EXPECT_FALSE(e.ExecuteSuccessful()) << size;
    EXPECT_EQ(out.data(), QByteArray("earlier content")) << size;
    // The work file is gone with the run.
    EXPECT_EQ(QDir(fs.path()).entryList(QDir::Files | QDir::Hidden), QStringList()) << size;
  }
}

TEST(OutputErrors, OutputFileOnAFullFileSystem) {
  // 2 MB of document into a file on a 1 MB file system: the run fails, and no
  // document cut at the disk's size stands at the file's name (nor a half
  // written file beside it).
  SmallFileSystem fs("1m");
  if (!fs.mounted) GTEST_SKIP() << fs.why.toStdString();
  const QString outFile = fs.path() + QStringLiteral("/doc.rtf");
  TRpRTF e;
  e.SetOutFile(outFile);
  e.CreateVar(QStringLiteral("i"), 0.0L);
  e.SetTemplateBuffer(LoopTemplate(2000));
  QString error, path;
  bool diskFull = false;
  try {
    e.Execute({});
  } catch (const EIOError& ex) {
    error = RpErrorText(ex);
    path = ex.Path;
    diskFull = ex.DiskFull;
  }
  EXPECT_EQ(error, QStringLiteral("I/O error during write of file ") + outFile +
                       QStringLiteral(": No space left on device"));
  EXPECT_EQ(path, outFile);
  EXPECT_TRUE(diskFull);
  EXPECT_FALSE(e.ExecuteSuccessful());
  EXPECT_EQ(QDir(fs.path()).entryList(QDir::Files | QDir::Hidden), QStringList());

  // With room enough the same run writes the whole document:
  // 28 bytes of head, 2,000 x 1,000 bytes, the closing brace.
  SmallFileSystem roomy("4m");
  if (!roomy.mounted) GTEST_SKIP() << roomy.why.toStdString();
  const QString roomyFile = roomy.path() + QStringLiteral("/doc.rtf");
  TRpRTF again;
  again.SetOutFile(roomyFile);
  again.CreateVar(QStringLiteral("i"), 0.0L);
  again.SetTemplateBuffer(LoopTemplate(2000));
  EXPECT_NO_THROW(again.Execute({}));
  EXPECT_EQ(QFileInfo(roomyFile).size(), 28 + 2000 * 1000 + 1);
}

TEST(OutputErrors, MissingTemporaryFolder) {
  // A TMPDIR naming no folder: the work file of a run into a file goes to the
  // system's temporary folder, not to the root folder.
  QTemporaryDir outDir;
  ASSERT_TRUE(outDir.isValid());
  const QString outFile = outDir.path() + QStringLiteral("/doc.rtf");
  EnvGuard tmp("TMPDIR", "/no-such-folder-for-the-engine");
  MemDataSet ds(ThreeRows());
  TRpRTF e;
  QStringList inRoot;
  e.OnScanRecord = [&](TRpScanInfo*) {
    inRoot += QDir(QStringLiteral("/")).entryList({QStringLiteral("rpr*")}, QDir::Files | QDir::Hidden);
  };
  e.SetOutFile(outFile);
  e.SetTemplateBuffer(QByteArray("{\\rtf1 \\\\SCAN(A)\\\\x\\\\ENDSCAN\\\\}"));
  QString error;
  try {
    e.Execute({&ds});
  } catch (const std::exception& ex) {
    error = RpErrorText(ex);
  }
  EXPECT_EQ(error, QString());
  EXPECT_EQ(inRoot, QStringList());
  QFile f(outFile);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_EQ(f.readAll(), QByteArray("{\\rtf1 xxx}"));
}

namespace {

// The files this process holds open in one of the folders. A temporary file
// may have no name in its folder at all (Linux creates it unnamed), so the
// open descriptors tell where it lies, not the folder's listing.
QStringList OpenFilesIn(const QStringList& folders) {
  QStringList out;
  const QDir fds(QStringLiteral("/proc/self/fd"));
  for (const QString& fd : fds.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System)) {
    QString target = QFileInfo(fds.filePath(fd)).symLinkTarget();
    target.remove(QStringLiteral(" (deleted)"));
    if (target.isEmpty()) continue;
    const QString parent = QFileInfo(target).absolutePath();
    for (const QString& f : folders)
      if (QDir::cleanPath(parent) == QDir::cleanPath(f)) out << target;
  }
  return out;
}

}  // namespace

TEST(OutputErrors, MissingTemporaryFolderForALargeRun) {
  // A run into a file gathers its work in a temporary file, and so does a
  // run that writes more than a document's worth. With TMPDIR naming no
  // folder (absolute or relative) the system's folder for temporary files
  // is an empty path, and the work file "/rprXXXXXX" would land in the root
  // folder (or, for a user who may not write there, the run would fail).
  // It goes to /tmp instead.
  const char* missing[] = {"/no-such-folder-for-the-engine", "no-such-relative-folder"};
  for (const char* tmpdir : missing) {
    SCOPED_TRACE(tmpdir);
    QTemporaryDir outDir;
    ASSERT_TRUE(outDir.isValid());
    const QString outFile = outDir.path() + QStringLiteral("/doc.rtf");
    EnvGuard tmp("TMPDIR", tmpdir);
    constexpr int kPasses = 10000;  // 10 MB of work output
    TRpRTF e;
    QStringList misplaced;
    int passes = 0;
    e.OnScanRecord = [&](TRpScanInfo*) {
      if (++passes % 1000 == 1) misplaced += OpenFilesIn({QStringLiteral("/"), QDir::currentPath()});
    };
    e.SetOutFile(outFile);
    e.CreateVar(QStringLiteral("i"), 0.0L);
    e.SetTemplateBuffer(LoopTemplate(kPasses));
    QString error;
    try {
      e.Execute({});
    } catch (const std::exception& ex) {
      error = RpErrorText(ex);
    }
    EXPECT_EQ(error, QString());
    EXPECT_GE(passes, kPasses - 1);
    misplaced.removeDuplicates();
    EXPECT_TRUE(misplaced.isEmpty()) << misplaced.join(QStringLiteral(", ")).toStdString();
    EXPECT_EQ(QFileInfo(outFile).size(), 28 + qint64(kPasses) * 1000 + 1);
  }
}
