// The instance archive of the main window over many instances with long
// subjects: the time and the database statements to show it, to scroll
// through it a page at a time and to move its current row. Every instance
// also holds a registry and trigger fields, as walked instances do. Run by
// hand (on the offscreen display unless QT_QPA_PLATFORM names another):
//   bench_archive [instances=5000] [subject characters=300] [rounds=5]
// Prints the first showing (the archive's tables opened and the grid laid
// out and painted), the median of the showings after a refresh, of the
// scrolls through every row and of one move of the current row.
#include <QApplication>
#include <QElapsedTimer>
#include <QScrollBar>
#include <QTableView>
#include <algorithm>
#include <cstdio>
#include <vector>

#include "BenchSupport.h"
#include "app/Main.h"
#include "platform/db/DataSetModel.h"
#include "platform/db/FbQuery.h"
#include "store/Global.h"

namespace {

QString Subject(int i, int chars) {
  QString s = QStringLiteral("Pratica %1:").arg(i);
  while (s.size() < chars) s += QStringLiteral(" richiesta di contributo");
  s.truncate(chars);
  return s;
}

// A registry of some kilobytes and the trigger fields of a package.
QString Registry(int i) {
  QString xml = QStringLiteral("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<Registry>\n");
  for (int f = 1; f <= 40; ++f)
    xml += QStringLiteral("  <Field Name=\"F%1\" Type=\"TXT\" Owner=\"%2\">dmFsb3JlIGRpIHByb3Zh</Field>\n")
               .arg(f)
               .arg(i);
  return xml + QStringLiteral("</Registry>\n");
}

QString TriggerFields() {
  QString xml = QStringLiteral("<TRIGGER_FIELDS>");
  for (int f = 1; f <= 12; ++f) xml += QStringLiteral("<FIELD NAME=\"CAMPO_%1\"/>").arg(f);
  return xml + QStringLiteral("</TRIGGER_FIELDS>");
}

void Fill(db::FbDatabase& database, int instances, int chars) {
  db::FbQuery q(database);
  q.setSql(QStringLiteral("INSERT INTO PROC (PROC_ID, SYNC, W_PROC_ID, W_CODICE, W_TITOLO) "
                          "VALUES (1, 'S', 7, 'PRC01', 'Contributi')"));
  q.execute();
  q.close();
  q.setSql(QStringLiteral("INSERT INTO PROC_VER (PROC_VER_ID, PROC_ID, W_PROC_VER_ID, W_VER) "
                          "VALUES (1, 1, 70, '1.0')"));
  q.execute();
  q.close();
  q.setSql(QStringLiteral("INSERT INTO ISTANZE (ISTANZA_ID, PROC_ID, PROC_VER_ID, DATA_CREAZIONE, "
                          "DATA_UMODIFICA, OGGETTO, ITER_ID, STATO, W_TRANSACTION_NUM, VR_DATA, W_TRIGGER_FIELDS, "
                          "W_USER_NAME) VALUES (:id, 1, 1, CURRENT_TIMESTAMP, "
                          "DATEADD(:id SECOND TO TIMESTAMP '2024-01-01 08:00:00'), :ogg, 0, 'B', 'T-0001', :vr, :tf, "
                          "'mario')"));
  const QString triggers = TriggerFields();
  for (int i = 1; i <= instances; ++i) {
    q.setInt(QStringLiteral("id"), i);
    q.setText(QStringLiteral("ogg"), Subject(i, chars));
    q.setText(QStringLiteral("vr"), Registry(i));
    q.setText(QStringLiteral("tf"), triggers);
    q.execute();
    q.close();
  }
  database.commitRetaining();
}

void CloseTables(Tdm& dm) {
  dm.IBttInstanceIter.close();
  dm.IBttProcInstance.close();
  dm.IBttProc.close();
  dm.IBqrNodeLookups.close();
  dm.IBqrLookupProcVer.close();
}

// Lets the grid lay itself out and paints what it shows.
void Settle(QTableView* grid) {
  for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
  grid->viewport()->grab();
}

struct Figure {
  qint64 ns = 0;
  quint64 statements = 0;
};

// Times an action and counts the statements it runs (the database's work
// serial moves once for each; no transaction ends meanwhile).
template <typename F>
Figure Measure(F&& action) {
  const quint64 before = db::FbDatabase::workSerial();
  QElapsedTimer t;
  t.start();
  action();
  return {t.nsecsElapsed(), db::FbDatabase::workSerial() - before};
}

Figure Median(std::vector<Figure> v) {
  std::sort(v.begin(), v.end(), [](const Figure& a, const Figure& b) { return a.ns < b.ns; });
  return v[v.size() / 2];
}

void Print(const char* what, const Figure& f) {
  std::printf("%-34s %10.1f ms %8llu statements\n", what, double(f.ns) / 1e6,
              static_cast<unsigned long long>(f.statements));
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  // The n-th argument, at least 'least', or its default.
  const auto arg = [&](int n, int least, int byDefault) { return argc > n ? std::max(least, atoi(argv[n])) : byDefault; };
  const int instances = arg(1, 10, 5000), chars = arg(2, 1, 300), rounds = arg(3, 1, 5);
  bench::CountingBoxes boxes;
  bench::BenchDatabase env;
  if (!env.ok()) return 1;
  Tdm& dm = env.dm();
  CloseTables(dm);
  QElapsedTimer fill;
  fill.start();
  Fill(dm.Database, instances, chars);
  std::printf("%d instances with subjects of %d characters written in %.1f s\n", instances, chars,
              double(fill.elapsed()) / 1000.0);

  TfrmMain window;
  StartNow = false;  // no login: the archive is shown as a login leaves it
  window.resize(1280, 720);
  QTableView* grid = window.dgIst;
  const Figure first = Measure([&] {
    dm.OpenTables();
    window.SetWorkSpace(1);
    window.show();
    Settle(grid);
  });
  if (window.dgIstModel->rowCount() != instances) {
    std::fprintf(stderr, "the archive shows %d rows\n", window.dgIstModel->rowCount());
    return 1;
  }
  std::vector<Figure> shows, scrolls, moves;
  QScrollBar* bar = grid->verticalScrollBar();
  for (int r = 0; r < rounds; ++r) {
    shows.push_back(Measure([&] {
      dm.IBttProcInstance.refresh();
      Settle(grid);
    }));
    scrolls.push_back(Measure([&] {
      for (int v = bar->minimum();; v += bar->pageStep()) {
        bar->setValue(v);
        Settle(grid);
        if (v >= bar->maximum()) break;
      }
    }));
    bar->setValue(0);
    Settle(grid);
    for (int row = 1; row <= 20; ++row)
      moves.push_back(Measure([&] {
        grid->selectRow(row);
        Settle(grid);
      }));
    grid->selectRow(0);
    Settle(grid);
  }
  Print("first showing (tables opened)", first);
  Print("showing after a refresh", Median(shows));
  Print("scrolling through every row", Median(scrolls));
  Print("one move of the current row", Median(moves));
  std::printf("(medians of %d rounds, %d moves each; %d pages)\n", rounds, 20,
              bar->pageStep() > 0 ? bar->maximum() / bar->pageStep() + 1 : 0);
  std::printf("message boxes: %d\n", boxes.count);
  window.hide();
  CloseTables(dm);
  return boxes.count == 0 ? 0 : 1;
}
