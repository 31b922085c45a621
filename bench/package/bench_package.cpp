// A procedure package of realistic size: 1,000 nodes, each with its document
// and its definition file, and 50 attachments (2,050 files besides
// proc.xml). Measures, side by side with reference programs:
//  - extraction: our extraction into a private folder against "unzip";
//  - installation: storing the nodes and attachments (BuildProcFromDir, the
//    database already open) against the same INSERTs run by "isql-fb" on a
//    fresh database made by qorp-mkdb (its start-up and attach measured
//    apart with an empty script and taken off).
// Run by hand (unzip and isql-fb must be on the PATH):
//   bench_package [nodes=1000] [attachments=50] [rounds=5] [extract]
// With "extract" only the extraction is measured. The package of the
// extraction target has 3,000 nodes (bench_package 3000 10 5 extract).
// Targets: extraction within 1.0x of unzip, installation within 2x of isql-fb.
#include <zip.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

#include "platform/Base64.h"
#include "store/Datamodule.h"
#include "store/Global.h"
#include "store/LocalDatabase.h"
#include "store/PackageInstaller.h"

namespace {

// One archive entry: its path inside the zip and its contents.
struct PackageFile {
  QString name;
  QByteArray bytes;
};

// Text that compresses about as well as an RTF document does.
QByteArray documentBytes(int i, int size) {
  QByteArray out = "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0 Arial;}}\\pard ";
  int k = 0;
  while (out.size() < size)
    out += "Documento " + QByteArray::number(i) + ", paragrafo " + QByteArray::number(k++) +
           ": il richiedente dichiara quanto segue.\\par ";
  out += "}";
  return out;
}

// Eight TXT fields per definition, named CAMPO_<node>_<n>, so every node's names are distinct.
QByteArray definitionBytes(int i) {
  QByteArray out = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><Doc><Fields>";
  for (int f = 0; f < 8; ++f)
    out += "<Field Type=\"TXT\"><Name>CAMPO_" + QByteArray::number(i) + "_" + QByteArray::number(f) +
           "</Name><Label>Campo</Label><Size>30</Size></Field>";
  return out + "</Fields></Doc>";
}

// Base64 text as Latin-1 bytes, the form the proc.xml attributes and elements carry.
QByteArray b64(const QString& text) { return EncodeString(text).toLatin1(); }

// insertScript depends on this order: proc.xml at index 0, then the attachments at 1..attachments,
// then a document and a definition for each node in turn.
struct Package {
  std::vector<PackageFile> files;  // proc.xml first
  int nodes = 0, attachments = 0;
};

// 1,000 nodes as 100 top nodes with 9 children each; ids in the order the
// installation stores them (depth first), so the SQL script can give the
// same parents.
Package makePackage(int nodes, int attachments) {
  Package p;
  p.nodes = nodes;
  p.attachments = attachments;
  QByteArray xml = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<PROC CODICE=\"BENCH\" ID=\"1\"><TITOLO>" +
                   b64(QStringLiteral("Procedimento di prova")) +
                   "</TITOLO><VERSIONE VER=\"1.0\" DATA=\"2024-05-10\" ID=\"1\"/>\n<ALLEGATI>\n";
  // Attachment and node files are collected apart and appended after proc.xml once its text is
  // complete, which keeps proc.xml first.
  std::vector<PackageFile> files;
  for (int a = 0; a < attachments; ++a) {
    const QString name = QStringLiteral("allegati/allegato%1.rtf").arg(a);
    xml += "<ALLEGATO FILE_NOME=\"" + b64(QStringLiteral("Allegato %1.rtf").arg(a)) + "\" FILE_ALL=\"" + name.toLatin1() +
           "\"><Descrizione>" + b64(QStringLiteral("Allegato numero %1").arg(a)) + "</Descrizione></ALLEGATO>\n";
    files.push_back({name, documentBytes(a, 16000)});
  }
  xml += "</ALLEGATI>\n<TREENODES>\n";
  // Set while a top NODO element is still open, so it is closed before the next top node starts
  // and once more after the loop.
  int open = 0;
  for (int i = 0; i < nodes; ++i) {
    const bool top = i % 10 == 0;
    if (top && open) {
      xml += "</NODO>\n";
      open = 0;
    }
    const QString doc = QStringLiteral("docs/doc%1.rtf").arg(i);
    const QString def = QStringLiteral("defs/def%1.xml").arg(i);
    xml += "<NODO NODO_ID=\"" + QByteArray::number(i + 1) + "\" ORD=\"" + QByteArray::number(i % 10) + "\" TITOLO=\"" +
           b64(QStringLiteral("Nodo %1").arg(i)) + "\" DOC_ID=\"" + QByteArray::number(i) + "\" TRIGGER_COND=\"" +
           b64(QStringLiteral("TIPO = %1").arg(i % 3)) + "\" FILE_NOME=\"" + b64(QStringLiteral("Nodo%1.rtf").arg(i)) +
           "\" FILE_DOC=\"" + doc.toLatin1() + "\" FILE_XML=\"" + def.toLatin1() + "\"" + (top ? ">\n" : "/>\n");
    if (top) open = 1;
    files.push_back({doc, documentBytes(i, 3000)});
    files.push_back({def, definitionBytes(i)});
  }
  if (open) xml += "</NODO>\n";
  xml += "</TREENODES>\n<TRIGGER_FIELDS><Field Type=\"NUM\"><Name>TIPO</Name></Field></TRIGGER_FIELDS>\n</PROC>\n";
  p.files.push_back({QStringLiteral("proc.xml"), xml});
  p.files.insert(p.files.end(), files.begin(), files.end());
  return p;
}

// zip_source_buffer is given 0 for freeing, so libzip does not own the bytes. They are read when
// zip_close writes the archive, which means `files` must outlive that call. On a failed add,
// zip_discard drops the unwritten archive.
bool writeZip(const QString& path, const std::vector<PackageFile>& files) {
  int err = 0;
  zip_t* za = zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  if (!za) return false;
  for (const PackageFile& f : files) {
    zip_source_t* src = zip_source_buffer(za, f.bytes.constData(), zip_uint64_t(f.bytes.size()), 0);
    if (!src || zip_file_add(za, f.name.toUtf8().constData(), src, ZIP_FL_ENC_UTF_8) < 0) {
      zip_discard(za);
      return false;
    }
  }
  return zip_close(za) == 0;
}

// Processor time (user and system) in ms of this process or of its waited
// children: under load it moves much less than the wall time.
double cpuMs(int who) {
  // Adds user and system time: seconds times 1000 plus microseconds divided by 1000. For example,
  // 1 s 500000 us of user time and 0 s 250000 us of system time give 1750 ms.
  rusage ru{};
  getrusage(who, &ru);
  return (ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) * 1e3 + (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e3;
}

// Takes the vector by value, so the caller's order is kept. The result is the upper middle
// element.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Channels are merged so a failure report shows both streams. A timeout after 600 s, a crash or a
// non-zero exit ends the whole program with status 1. The time returned is wall time and includes
// process start-up.
double runProcess(const QString& program, const QStringList& args, QByteArray* out = nullptr) {
  QProcess p;
  p.setProcessChannelMode(QProcess::MergedChannels);
  QElapsedTimer t;
  t.start();
  p.start(program, args);
  if (!p.waitForFinished(600000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
    std::fprintf(stderr, "%s failed: %s\n", qPrintable(program), p.readAll().constData());
    std::exit(1);
  }
  const double ms = double(t.nsecsElapsed()) / 1e6;
  if (out) *out = p.readAll();
  return ms;
}

// A failure of the database tool stops the program inside runProcess, so the returned path always
// names a created file.
QString makeDatabase(const QString& path) {
  runProcess(QStringLiteral(QORP_MKDB), {path});
  return path;
}

// An SQL binary literal in uppercase hex, twice the bytes' length: bytes 0x01 0xAB give x'01AB'.
QByteArray hex(const QByteArray& bytes) { return "x'" + bytes.toHex().toUpper() + "'"; }

// Converts to Latin-1 and doubles each single quote, so O'Neil becomes 'O''Neil'.
QByteArray quoted(const QString& text) {
  QByteArray s = text.toLatin1();
  s.replace("'", "''");
  return "'" + s + "'";
}

// The INSERTs the installation makes, as one isql script ending in a commit.
QByteArray insertScript(const Package& p, const QString& transNo) {
  QByteArray sql = "SET AUTODDL OFF;\n";
  int parent = 0;
  for (int i = 0; i < p.nodes; ++i) {
    const bool top = i % 10 == 0;
    if (top) parent = 0;
    // With 50 attachments, node 0's document is files[51] and its definition files[52]; node i's
    // pair sits 2*i further on.
    const PackageFile& doc = p.files[size_t(1 + p.attachments + 2 * i)];
    const PackageFile& def = p.files[size_t(2 + p.attachments + 2 * i)];
    // PROC_ID 5 and PROC_VER_ID 7 match the ProdID and ProcVerID that main gives the installer, so
    // both sides store the same rows.
    sql += "INSERT INTO NODI (NODO_ID, PARENT_ID, PROC_ID, PROC_VER_ID, W_TRANSACTION_NUM, W_NODO_ID, W_REFNODO_ID, "
           "W_ORD, W_TITOLO, W_DOC_ID, W_TRIGGER, W_SKIP, W_IF_COND, W_FILE_NOME, W_DOC, W_XDOC, W_INFO_COMPILAZIONE) "
           "VALUES (GEN_ID(GEN_NODI_ID, 1), " +
           QByteArray::number(parent) + ", 5, 7, " + quoted(transNo) + ", " + QByteArray::number(i + 1) + ", 0, " +
           QByteArray::number(i % 10) + ", " + quoted(QStringLiteral("Nodo %1").arg(i)) + ", " + QByteArray::number(i) +
           ", " + quoted(QStringLiteral("TIPO = %1").arg(i % 3)) + ", '', '', " +
           quoted(QStringLiteral("Nodo%1.rtf").arg(i)) + ", " + hex(doc.bytes) + ", " + hex(def.bytes) + ", '');\n";
    if (top) parent = i + 1;  // ids follow the generator from 1 in a fresh database
  }
  for (int a = 0; a < p.attachments; ++a) {
    const PackageFile& f = p.files[size_t(1 + a)];
    sql += "INSERT INTO PROC_VER_ALLEGATI (PROC_VER_ID, TRANSACTION_NUM, NOME_FILE, DESCRIZIONE, DATA_FILE) VALUES (7, " +
           quoted(transNo) + ", " + quoted(QStringLiteral("Allegato %1.rtf").arg(a)) + ", " +
           quoted(QStringLiteral("Allegato numero %1").arg(a)) + ", " + hex(f.bytes) + ");\n";
  }
  return sql + "COMMIT;\n";
}

// True only when the file opened and every byte was written.
bool writeBytes(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const QStringList args = app.arguments();
  // toInt gives 0 for text that is not a number. Only the round count is clamped to at least 1.
  const int nodes = args.size() > 1 ? args[1].toInt() : 1000;
  const int attachments = args.size() > 2 ? args[2].toInt() : 50;
  const int rounds = std::max(1, args.size() > 3 ? args[3].toInt() : 5);
  const bool extractOnly = args.size() > 4 && args[4] == QLatin1String("extract");

  // Every file the benchmark makes, databases included, lives under this one temporary folder.
  QTemporaryDir tmp;
  const QString root = tmp.path() + u'/';
  const Package package = makePackage(nodes, attachments);
  const QString zipPath = root + QStringLiteral("package.zip");
  if (!writeZip(zipPath, package.files)) {
    std::fprintf(stderr, "cannot write the archive\n");
    return 1;
  }
  std::printf("package: %d nodes, %d attachments, %zu files, %lld bytes zipped\n", nodes, attachments,
              package.files.size(), (long long)QFileInfo(zipPath).size());

  // ---- extraction
  std::vector<double> ours, unzipMs, oursCpu, unzipCpu;
  for (int r = 0; r < rounds; ++r) {
    {
      // The folder object lives only for our extraction, so it ends before unzip runs.
      TPackageFolder folder(root + QStringLiteral("area"));
      QElapsedTimer t;
      const double cpu0 = cpuMs(RUSAGE_SELF);
      t.start();
      QString cause;
      if (!ExtractPackage(zipPath, folder.ExtractDir(), TUnZipLimits(), &cause)) {
        std::fprintf(stderr, "extraction failed: %s\n", qPrintable(cause));
        return 1;
      }
      ours.push_back(double(t.nsecsElapsed()) / 1e6);
      oursCpu.push_back(cpuMs(RUSAGE_SELF) - cpu0);
    }
    const QString dest = root + QStringLiteral("unzipped");
    // RUSAGE_CHILDREN counts only children already waited for, and runProcess waits, so this
    // difference is unzip's own processor time.
    const double childCpu0 = cpuMs(RUSAGE_CHILDREN);
    unzipMs.push_back(runProcess(QStringLiteral("unzip"), {QStringLiteral("-q"), zipPath, QStringLiteral("-d"), dest}));
    unzipCpu.push_back(cpuMs(RUSAGE_CHILDREN) - childCpu0);
    // Removed each round, so every unzip writes into an empty destination.
    QDir(dest).removeRecursively();
  }
  std::printf("extraction: ours %.1f ms, unzip %.1f ms, ratio %.2f (target <= 1.0)\n", median(ours), median(unzipMs),
              median(ours) / median(unzipMs));
  std::printf("extraction processor time: ours %.1f ms, unzip %.1f ms, ratio %.2f\n", median(oursCpu),
              median(unzipCpu), median(oursCpu) / median(unzipCpu));
  if (extractOnly) return 0;

  // ---- installation
  const QString work = root + QStringLiteral("work/");
  QDir().mkpath(work + QStringLiteral("Database"));
  makeDatabase(work + QStringLiteral("Database/QORP.FDB"));
  // Settings are reset to their defaults before the data module and the database open.
  AppSettings = TAppSettings();
  Tdm dm(work);
  if (OpenLocalDatabase(dm, [] { return true; }) != DbOpenResult::Opened) {
    std::fprintf(stderr, "cannot open the database\n");
    return 1;
  }
  dm.PrepareDir();
  TPackageFolder folder(AppSettings.Dir.TempDir);
  QString cause;
  // Extracted once, outside the timed loop. Every installation round reads the same folder.
  if (!ExtractPackage(zipPath, folder.ExtractDir(), TUnZipLimits(), &cause)) return 1;
  std::vector<double> install, isql, isqlNet;
  const QString emptyScript = root + QStringLiteral("empty.sql");
  writeBytes(emptyScript, "SET AUTODDL OFF;\nCOMMIT;\n");
  for (int r = 0; r < rounds; ++r) {
    // The round number padded to 16 digits: round 3 gives "0000000000000003". Each round installs
    // under a new number into the same open database, so its rows grow round by round.
    const QString transNo = QStringLiteral("%1").arg(r, 16, 10, QLatin1Char('0'));
    PackageInstaller installer(dm);
    TContextDataImport ctx;
    ctx.ProdID = 5;
    ctx.ProcVerID = 7;
    ctx.TransNo = transNo;
    ctx.TempDir = folder.ExtractDir();
    QString trigger;
    QElapsedTimer t;
    t.start();
    if (!installer.BuildProcFromDir(ctx, trigger)) {
      std::fprintf(stderr, "install failed: %s\n", qPrintable(installer.LastMessage()));
      return 1;
    }
    install.push_back(double(t.nsecsElapsed()) / 1e6);

    // A fresh database per round keeps the node generator starting at 1, which the script's parent
    // ids rely on.
    const QString fdb = makeDatabase(root + QStringLiteral("isql%1.fdb").arg(r));
    const QString script = root + QStringLiteral("inserts%1.sql").arg(r);
    writeBytes(script, insertScript(package, transNo));
    const QStringList common = {QStringLiteral("-q"), QStringLiteral("-user"), QStringLiteral("SYSDBA"),
                                QStringLiteral("-bail"), QStringLiteral("-i")};
    // The empty script measures start-up and attach in the same round. Subtracting it leaves the
    // inserts alone in isqlNet.
    const double startup = runProcess(QStringLiteral("isql-fb"), common + QStringList{emptyScript, fdb});
    const double all = runProcess(QStringLiteral("isql-fb"), common + QStringList{script, fdb});
    isql.push_back(all);
    isqlNet.push_back(all - startup);
  }
  std::printf("installation: ours %.1f ms, isql-fb %.1f ms (%.1f ms without start-up and attach)\n", median(install),
              median(isql), median(isqlNet));
  std::printf("installation ratio: %.2f against isql-fb, %.2f against its inserts alone (target <= 2)\n",
              median(install) / median(isql), median(install) / median(isqlNet));
  return 0;
}
