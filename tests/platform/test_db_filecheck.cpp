// What a database file's own bytes show before the engine attaches: page
// images made by hand in the engine's layout (type byte first, the page
// number at byte 12, the header's page size at 16 and structure version at
// 18), each judged without the engine.
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>
#include <QtEndian>
#include <functional>

#include "platform/db/FbFileCheck.h"

namespace {

constexpr int kPs = 4096;

// A sound file of four pages: header, page inventory, a data page, a page
// not yet used (zeros).
QByteArray soundFile() {
  QByteArray f(4 * kPs, '\0');
  f[0] = 1;
  qToLittleEndian<quint16>(kPs, f.data() + 16);
  qToLittleEndian<quint16>(0x800C, f.data() + 18);
  f[kPs] = 2;
  qToLittleEndian<quint32>(1, f.data() + kPs + 12);
  f[2 * kPs] = 5;
  qToLittleEndian<quint32>(2, f.data() + 2 * kPs + 12);
  return f;
}

}  // namespace

TEST(DbFileCheck, DamageIsSeenFromTheBytesAlone) {
  const struct {
    const char* name;
    std::function<void(QByteArray&)> change;
    const char* damage;  // nullptr: nothing seen
  } cases[] = {
      {"sound", [](QByteArray&) {}, nullptr},
      {"pages of every known type", [](QByteArray& f) { f.append(QByteArray(kPs, '\0')); f[4 * kPs] = 10; }, nullptr},
      {"another version of the format", [](QByteArray& f) { qToLittleEndian<quint16>(0x800D, f.data() + 18); },
       nullptr},
      {"no engine mark and no page inventory", [](QByteArray& f) {
         qToLittleEndian<quint16>(0x000C, f.data() + 18);
         f[kPs] = 0;
       },
       nullptr},
      {"no database at all", [](QByteArray& f) { f = QByteArray("testo qualunque\n").repeated(100); }, nullptr},
      {"empty file", [](QByteArray& f) { f.clear(); }, nullptr},
      {"cut inside a page", [](QByteArray& f) { f.chop(100); },
       "la dimensione del file (16284 byte) non \u00E8 un multiplo della dimensione di pagina (4096 byte)"},
      {"cut inside its header", [](QByteArray& f) { f.truncate(1000); },
       "il file (1000 byte) \u00E8 pi\u00F9 corto della sua pagina di intestazione (4096 byte)"},
      {"header alone", [](QByteArray& f) { f.truncate(kPs); }, "il file non ha pagine dopo quella di intestazione"},
      {"junk page", [](QByteArray& f) { f.replace(2 * kPs, kPs, QByteArray(kPs, 'j')); },
       "la pagina 2 \u00E8 di un tipo sconosciuto (106)"},
      {"last page junk", [](QByteArray& f) { f[3 * kPs] = char(0xA5); },
       "la pagina 3 \u00E8 di un tipo sconosciuto (165)"},
      {"page inventory lost", [](QByteArray& f) { f[kPs] = 0; },
       "la pagina 1 non \u00E8 l'inventario delle pagine (tipo 0)"},
      {"header lost, page inventory in place", [](QByteArray& f) { f.replace(0, kPs, QByteArray(kPs, '\0')); },
       "la pagina di intestazione (pagina 0) \u00E8 persa o guasta"},
      {"header of another type", [](QByteArray& f) { f[0] = 7; },
       "la pagina di intestazione (pagina 0) \u00E8 persa o guasta"},
  };
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString path = dir.filePath("prova.fdb");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QByteArray bytes = soundFile();
    c.change(bytes);
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(f.write(bytes), bytes.size());
    f.close();
    EXPECT_EQ(db::DatabaseFileDamage(path), c.damage ? QString::fromUtf8(c.damage) : QString());
  }
  EXPECT_EQ(db::DatabaseFileDamage(dir.filePath("manca.fdb")), QString());
  EXPECT_EQ(db::DatabaseFileDamage(dir.path()), QString());  // a folder
}
