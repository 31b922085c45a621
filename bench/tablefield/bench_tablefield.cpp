// Table field rows: loading a stored value (which works out every row),
// recalculating every row and writing the value back, for a realistic
// table (a calculated column per row) and a hostile one (a calculated
// column that sums a column over the whole table on every row).
//
//   bench_tablefield [rows...]     default: 1000 10000
//
// Figures are processor time in milliseconds.
#include <QCoreApplication>
#include <QString>
#include <ctime>
#include <cstdio>
#include <functional>

#include "documents/uTableData.h"

namespace {

TTableColumn column(const char* name, const char* type, int decimals, const char* footer, const char* calc) {
  TTableColumn c;
  c.Name = QString::fromLatin1(name);
  c.Label = c.Name;
  c.Type = QString::fromLatin1(type);
  c.Decimal = decimals;
  c.Size = 40;
  c.FooterFunc = QString::fromLatin1(footer);
  if (*calc) {
    c.Calculate = QStringLiteral("S");
    c.CalcFunc = QString::fromLatin1(calc);
  }
  return c;
}

QString markup(int rows) {
  QString s = QStringLiteral("<FieldValue FieldType=\"TBL\" FieldName=\"SPESE\">");
  for (int i = 0; i < rows; ++i)
    s += QStringLiteral("<ROWDATA><COL ColFieldName=\"QTA\" ColFieldType=\"NUM\">%1</COL>"
                        "<COL ColFieldName=\"PREZZO\" ColFieldType=\"NUM\">1.%2,50</COL>"
                        "<COL ColFieldName=\"DESCR\" ColFieldType=\"TXT\">Voce di spesa %1</COL></ROWDATA>")
             .arg(i % 17 + 1)
             .arg(i % 900 + 100);
  return s + QStringLiteral("</FieldValue>");
}

// Processor time of the work, in milliseconds: the figure does not depend
// on what else the machine is doing.
double cpuNow() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return double(ts.tv_sec) * 1000.0 + double(ts.tv_nsec) / 1e6;
}

double ms(const std::function<void()>& f) {
  const double t0 = cpuNow();
  f();
  return cpuNow() - t0;
}

void run(const char* title, const QList<TTableColumn>& cols, int rows) {
  const QString value = markup(rows);
  TTableData t(cols);
  QString out;
  const double load = ms([&] { t.LoadTableDataset(value); });
  const double recalc = ms([&] { t.RecalcAll(); });
  const double save = ms([&] { out = t.ValueMarkup(QStringLiteral("SPESE")); });
  std::printf("%-28s %6d rows  load %8.1f ms  recalc %8.1f ms  save %8.1f ms  total %8.1f ms  (%lld bytes)\n", title,
              rows, load, recalc, save, load + recalc + save, static_cast<long long>(out.size()));
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QList<int> sizes;
  for (int i = 1; i < argc; ++i) sizes.append(QString::fromLocal8Bit(argv[i]).toInt());
  if (sizes.isEmpty()) sizes = {1000, 10000};
  const QList<TTableColumn> realistic = {column("QTA", "NUM", 0, "SUM", ""), column("PREZZO", "NUM", 2, "SUM", ""),
                                         column("DESCR", "TXT", 0, "", ""),
                                         column("TOTALE", "NUM", 2, "SUM", "QTA * PREZZO")};
  QList<TTableColumn> hostile = realistic;
  hostile.append(column("QUOTA", "NUM", 2, "", "QTA * 100 / TBLCOLSUM('SPESE', 'QTA')"));
  for (int n : sizes) {
    run("calculated column", realistic, n);
    run("plus a column sum per row", hostile, n);
  }
  return 0;
}
