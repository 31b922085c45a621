// Load times of large XML inputs at 1,000, 10,000 and 100,000 entries: a
// Registry of variables (LoadFromXML, reading the text included) and field
// definitions with that many choice items or table columns, read from
// their text in one streaming pass (LoadFromXML: "choices", "columns") or
// through a tree (ParseXmlText, then LoadFromXNode: "choices-tree",
// "columns-tree"). Each time is the best of several runs; the growth from
// the size before follows (linear: about 10x); for the tree, the time of
// LoadFromXNode alone, the tree already built.
//
// Usage: bench_registry [runs [input [largest]]]   (default 3 runs of every
// input up to 100,000 entries; input: registry, choices, columns,
// choices-tree, columns-tree or all).
// Under callgrind, one run and a smaller largest size count instructions.
#include <QCoreApplication>
#include <QDomDocument>
#include <QElapsedTimer>
#include <QString>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>

#include "documents/uDocField.h"
#include "documents/uVarRegistry.h"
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

double bestMs(int runs, const std::function<bool()>& load) {
  double best = std::numeric_limits<double>::max();
  for (int r = 0; r < runs; ++r) {
    QElapsedTimer t;
    t.start();
    if (!load()) {
      std::fprintf(stderr, "load failed\n");
      std::exit(1);
    }
    best = std::min(best, t.nsecsElapsed() / 1e6);
  }
  return best;
}

// The best time of LoadFromXNode alone (the DOM already built) in the runs
// of the current size.
double gFieldOnlyMs = 0;

bool loadFieldText(const QString& xml, int expected) {
  TDocField f(nullptr, QStringLiteral("DF"), QString(), QString());
  return f.LoadFromXML(xml) && f.DataSourceDefs() && f.DataSourceDefs()->recordCount() == expected;
}

bool loadField(const QString& xml, int expected) {
  QDomDocument d;
  if (!ParseXmlText(xml, d)) return false;
  TDocField f(nullptr, QStringLiteral("DF"), QString(), QString());
  QElapsedTimer t;
  t.start();
  f.LoadFromXNode(d.documentElement());
  gFieldOnlyMs = std::min(gFieldOnlyMs, t.nsecsElapsed() / 1e6);
  return f.DataSourceDefs() && f.DataSourceDefs()->recordCount() == expected;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  struct Input {
    const char* name;
    std::function<QString(int)> make;
    std::function<bool(const QString&, int)> load;
  };
  const Input inputs[] = {
      {"registry", registryXml,
       [](const QString& xml, int n) {
         auto table = bench::RegistryTable();
         TVarRegistry reg;
         reg.SetMemTable(table.get());
         return reg.LoadFromXML(xml) && table->recordCount() == n;
       }},
      {"choices", choicesXml, loadFieldText},
      {"columns", columnsXml, loadFieldText},
      {"choices-tree", choicesXml, loadField},
      {"columns-tree", columnsXml, loadField},
  };
  const QString only = argc > 2 && std::strcmp(argv[2], "all") != 0 ? QString::fromLocal8Bit(argv[2]) : QString();
  const int largest = argc > 3 ? std::atoi(argv[3]) : 100000;
  for (const Input& in : inputs) {
    if (!only.isEmpty() && only != QLatin1String(in.name)) continue;
    double before = 0;
    for (int n : {1000, 10000, 100000}) {
      if (n > largest) break;
      const QString xml = in.make(n);
      gFieldOnlyMs = std::numeric_limits<double>::max();
      const double ms = bestMs(runs, [&] { return in.load(xml, n); });
      QString line = QStringLiteral("%1 %2: %3 ms").arg(QLatin1String(in.name), -12).arg(n, 7).arg(ms, 9, 'f', 1);
      if (before > 0) line += QStringLiteral("  (x%1)").arg(ms / before, 0, 'f', 1);
      if (gFieldOnlyMs < std::numeric_limits<double>::max())
        line += QStringLiteral("   LoadFromXNode alone %1 ms").arg(gFieldOnlyMs, 0, 'f', 1);
      std::printf("%s\n", qPrintable(line));
      before = ms;
    }
  }
  return 0;
}
