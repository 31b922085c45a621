// The opening of a database whose instances hold nothing left to put back
// into them, with the step of the opening that looks for such values and
// with that step left out, in the same run. Every instance was walked to
// the end: its registry is whole, it records its last iteration and no
// walk is marked as under way on it. Run by hand:
//   bench_fold [instances=1500] [iterations=30] [rounds=15]
// Prints the median time of each opening (alternated, after one opening
// that reads the file into the system's cache), their ratio, and the time
// of the search alone; the target is a ratio within 1.1.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <algorithm>
#include <cstdio>
#include <vector>

#include "BenchSupport.h"
#include "platform/db/FbQuery.h"
#include "store/DbFileWatch.h"
#include "store/Global.h"
#include "store/StepValues.h"

namespace {

// One Field line of a registry as the player writes it.
QString FieldLine(const QString& name, int owner, const QString& value) {
  return QStringLiteral("  <Field Name=\"%1\" Type=\"TXT\" Owner=\"%2\">%3</Field>\n")
      .arg(name)
      .arg(owner)
      .arg(QString::fromLatin1(value.toLatin1().toBase64()));
}

const QString kHeader = QStringLiteral("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n");

// Instances walked to the end: the iterations first, each with its own
// registry of a few values, then the instances, each with the values of
// all its documents and its last iteration recorded (as the end of a walk
// writes it, after its steps).
bool Fill(db::FbDatabase& database, int instances, int iterations) {
  db::FbQuery q(database);
  int iterId = 0;
  std::vector<int> lastIter(size_t(instances) + 1, 0);
  q.setSql(QStringLiteral("INSERT INTO ITER (ITER_ID, ISTANZA_ID, ORD, NODO_ID, STATUS, TITOLO, DATA_UMODIFICA, "
                          "VR_DATA, STATUS_HASH) VALUES (:id, :ist, :ord, :nodo, 'C', :titolo, CURRENT_TIMESTAMP, "
                          ":vr, '0123456789abcdef0123456789abcdef')"));
  for (int i = 1; i <= instances; ++i) {
    for (int k = 1; k <= iterations; ++k) {
      ++iterId;
      QString xml = kHeader + QStringLiteral("<Registry>\n");
      for (int f = 1; f <= 8; ++f)
        xml += FieldLine(QStringLiteral("L%1_F%2").arg(k).arg(f), iterId, QStringLiteral("valore locale %1.%2").arg(k).arg(f));
      xml += QStringLiteral("</Registry>\n");
      q.setInt(QStringLiteral("id"), iterId);
      q.setInt(QStringLiteral("ist"), i);
      q.setInt(QStringLiteral("ord"), k);
      q.setInt(QStringLiteral("nodo"), 100 + k);
      q.setText(QStringLiteral("titolo"), QStringLiteral("Documento %1").arg(k));
      q.setText(QStringLiteral("vr"), xml);
      q.execute();
      q.close();
    }
    lastIter[size_t(i)] = iterId;
  }
  database.commitRetaining();
  q.setSql(QStringLiteral("INSERT INTO ISTANZE (ISTANZA_ID, PROC_ID, PROC_VER_ID, DATA_CREAZIONE, DATA_UMODIFICA, "
                          "ITER_ID, STATO, W_TRANSACTION_NUM, VR_DATA) VALUES (:id, 1, 1, CURRENT_TIMESTAMP, "
                          "CURRENT_TIMESTAMP, :iter, 'C', 'T-0001', :vr)"));
  for (int i = 1; i <= instances; ++i) {
    QString xml = kHeader + QStringLiteral("<Registry>\n");
    for (int k = 1; k <= iterations; ++k)
      for (int f = 1; f <= 4; ++f)
        xml += FieldLine(QStringLiteral("D%1_F%2").arg(k).arg(f), lastIter[size_t(i)] - iterations + k,
                         QStringLiteral("valore %1.%2").arg(k).arg(f));
    xml += QStringLiteral("</Registry>\n");
    q.setInt(QStringLiteral("id"), i);
    q.setInt(QStringLiteral("iter"), lastIter[size_t(i)]);
    q.setText(QStringLiteral("vr"), xml);
    q.execute();
    q.close();
  }
  database.commitRetaining();
  return true;
}

// The opening of the program, step by step, the search for values left
// with iterations included or not; nanoseconds.
qint64 Open(Tdm& dm, bool withFold) {
  QElapsedTimer t;
  t.start();
  dm.Database.open(dm.DatabaseFileName(), QStringLiteral("SYSDBA"), AppSettings.Site.DBPassword);
  dm.CheckForDatabaseUpdate();
  dm.GetDatabaseVersion();
  if (withFold && FoldStepValues(dm.Database) > 0) dm.Database.commitRetaining();
  dm.OpenedFile = ReadDbFileIdentity(dm.DatabaseFileName());
  dm.OpenTables();
  const qint64 ns = t.nsecsElapsed();
  dm.DatabaseClose();
  return ns;
}

qint64 Median(std::vector<qint64> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const int instances = argc > 1 ? std::max(1, atoi(argv[1])) : 1500;
  const int iterations = argc > 2 ? std::max(1, atoi(argv[2])) : 30;
  const int rounds = argc > 3 ? std::max(1, atoi(argv[3])) : 15;
  bench::CountingBoxes boxes;
  bench::BenchDatabase env;
  if (!env.ok()) return 1;
  Tdm& dm = env.dm();
  QElapsedTimer fill;
  fill.start();
  Fill(dm.Database, instances, iterations);
  dm.DatabaseClose();
  std::printf("%d instances x %d iterations written in %.1f s, file of %.1f MB\n", instances, iterations,
              double(fill.elapsed()) / 1000.0, double(QFileInfo(dm.DatabaseFileName()).size()) / 1e6);
  Open(dm, true);  // the first opening reads the file into the system's cache
  std::vector<qint64> with, without, fold;
  for (int r = 0; r < rounds; ++r) {
    // Alternated, so that neither comes always first.
    if (r % 2 == 0) {
      with.push_back(Open(dm, true));
      without.push_back(Open(dm, false));
    } else {
      without.push_back(Open(dm, false));
      with.push_back(Open(dm, true));
    }
  }
  // The search on its own, on the opened database.
  for (int r = 0; r < rounds; ++r) {
    dm.Database.open(dm.DatabaseFileName(), QStringLiteral("SYSDBA"), AppSettings.Site.DBPassword);
    QElapsedTimer t;
    t.start();
    FoldStepValues(dm.Database);
    fold.push_back(t.nsecsElapsed());
    dm.Database.close();
  }
  const double a = double(Median(with)) / 1e6, b = double(Median(without)) / 1e6;
  std::printf("opening with the search:   %8.1f ms (median of %d)\n", a, rounds);
  std::printf("opening with it left out:  %8.1f ms\n", b);
  std::printf("ratio: %.3f (target: at most 1.1)\n", a / b);
  std::printf("the search alone:          %8.2f ms\n", double(Median(fold)) / 1e6);
  std::printf("message boxes: %d\n", boxes.count);
  return boxes.count == 0 ? 0 : 1;
}
