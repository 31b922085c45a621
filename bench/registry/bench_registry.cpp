// Load times of large XML inputs at 1,000, 10,000 and 100,000 entries: a
// Registry of variables (LoadFromXML, reading the text included) and field
// definitions with that many choice items or table columns ("choices",
// "columns"), each read the ways the program reads one:
//   text     TDocField::LoadFromXML on the definition's text;
//   form     the form's document model reading a definition file that holds
//            the field (TFormDocModel::LoadFieldDefsFromXMLFile);
//   player   the player reading the instance's field catalogue from the
//            database (TVoPlayer::LoadTriggerFieldDefsFromXML);
// and, as a reference, through a tree (ParseXmlText, then LoadFromXNode:
// "choices-tree", "columns-tree"). Each time is the best of several runs;
// the growth from the size before follows (linear: about 10x); for the
// tree, the time of LoadFromXNode alone, the tree already built.
//
// Usage: bench_registry [runs [input [largest]]]   (default 3 runs of every
// input up to 100,000 entries; input: registry, choices, columns,
// choices-tree, columns-tree or all).
// Under callgrind, one run and a smaller largest size count instructions;
// --toggle-collect='TFormDocModel::LoadFieldDefsFromXMLFile*' (or
// 'TVoPlayer::LoadTriggerFieldDefsFromXML*') counts the caller's path alone.
#include <QCoreApplication>
#include <QDomDocument>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QString>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>

#include "documents/uDocField.h"
#include "documents/uFormDocModel.h"
#include "documents/uVarRegistry.h"
#include "platform/db/FbQuery.h"
#include "player/uPlayer.h"
#include "platform/Base64.h"
#include "platform/XmlValues.h"
#include "platform/db/MemTable.h"
#include "BenchSupport.h"

namespace {

// n variables, a number, a date or a text in turn.
QString registryXml(int n) {
  QString xml = QStringLiteral("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<Registry>");
  for (int i = 0; i < n; ++i) {
    QString type, text;
    switch (i % 3) {
      case 0:
        type = QStringLiteral("NUM");
        text = QStringLiteral("%1,5").arg(i);
        break;
      case 1:
        type = QStringLiteral("DT");
        text = QStringLiteral("%1/%2/2017")
                   .arg(i % 28 + 1, 2, 10, QLatin1Char('0'))
                   .arg(i % 12 + 1, 2, 10, QLatin1Char('0'));
        break;
      default:
        type = QStringLiteral("TXT");
        text = QStringLiteral("testo %1").arg(i);
    }
    xml += QStringLiteral("\n  <Field Name=\"VARIABILE_%1\" Type=\"%2\" Owner=\"%3\">%4</Field>")
               .arg(i)
               .arg(type)
               .arg(i % 7 + 1)
               .arg(EncodeString(text));
  }
  xml += QStringLiteral("\n</Registry>\n");
  return xml;
}

// A check list of n items (descriptions in Base64).
QString choicesXml(int n) {
  QString xml = QStringLiteral("<Field Type=\"CHKL\"><Name>SCELTA</Name><DataSource>");
  for (int i = 0; i < n; ++i)
    xml += QStringLiteral("<Item Value=\"K%1\">%2</Item>").arg(i).arg(EncodeString(QStringLiteral("Voce %1").arg(i)));
  xml += QStringLiteral("</DataSource></Field>");
  return xml;
}

// A table of n columns.
QString columnsXml(int n) {
  QString xml = QStringLiteral("<Field Type=\"TBL\"><Name>TABELLA</Name><DataSource><ColHeader>");
  for (int i = 0; i < n; ++i)
    xml += QStringLiteral(
               "<Field Type=\"NUM\" Required=\"N\"><Index>%1</Index><Name>COL%1</Name><Label>Colonna %1</Label>"
               "<Size>10</Size><Width>80</Width><Decimal>2</Decimal></Field>")
               .arg(i);
  xml += QStringLiteral("</ColHeader></DataSource></Field>");
  return xml;
}

// One load, timed by the loader itself (what it sets up first is not
// counted); a negative time is a failed load.
using Loader = std::function<double(const QString& xml, int expected)>;

double bestMs(int runs, const std::function<double()>& load) {
  double best = std::numeric_limits<double>::max();
  for (int r = 0; r < runs; ++r) {
    const double ms = load();
    if (ms < 0) {
      std::fprintf(stderr, "load failed\n");
      std::exit(1);
    }
    best = std::min(best, ms);
  }
  return best;
}

double msSince(const QElapsedTimer& t) { return t.nsecsElapsed() / 1e6; }

bool holds(const TDocField* f, int expected) {
  return f && f->DataSourceDefs() && f->DataSourceDefs()->recordCount() == expected;
}

// The best time of LoadFromXNode alone (the DOM already built) in the runs
// of the current size.
double gFieldOnlyMs = 0;

double loadFieldText(const QString& xml, int expected) {
  TDocField f(nullptr, QStringLiteral("DF"), QString(), QString());
  QElapsedTimer t;
  t.start();
  const bool ok = f.LoadFromXML(xml);
  const double ms = msSince(t);
  return ok && holds(&f, expected) ? ms : -1;
}

double loadField(const QString& xml, int expected) {
  QElapsedTimer t;
  t.start();
  QDomDocument d;
  if (!ParseXmlText(xml, d)) return -1;
  TDocField f(nullptr, QStringLiteral("DF"), QString(), QString());
  QElapsedTimer own;
  own.start();
  f.LoadFromXNode(d.documentElement());
  gFieldOnlyMs = std::min(gFieldOnlyMs, msSince(own));
  const double ms = msSince(t);
  return holds(&f, expected) ? ms : -1;
}

// The form's path: a definition file holding the field, read by the
// document model as a guided form opens it.
double loadFieldForm(const QString& xml, int expected) {
  static QTemporaryDir dir;
  static QString written;
  const QString name = dir.filePath(QStringLiteral("definizione.xml"));
  if (written != xml) {
    QFile f(name);
    const QByteArray bytes = (QStringLiteral("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<Doc><DocTitolo>Prova"
                                             "</DocTitolo><Fields>") +
                              xml + QStringLiteral("</Fields></Doc>\n"))
                                 .toLatin1();
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size()) return -1;
    written = xml;
  }
  TFormDocModel model;
  QElapsedTimer t;
  t.start();
  const bool ok = model.LoadFieldDefsFromXMLFile(name);
  const double ms = msSince(t);
  return ok && model.FieldDefsList().size() == 1 && holds(model.FieldDefsList()[0], expected) ? ms : -1;
}

// The player's path: the field's definition stored in the instance's field
// catalogue, read back by the player as it opens the instance.
double loadFieldPlayer(const QString& xml, int expected) {
  static std::unique_ptr<bench::BenchDatabase> base;
  static QString written;
  if (!base) {
    base = std::make_unique<bench::BenchDatabase>();
    if (!base->ok()) return -1;
    db::FbQuery q(base->dm().Database);
    q.setSql(QStringLiteral("INSERT INTO ISTANZE (ISTANZA_ID, PROC_VER_ID, STATO) VALUES (1, 1, 'B')"));
    q.execute();
  }
  Tdm& dm = base->dm();
  if (written != xml) {
    db::FbQuery q(dm.Database);
    q.setSql(QStringLiteral("DELETE FROM FIELDS_IST"));
    q.execute();
    q.setSql(QStringLiteral("INSERT INTO FIELDS_IST (FIELDS_IST_ID, ISTANZA_ID, FIELD_NAME, FIELD_TYPE, FIELD_PROPS, "
                            "FROM_DOC, FROM_TRIGGER) VALUES (1, 1, 'CAMPO', 'TBL', :PROPS, 'S', 'N')"));
    q.setText(QStringLiteral("PROPS"), xml);
    q.execute();
    dm.Transaction.CommitRetaining();
    written = xml;
  }
  dm.IBttProcInstance.close();
  dm.IBttProcInstance.open();
  TVoPlayer player(nullptr, &dm);
  QElapsedTimer t;
  t.start();
  player.LoadTriggerFieldDefsFromXML(QStringLiteral("catalogo"));
  const double ms = msSince(t);
  const TDocField* f = player.FindTriggerFieldDef(QStringLiteral("SCELTA"));
  if (!f) f = player.FindTriggerFieldDef(QStringLiteral("TABELLA"));
  return player.TriggerFieldDefCount() == 1 && holds(f, expected) ? ms : -1;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  bench::CountingBoxes boxes;
  struct Path {
    const char* name;
    Loader load;
  };
  struct Input {
    const char* name;
    std::function<QString(int)> make;
    std::vector<Path> paths;
  };
  const std::vector<Path> fieldPaths = {{"text", loadFieldText}, {"form", loadFieldForm}, {"player", loadFieldPlayer}};
  const Input inputs[] = {
      {"registry", registryXml,
       {{"", [](const QString& xml, int n) {
           auto table = bench::RegistryTable();
           TVarRegistry reg;
           reg.SetMemTable(table.get());
           QElapsedTimer t;
           t.start();
           const bool ok = reg.LoadFromXML(xml);
           const double ms = msSince(t);
           return ok && table->recordCount() == n ? ms : -1;
         }}}},
      {"choices", choicesXml, fieldPaths},
      {"columns", columnsXml, fieldPaths},
      {"choices-tree", choicesXml, {{"", loadField}}},
      {"columns-tree", columnsXml, {{"", loadField}}},
  };
  const QString only = argc > 2 && std::strcmp(argv[2], "all") != 0 ? QString::fromLocal8Bit(argv[2]) : QString();
  const int largest = argc > 3 ? std::atoi(argv[3]) : 100000;
  for (const Input& in : inputs) {
    if (!only.isEmpty() && only != QLatin1String(in.name)) continue;
    for (const Path& path : in.paths) {
      const QString label = *path.name ? QStringLiteral("%1 %2").arg(QLatin1String(in.name), QLatin1String(path.name))
                                       : QLatin1String(in.name);
      double before = 0;
      for (int n : {1000, 10000, 100000}) {
        if (n > largest) break;
        const QString xml = in.make(n);
        gFieldOnlyMs = std::numeric_limits<double>::max();
        const double ms = bestMs(runs, [&] { return path.load(xml, n); });
        QString line = QStringLiteral("%1 %2: %3 ms").arg(label, -15).arg(n, 7).arg(ms, 9, 'f', 1);
        if (before > 0) line += QStringLiteral("  (x%1)").arg(ms / before, 0, 'f', 1);
        if (gFieldOnlyMs < std::numeric_limits<double>::max())
          line += QStringLiteral("   LoadFromXNode alone %1 ms").arg(gFieldOnlyMs, 0, 'f', 1);
        std::printf("%s\n", qPrintable(line));
        std::fflush(stdout);
        before = ms;
      }
    }
  }
  return 0;
}
