// Peak memory of an instance data import, the way the instance window runs
// it (the registry merged, then saved into the instance and committed), on
// two generated files:
//   big   a 63 MB file whose largest value is 47 MB of Base64 text, the
//         rest 1,000 values of 16 KB;
//   many  100,000 short values in about 6 MB.
// Every variable of the file is in the instance's field catalogue, so all
// of them are taken. Run by hand:
//   bench_import big|many [merge]
// Output: the file size, the resident memory before the import, the peak
// during it (the kernel's high-water mark, reset just before) and the
// ratio of the peak to the file; the targets are a peak within 4x of the
// file for "big" and under 150 MB for "many".
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <cstdio>
#include <cstring>

#include "BenchSupport.h"
#include "documents/uVarRegistry.h"
#include "platform/Base64.h"
#include "platform/FileDialogs.h"
#include "platform/db/FbQuery.h"
#include "player/uInstanceData.h"
#include "player/uPlayer.h"
#include "support/ProcMemory.h"

namespace {

// Answers every open-file question with one name.
class OneFile : public FileDialogService {
 public:
  explicit OneFile(QString name) : m_name(std::move(name)) { setInstance(this); }
  ~OneFile() override { setInstance(nullptr); }
  QString getSaveFileName(const QString&, const QString&, const QString&) override { return QString(); }
  QString getOpenFileName(const QString&, const QString&, const QString&) override { return m_name; }

 private:
  QString m_name;
};

struct Var {
  QString name;
  QByteArray base64;  // the Field's text
};

// Writes the file as an export would; returns the variables' names.
QStringList writeFile(const QString& path, bool big) {
  QFile f(path);
  if (!f.open(QIODevice::WriteOnly)) return {};
  QStringList names;
  f.write("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<ExportProc>\n"
          "<Procedimento Codice=\"ABC\" Versione=\"2\">Pratica di prova</Procedimento>\n<Registry>");
  auto field = [&](const QString& name, const QByteArray& b64) {
    names << name;
    f.write("\n<Field Name=\"" + name.toLatin1() + "\" Type=\"TXT\" Owner=\"0\">");
    f.write(b64);
    f.write("</Field>");
  };
  if (big) {
    // 47 MB of Base64 in 76-character lines, as an export writes them
    // (each line break a CR reference and a line feed).
    QByteArray value(47 * 1000 * 1000 / 82 * 57, 'x');
    for (qsizetype i = 0; i < value.size(); ++i) value[i] = char('a' + (i * 7 + i / 13) % 26);
    QByteArray b64 = EncodeString(QString::fromLatin1(value)).toLatin1().replace("\r", "&#13;");
    value = QByteArray();
    field(QStringLiteral("GRANDE"), b64);
    b64 = EncodeString(QString(12 * 1000, u'v')).toLatin1().replace("\r", "&#13;");
    for (int i = 0; i < 1000; ++i) field(QStringLiteral("TESTO%1").arg(i, 4, 10, QLatin1Char('0')), b64);
  } else {
    for (int i = 0; i < 100000; ++i)
      field(QStringLiteral("V%1").arg(i, 6, 10, QLatin1Char('0')),
            EncodeString(QStringLiteral("valore %1").arg(i)).toLatin1());
  }
  f.write("\n</Registry>\n</ExportProc>\n");
  return names;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const bool big = argc < 2 || std::strcmp(argv[1], "many") != 0;
  // "merge" as a second argument leaves out the save into the instance.
  const bool finalize = argc < 3 || std::strcmp(argv[2], "merge") != 0;
  bench::CountingBoxes boxes;
  bench::BenchDatabase env;
  if (!env.ok()) return 1;
  Tdm& dm = env.dm();
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("dati.xml"));
  const QStringList names = writeFile(path, big);
  const qint64 fileSize = QFileInfo(path).size();

  db::FbQuery q(dm.Database);
  q.setSql(QStringLiteral("INSERT INTO PROC (PROC_ID, W_CODICE, W_TITOLO) VALUES (1, 'ABC', 'Procedura')"));
  q.execute();
  q.setSql(QStringLiteral("INSERT INTO PROC_VER (PROC_VER_ID, PROC_ID, W_VER) VALUES (1, 1, '2')"));
  q.execute();
  q.close();
  dm.Transaction.CommitRetaining();
  dm.IBqrLookupProcVer.close();
  dm.IBqrLookupProcVer.open();
  TVoPlayer player(nullptr, &dm);
  const int id = player.InstanceCreate(1, 1, QStringLiteral("T-001"), QString(), QStringLiteral("Pratica"));
  if (id <= 0) return 1;
  q.setSql(QStringLiteral("INSERT INTO FIELDS_IST (FIELDS_IST_ID, ISTANZA_ID, FIELD_NAME, FIELD_TYPE, FROM_DOC, "
                          "FROM_TRIGGER) VALUES (:ID, :IST, :NAME, 'TXT', 'S', 'N')"));
  for (int i = 0; i < names.size(); ++i) {
    q.setInt(QStringLiteral("ID"), i + 1);
    q.setInt(QStringLiteral("IST"), id);
    q.setText(QStringLiteral("NAME"), names[i]);
    q.execute();
  }
  q.close();
  dm.Transaction.CommitRetaining();
  dm.IBttProcInstance.refresh();
  if (!dm.IBttProcInstance.locate(QStringLiteral("ISTANZA_ID"), db::FbValue::int32(id)) ||
      !player.InstanceInitialize(true))
    return 1;

  OneFile answer(path);
  const long before = testsupport::StatusKb("VmRSS");
  testsupport::ResetPeakMemory();
  QElapsedTimer t;
  t.start();
  const bool ok = ImportaDatiProcedimento(dm, player, false, finalize);
  const qint64 ms = t.elapsed();
  const long peak = testsupport::StatusKb("VmHWM");
  const int taken = player.GlobalRegistry()->MemTable()->recordCount();
  std::printf("%s file %.1f MB, %d variables taken of %lld, %s in %lld ms\n", big ? "big" : "many",
              fileSize / 1e6, taken, static_cast<long long>(names.size()), ok ? "imported" : "FAILED",
              static_cast<long long>(ms));
  std::printf("%s resident before %.0f MB, peak %.0f MB, peak/file %.1f\n", big ? "big" : "many", before / 1e3,
              peak / 1e3, peak * 1e3 / double(fileSize));
  return ok ? 0 : 1;
}
