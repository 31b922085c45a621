// Times the template engine, compiling and running, on these documents:
//   big    a template of about 1 MB with 5,000 fields, each naming one of
//          5,000 variables created for the run;
//   letter a five-page letter with 200 fields, IF/ELSIF/ELSE chains and a
//          SCAN over a dataset of 20 rows;
//   table  a table of 1,000 rows with one IF/ELSE per row and a single
//          paragraph mark at the end;
//   passes a loop inside a loop that never ends, stopped by the budget of
//          1,000,000 loop passes;
//   output a loop that never ends writing 1 KB per pass, stopped by the
//          256 MB bound on the output.
// "--only NAME" runs one case; "--quick" times a single run of each;
// "--scale N" makes N times as many runs (for a profiler). With
// "--jinja DIR" it also writes, for big and letter, the same document as a
// Jinja2 template (NAME.j2) and its values (NAME.json), which
// compare_jinja2.py renders for the comparison.
//
// Output: one line per case, "NAME <ms per run> <template bytes> <output bytes>".
#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

#include "MemDataSet.h"
#include "rtfengine/rprtf.h"

namespace {

struct Case {
  QString name;
  QByteArray rtf;
  QByteArray jinja;          // empty: no comparison
  QJsonObject values;        // the Jinja2 context
  // The report variables, already of their kind: the run only creates them.
  struct Var {
    QString name;
    QString text;                 // a text variable
    double number = 0;
    bool isNumber = false, isBoolean = false, flag = false;
  };
  std::vector<Var> vars;
  void Text(const QString& n, const QString& t) { vars.push_back({n, t, 0, false, false, false}); }
  void Number(const QString& n, double x) { vars.push_back({n, QString(), x, true, false, false}); }
  void Boolean(const QString& n, bool b) { vars.push_back({n, QString(), 0, false, true, b}); }
  std::vector<MemRow> rows;
};

QByteArray Filler(int size, int seed) {
  static const char* words[] = {"procedimento", "amministrativo", "dell'Ente", "con", "richiesta",
                                "del", "cittadino", "{\\i in corso}", "secondo", "le", "norme", "vigenti"};
  QByteArray f;
  // Unsigned, so that the sequence wraps the same way in every build.
  unsigned i = unsigned(seed);
  while (f.size() < size) {
    f += words[i % 12];
    f += ' ';
    i = i * 7 + 3;
  }
  return f;
}

// The Jinja2 text of a run of plain RTF: the braces and backslashes are
// plain text to Jinja2, so it is written as it is.
Case BigCase() {
  Case c;
  c.name = QStringLiteral("big");
  c.rtf = "{\\rtf1\\ansi{\\fonttbl{\\f0\\fswiss\\fcharset0 Arial;}}\\f0\r\n";
  c.jinja = c.rtf;
  for (int n = 0; n < 5000; ++n) {
    const QByteArray name = "CAMPO" + QByteArray::number(n);
    const QByteArray f = Filler(200, n);
    c.rtf += f + "\\\\" + name + "\\\\\\par\r\n";
    c.jinja += f + "{{ " + name + " }}\\par\r\n";
    const QString value = QStringLiteral("valore %1").arg(n);
    c.Text(QString::fromLatin1(name), value);
    c.values.insert(QString::fromLatin1(name), value);
  }
  c.rtf += "}";
  c.jinja += "}";
  return c;
}

Case LetterCase() {
  Case c;
  c.name = QStringLiteral("letter");
  c.rtf = "{\\rtf1\\ansi{\\fonttbl{\\f0\\froman\\fcharset0 Times New Roman;}}\\f0\\fs24\r\n";
  c.jinja = c.rtf;
  // Five pages of about 3 KB, each with 36 fields and two condition chains.
  int field = 0;
  for (int page = 0; page < 5; ++page) {
    for (int par = 0; par < 12; ++par) {
      for (int k = 0; k < 3; ++k, ++field) {
        const QByteArray name = "F" + QByteArray::number(field);
        const QByteArray f = Filler(70, field);
        c.rtf += f + "\\\\" + name + "\\\\ ";
        c.jinja += f + "{{ " + name + " }} ";
      }
      c.rtf += "\\par\r\n";
      c.jinja += "\\par\r\n";
    }
    // Each chain tests a variable of its own, as a real letter does: no
    // condition is compiled twice.
    for (int chain = 0; chain < 2; ++chain) {
      const QByteArray t = "TIPO" + QByteArray::number(page * 2 + chain);
      c.rtf += "\\\\IF(" + t + "=1)\\\\Primo caso.\\\\ELSIF(" + t + "=2)\\\\Secondo caso.\\\\ELSE\\\\Altro caso.\\\\ENDIF\\\\\\par\r\n";
      c.jinja += "{% if " + t + " == 1 %}Primo caso.{% elif " + t + " == 2 %}Secondo caso.{% else %}Altro caso.{% endif %}\\par\r\n";
    }
    c.rtf += "\\page\r\n";
    c.jinja += "\\page\r\n";
  }
  // The rows: 20 of a name and an amount, and the total.
  c.rtf += "\\\\SCAN(R)\\\\\\par\r\n\\trowd\\cellx4000\\cellx6000\\intbl \\\\R.NOME\\\\\\cell \\\\R.PREZZO\\\\\\cell\\row\r\n"
           "\\\\ENDSCAN\\\\\\par\r\n\\pard Fine.\\par }";
  c.jinja += "{% for r in R %}\\trowd\\cellx4000\\cellx6000\\intbl {{ r.NOME }}\\cell {{ r.PREZZO }}\\cell\\row\r\n"
             "{% endfor %}\\pard Fine.\\par }";
  for (int n = 0; n < field; ++n) {
    const QString name = QStringLiteral("F%1").arg(n);
    c.Text(name, QStringLiteral("testo %1").arg(n));
    c.values.insert(name, QStringLiteral("testo %1").arg(n));
  }
  for (int k = 0; k < 10; ++k) {
    const QString name = QStringLiteral("TIPO%1").arg(k);
    c.Number(name, k % 2 ? 3 : 2);
    c.values.insert(name, k % 2 ? 3 : 2);
  }
  QJsonArray rows;
  for (int i = 0; i < 20; ++i) {
    c.rows.push_back({QStringLiteral("Voce %1").arg(i), 10.0 + i});
    rows.append(QJsonObject{{QStringLiteral("NOME"), QStringLiteral("Voce %1").arg(i)},
                            {QStringLiteral("PREZZO"), 10 + i}});
  }
  c.values.insert(QStringLiteral("R"), rows);
  return c;
}

Case TableCase() {
  Case c;
  c.name = QStringLiteral("table");
  c.rtf = "{\\rtf1\\ansi\r\n";
  for (int i = 0; i < 1000; ++i)
    c.rtf += "\\trowd\\cellx3000\\cellx6000\\intbl Riga " + QByteArray::number(i) +
             "\\cell \\\\IF(B)\\\\presente\\\\ELSE\\\\assente\\\\ENDIF\\\\\\cell\\row\r\n";
  c.rtf += "\\pard\\par}";
  c.Boolean(QStringLiteral("B"), true);
  return c;
}

// Hostile templates under the default bounds: a loop inside a loop that
// never ends, stopped by the run's budget of loop passes, and a loop that
// never ends writing 1 KB per pass, stopped by the bound on the output.
Case PassesCase() {
  Case c;
  c.name = QStringLiteral("passes");
  c.rtf = "{\\rtf1 \\\\SCAN(),while(B)\\\\x\\\\SCAN(),while(B)\\\\y\\\\ENDSCAN\\\\\\\\ENDSCAN\\\\}";
  c.Boolean(QStringLiteral("B"), true);
  return c;
}

Case OutputCase() {
  Case c;
  c.name = QStringLiteral("output");
  c.rtf = "{\\rtf1 \\\\SCAN(),while(B)\\\\" + QByteArray(1024, 'a') + "\\\\ENDSCAN\\\\}";
  c.Boolean(QStringLiteral("B"), true);
  return c;
}

// One run, as the merge form makes it with the engine it owns: variables
// cleared and created, template compiled and run into a new buffer.
qint64 RunOnce(TRpRTF& engine, const Case& c, QBuffer& out) {
  engine.SetOutFile(QString());
  engine.ClearVars();
  for (const auto& v : c.vars) {
    if (v.isNumber) engine.CreateVar(v.name, v.number);
    else if (v.isBoolean) engine.CreateVar(v.name, v.flag);
    else engine.CreateVar(v.name, v.text);
  }
  MemDataSet ds(c.rows, QStringLiteral("R"));
  engine.SetTemplateBuffer(c.rtf);
  out.buffer().clear();
  out.seek(0);
  try {
    engine.ExecuteStream({&ds}, &out);
  } catch (const std::exception& e) {
    // The hostile cases end with an error, which a quick run shows.
    static QByteArray last;
    if (last != e.what()) std::fprintf(stderr, "%s: %s\n", qPrintable(c.name), e.what());
    last = e.what();
    return -1;
  }
  return out.size();
}

}  // namespace

int main(int argc, char** argv) {
  QString jinjaDir, only;
  bool quick = false;
  int scale = 1;
  for (int i = 1; i < argc; ++i)
    if (QByteArray(argv[i]) == "--quick") quick = true;
  for (int i = 1; i + 1 < argc; ++i) {
    if (QByteArray(argv[i]) == "--jinja") jinjaDir = QString::fromLocal8Bit(argv[i + 1]);
    if (QByteArray(argv[i]) == "--only") only = QString::fromLocal8Bit(argv[i + 1]);
    if (QByteArray(argv[i]) == "--scale") scale = std::max(1, QByteArray(argv[i + 1]).toInt());
  }
  const std::vector<std::pair<QString, std::function<Case()>>> makers = {
      {QStringLiteral("big"), BigCase}, {QStringLiteral("letter"), LetterCase}, {QStringLiteral("table"), TableCase},
      {QStringLiteral("passes"), PassesCase}, {QStringLiteral("output"), OutputCase}};
  for (const auto& maker : makers) {
    if (!only.isEmpty() && maker.first != only) continue;
    const Case c = maker.second();
    if (!jinjaDir.isEmpty() && !c.jinja.isEmpty()) {
      QDir().mkpath(jinjaDir);
      QFile t(jinjaDir + u'/' + c.name + QStringLiteral(".j2"));
      if (t.open(QIODevice::WriteOnly)) t.write(c.jinja);
      QFile v(jinjaDir + u'/' + c.name + QStringLiteral(".json"));
      if (v.open(QIODevice::WriteOnly)) v.write(QJsonDocument(c.values).toJson());
      QFile r(jinjaDir + u'/' + c.name + QStringLiteral(".rtf.out"));
      QBuffer out;
      out.open(QIODevice::ReadWrite);
      TRpRTF engine;
      RunOnce(engine, c, out);
      if (r.open(QIODevice::WriteOnly)) r.write(out.data());
    }
    QBuffer out;
    out.open(QIODevice::ReadWrite);
    qint64 size = 0;
    // The hostile cases take up to a second each: fewer runs, each on a new
    // engine, which has no room left from an earlier run. The others warm up,
    // then take the best of several rounds.
    const bool slow = c.jinja.isEmpty() && c.name != QLatin1String("table");
    auto engine = std::make_unique<TRpRTF>();
    if (!slow)
      for (int i = 0; i < (quick ? 1 : 3); ++i) size = RunOnce(*engine, c, out);
    double best = 1e30;
    for (int round = 0; round < (quick ? 1 : slow ? 3 : 5); ++round) {
      const int runs = (quick || slow ? 1 : c.rtf.size() > 100000 ? 5 : 50) * scale;
      QElapsedTimer t;
      t.start();
      for (int i = 0; i < runs; ++i) {
        if (slow) engine = std::make_unique<TRpRTF>();
        size = RunOnce(*engine, c, out);
      }
      best = std::min(best, t.nsecsElapsed() / 1e6 / runs);
    }
    std::printf("%s %.3f %lld %lld\n", qPrintable(c.name), best, (long long)c.rtf.size(), (long long)size);
  }
  return 0;
}
