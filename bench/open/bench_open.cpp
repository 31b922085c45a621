// The opening of the program on a small database and on a large one, in the
// same run: the opening must cost the same whatever the size of the file.
// Both files hold the same instances; the large one also holds attachments
// (BLOBs) that the opening never reads. Each opening is timed with the file
// in the system's cache and with it dropped from the cache just before (the
// file is flushed, then its cached pages are let go). Run by hand:
//   bench_open [large MB=1024] [small MB=10] [rounds=9]
// Prints the median time of each opening and the ratio large / small; the
// target is a ratio within 1.2, cached and cold.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

#include "BenchSupport.h"
#include "platform/db/FbQuery.h"
#include "store/Global.h"
#include "store/LocalDatabase.h"

namespace {

// Attachments of 1 MB each until the file holds `mb` megabytes.
void Grow(db::FbDatabase& database, const QString& file, qint64 mb) {
  db::FbQuery q(database);
  q.setSql(QStringLiteral("INSERT INTO PROC_VER_ALLEGATI (PROC_VER_ALLEGATO_ID, PROC_VER_ID, NOME_FILE, DATA_FILE) "
                          "VALUES (:id, 1, :nome, :dati)"));
  QByteArray data(1 << 20, '\0');
  for (int i = 0; i < data.size(); ++i) data[i] = char((i * 7919) >> 3);
  static int id = 0;
  while (QFileInfo(file).size() < mb * 1000 * 1000) {
    for (int k = 0; k < 16; ++k) {
      ++id;
      data[0] = char(id);
      q.setInt(QStringLiteral("id"), id);
      q.setText(QStringLiteral("nome"), QStringLiteral("allegato%1.bin").arg(id));
      q.setBytes(QStringLiteral("dati"), data);
      q.execute();
      q.close();
    }
    database.commitRetaining();
  }
}

// Lets the system drop the file's pages from its cache.
void DropFromCache(const QString& file) {
  const int fd = ::open(QFile::encodeName(file).constData(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  ::fdatasync(fd);
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
  ::close(fd);
}

// One opening of the program on `file` (put in the data module's place for
// it); nanoseconds, or -1 when it failed.
qint64 Open(Tdm& dm, const QString& file, bool cold) {
  const QString place = dm.DatabaseFileName();
  if (!QFile::rename(file, place)) return -1;
  if (cold) DropFromCache(place);
  QElapsedTimer t;
  t.start();
  const DbOpenResult r = OpenLocalDatabase(dm, [] { return false; });
  const qint64 ns = t.nsecsElapsed();
  dm.DatabaseClose();
  QFile::rename(place, file);
  return r == DbOpenResult::Opened ? ns : -1;
}

double MedianMs(std::vector<qint64> v) {
  std::sort(v.begin(), v.end());
  return double(v[v.size() / 2]) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const qint64 largeMb = argc > 1 ? std::max(1, atoi(argv[1])) : 1024;
  const qint64 smallMb = argc > 2 ? std::max(1, atoi(argv[2])) : 10;
  const int rounds = argc > 3 ? std::max(1, atoi(argv[3])) : 9;
  bench::CountingBoxes boxes;
  bench::BenchDatabase env;
  if (!env.ok()) return 1;
  Tdm& dm = env.dm();
  const QString place = dm.DatabaseFileName();
  const QString small = place + QStringLiteral(".small");
  const QString large = place + QStringLiteral(".large");
  QElapsedTimer fill;
  fill.start();
  Grow(dm.Database, place, smallMb);
  dm.DatabaseClose();
  if (!QFile::copy(place, small)) return 1;
  dm.Database.open(place, QStringLiteral("SYSDBA"), AppSettings.Site.DBPassword);
  Grow(dm.Database, place, largeMb);
  dm.DatabaseClose();
  if (!QFile::rename(place, large)) return 1;
  std::printf("files of %.1f MB and %.1f MB written in %.1f s\n", double(QFileInfo(small).size()) / 1e6,
              double(QFileInfo(large).size()) / 1e6, double(fill.elapsed()) / 1000.0);
  for (const bool cold : {false, true}) {
    Open(dm, small, false);  // the first openings read what they read into the cache
    Open(dm, large, false);
    std::vector<qint64> s, l;
    for (int r = 0; r < rounds; ++r) {
      // Alternated, so that neither comes always first.
      if (r % 2 == 0) {
        s.push_back(Open(dm, small, cold));
        l.push_back(Open(dm, large, cold));
      } else {
        l.push_back(Open(dm, large, cold));
        s.push_back(Open(dm, small, cold));
      }
    }
    if (std::count(s.begin(), s.end(), -1) + std::count(l.begin(), l.end(), -1) > 0) {
      std::printf("an opening failed\n");
      return 1;
    }
    const double a = MedianMs(l), b = MedianMs(s);
    std::printf("%s: large %8.1f ms, small %8.1f ms (medians of %d), ratio %.3f (target: at most 1.2)\n",
                cold ? "file not in the cache" : "file in the cache    ", a, b, rounds, a / b);
  }
  QFile::rename(small, place);
  QFile::remove(large);
  std::printf("message boxes: %d\n", boxes.count);
  return boxes.count == 0 ? 0 : 1;
}
