// Times the procedure list refresh: the request to a gateway running in the
// program, the reading of the answer and its import into a fresh local
// database, for lists of 5,000 records (the realistic size) and 50,000
// (hostile), first into an empty table (every record new), then again (every
// record known, so each one updates its row).
//
// Output: one line per case, "NAME <records> <ms> <ratio to 1 s>"; the
// target is a list of 5,000 records in under 1 s. The reference is isql-fb
// (when on the PATH) inserting the same rows into the same table of a fresh
// database with one script in one transaction, its start and connection
// included as the request is on our side: "isql <records> <ms> <ratio of
// the first import to it>", the target a ratio under 1.5. "tree" is what
// turning the answer into a DOM alone costs, for comparison with the one
// pass the importer makes.
#include <QCoreApplication>
#include <QDir>
#include <QDomDocument>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <cstdio>
#include <sys/resource.h>

#include "gateway/uWINET.h"
#include "store/Datamodule.h"
#include "store/Global.h"
#include "store/LocalDatabase.h"
#include "support/FakeGateway.h"

namespace {

QByteArray procList(int n) {
  QString records;
  records.reserve(n * 300);
  for (int i = 0; i < n; ++i) {
    records += QStringLiteral(
                   "<record><proc_id>%1</proc_id><codice>P%2</codice><titolo>%3</titolo><pubb>S</pubb>"
                   "<verid>%4</verid><vernum>1.%5</vernum><verdata>2024-05-10</verdata>"
                   "<vernote>%6</vernote></record>")
                   .arg(i + 1)
                   .arg(i, 6, 10, QLatin1Char('0'))
                   .arg(fakegw::B64(QStringLiteral("Procedimento amministrativo numero %1 per il comune").arg(i)))
                   .arg((i + 1) * 10)
                   .arg(i % 30)
                   .arg(fakegw::B64(QStringLiteral("Note della versione: correzioni e aggiornamenti normativi")));
  }
  return fakegw::AnswerXml(QStringLiteral("OK"), QStringLiteral("<dataset>") + records + QStringLiteral("</dataset>"));
}

// Processor time of the process so far (user and system), in ms: less
// sensitive to a busy machine than the elapsed time.
qint64 cpuMs(int who = RUSAGE_SELF) {
  rusage u{};
  getrusage(who, &u);
  return (qint64(u.ru_utime.tv_sec) + qint64(u.ru_stime.tv_sec)) * 1000 +
         (qint64(u.ru_utime.tv_usec) + qint64(u.ru_stime.tv_usec)) / 1000;
}

QString sqlText(const QString& s) { return u'\'' + QString(s).replace(u'\'', QStringLiteral("''")) + u'\''; }

struct Reference {
  qint64 ms = -1;
  qint64 cpu = 0;  // isql-fb's own processor time
};

// The same rows as procList(n), as the importer stores them, in one
// isql-fb script that inserts them in one transaction into a fresh
// database (n = 0: the connection and the commit alone); ms -1 when
// isql-fb is not there or fails.
Reference isqlReference(int n) {
  const QString isql = QStandardPaths::findExecutable(QStringLiteral("isql-fb"));
  if (isql.isEmpty()) return {};
  QTemporaryDir dir;
  const QString db = dir.path() + QStringLiteral("/Database/QORP.FDB");
  QDir().mkpath(dir.path() + QStringLiteral("/Database"));
  QString error;
  if (!CreateLocalDatabase(db, DBVERSIONE, &error)) return {};
  QString sql = QStringLiteral("CONNECT '%1' USER 'SYSDBA';\n").arg(db);
  for (int i = 0; i < n; ++i)
    sql += QStringLiteral(
               "INSERT INTO PROC (PROC_ID, SYNC, W_PROC_ID, W_CODICE, W_TITOLO, W_VER_ID, W_VER_NUM, W_VER_DATA, "
               "W_VER_NOTE) VALUES (GEN_ID(GEN_PROC_ID, 1), 'S', %1, %2, %3, %4, %5, '2024-05-10', %6);\n")
               .arg(i + 1)
               .arg(sqlText(QStringLiteral("P%1").arg(i, 6, 10, QLatin1Char('0'))),
                    sqlText(QStringLiteral("Procedimento amministrativo numero %1 per il comune").arg(i)))
               .arg((i + 1) * 10)
               .arg(sqlText(QStringLiteral("1.%1").arg(i % 30)),
                    sqlText(QStringLiteral("Note della versione: correzioni e aggiornamenti normativi")));
  sql += QStringLiteral("COMMIT;\n");
  const QString script = dir.path() + QStringLiteral("/rows.sql");
  QFile f(script);
  if (!f.open(QIODevice::WriteOnly) || f.write(sql.toUtf8()) < 0) return {};
  f.close();
  QProcess p;
  QElapsedTimer t;
  t.start();
  const qint64 cpu = cpuMs(RUSAGE_CHILDREN);
  p.start(isql, {QStringLiteral("-q"), QStringLiteral("-b"), QStringLiteral("-i"), script});
  if (!p.waitForFinished(600000) || p.exitCode() != 0) {
    std::fprintf(stderr, "isql-fb: %s\n", p.readAllStandardError().constData());
    return {};
  }
  return {t.elapsed(), cpuMs(RUSAGE_CHILDREN) - cpu};
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  // Sizes may be given on the command line ("bench_gateway 5000").
  QList<int> sizes;
  for (int i = 1; i < argc; ++i) sizes << QString::fromLatin1(argv[i]).toInt();
  if (sizes.isEmpty()) sizes = {5000, 50000};
  for (const int n : sizes) {
    QTemporaryDir dir;
    const QString work = dir.path() + QStringLiteral("/");
    QDir().mkpath(work + QStringLiteral("Database"));
    QString error;
    if (!CreateLocalDatabase(work + QStringLiteral("Database/QORP.FDB"), DBVERSIONE, &error)) {
      std::fprintf(stderr, "cannot create the database: %s\n", qPrintable(error));
      return 1;
    }
    Tdm data(work);
    dm = &data;
    if (OpenLocalDatabase(data, [] { return true; }) != DbOpenResult::Opened) {
      std::fprintf(stderr, "cannot open the database\n");
      return 1;
    }
    fakegw::FakeGateway gw;
    gw.setXml(QStringLiteral("proclist"), procList(n));
    TWINET client;
    client.DataModule = &data;
    client.Server = gw.server();
    client.SetResource(QStringLiteral("/vorane_gw/gw.php"));
    {
      // The parts: the request alone, then reading the answer without storing it.
      QElapsedTimer t;
      t.start();
      client.Http_Get(client.callResourceProcList);
      const qint64 get = t.restart();
      QDomDocument doc;
      ParseXmlBytes(client.XmlResponse(), doc);
      const qint64 parse = t.restart();
      int read = 0;
      const QDomElement ds = doc.documentElement().firstChildElement(QStringLiteral("dataset"));
      for (QDomElement r = ds.firstChildElement(QStringLiteral("record")); !r.isNull();
           r = r.nextSiblingElement(QStringLiteral("record")))
        read += ReadWProc(r).WProcID > 0;
      std::printf("request %d %lld\ntree %d %lld\nread %d %lld\n", n, static_cast<long long>(get), n,
                  static_cast<long long>(parse), read, static_cast<long long>(t.elapsed()));
    }
    qint64 first = 0, firstCpu = 0;
    for (const char* pass : {"new", "known"}) {
      QElapsedTimer t;
      t.start();
      const qint64 cpu = cpuMs();
      const bool ok = client.ProcList();
      const qint64 ms = t.elapsed();
      const qint64 cpuUsed = cpuMs() - cpu;
      if (!ok) {
        std::fprintf(stderr, "proclist failed: %s\n", qPrintable(client.GetLastMessage()));
        return 1;
      }
      if (first == 0) first = ms, firstCpu = cpuUsed;
      std::printf("proclist_%s %d %lld %.2f (processor %lld ms)\n", pass, n, static_cast<long long>(ms), ms / 1000.0,
                  static_cast<long long>(cpuUsed));
    }
    const Reference reference = isqlReference(n);
    const Reference empty = isqlReference(0);
    if (reference.ms > 0)
      std::printf("isql %d %lld %.2f (processor %lld ms, %.2f)\nisql_connect_only 0 %lld (processor %lld ms)\n", n,
                  static_cast<long long>(reference.ms), double(first) / double(reference.ms),
                  static_cast<long long>(reference.cpu), double(firstCpu) / double(qMax<qint64>(1, reference.cpu)),
                  static_cast<long long>(empty.ms), static_cast<long long>(empty.cpu));
    data.DatabaseClose();
    dm = nullptr;
  }
  return 0;
}
