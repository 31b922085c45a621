// Loads and saves a 5 MB RTF document built from a word processor's
// template, and fills the fields of a template, reporting the times.
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <cstdio>
#include <ctime>

#include "platform/Cp1252.h"
#include "textcontrol/TextControl.h"

int main() {
  QFile f(QStringLiteral(QORP_TEST_DATA "/textcontrol/lo_template.rtf"));
  if (!f.open(QIODevice::ReadOnly)) return 1;
  const QByteArray tpl = f.readAll();
  // The template's body repeated until the document passes 5 MB.
  const qsizetype bodyAt = tpl.indexOf("\\pgndec\\pard");
  const qsizetype end = tpl.lastIndexOf('}');
  const QByteArray head = tpl.left(bodyAt), body = tpl.mid(bodyAt, end - bodyAt);
  QByteArray doc = head;
  while (doc.size() < 5 * 1024 * 1024) doc += body;
  doc += "}\n";

  QTemporaryDir dir;
  const QString path = dir.filePath("big.rtf"), out = dir.filePath("out.rtf");
  {
    QFile w(path);
    if (!w.open(QIODevice::WriteOnly)) return 1;
    w.write(doc);
  }
  TTextControl tc;
  QElapsedTimer t;
  t.start();
  std::clock_t c = std::clock();
  tc.Load(path, 0, 5, false);
  const qint64 load = t.elapsed();
  const double loadCpu = double(std::clock() - c) * 1000.0 / CLOCKS_PER_SEC;
  t.restart();
  c = std::clock();
  tc.Save(out, 0, 5, false);
  const qint64 save = t.elapsed();
  const double saveCpu = double(std::clock() - c) * 1000.0 / CLOCKS_PER_SEC;
  QFile o(out);
  o.open(QIODevice::ReadOnly);
  const bool same = o.readAll() == doc;
  int fields = 0;
  for (int id = tc.FieldNext(0, 0); id; id = tc.FieldNext(id, 0)) ++fields;
  std::printf("document %.2f MB, %d fields, %d characters\n", doc.size() / 1048576.0, fields, tc.TextLength());
  std::printf("load %lld ms (%.0f ms processor), save %lld ms (%.0f ms processor), round trip %s\n", load, loadCpu,
              save, saveCpu, same ? "identical" : "DIFFERENT");

  // Filling every field of the template, as the merge does.
  t.restart();
  const int runs = 20;
  for (int r = 0; r < runs; ++r) {
    tc.LoadFromMemory(Cp1252::toUnicode(tpl), 5, false);
    for (int id = tc.FieldNext(0, 0), n = 0; id && n < 2000; id = tc.FieldNext(0, 0), ++n) {
      tc.SetFieldCurrent(id);
      tc.SetFormatSelection(true);
      tc.SetSelStart(tc.FieldStart() - 1);
      tc.SetSelLength(tc.FieldEnd() - tc.FieldStart() + 1);
      tc.SetForeColor(0);
      tc.SetSelLength(0);
      tc.SetFieldText(QStringLiteral("valore"));
      tc.FieldDelete(false);
    }
    tc.SaveToBytes(5);
  }
  std::printf("template filled and saved: %.2f ms each\n", double(t.elapsed()) / runs);

  // A template with 2000 fields, the most that one merge visits.
  QByteArray many = head;
  for (int i = 0; i < 2000; ++i)
    many += "\\pard\\plain \\s0\\f3\\fs24 Campo {\\field{\\*\\fldinst MERGEFIELD F" + QByteArray::number(i) +
            " }{\\fldrslt {\\cf2\\b <F>}}} fine.\\par\n";
  many += "}";
  tc.LoadFromMemory(Cp1252::toUnicode(many), 5, false);
  t.restart();
  const std::clock_t cpu0 = std::clock();
  int filled = 0;
  for (int id = tc.FieldNext(0, 0); id && filled < 2000; id = tc.FieldNext(0, 0), ++filled) {
    tc.SetFieldCurrent(id);
    tc.SetFormatSelection(true);
    tc.SetSelStart(tc.FieldStart() - 1);
    tc.SetSelLength(tc.FieldEnd() - tc.FieldStart() + 1);
    tc.SetForeColor(0);
    tc.SetSelLength(0);
    tc.SetFieldText(QStringLiteral("valore"));
    tc.FieldDelete(false);
  }
  std::printf("2000 fields (%.0f KB) filled in %lld ms (%.0f ms of processor time)\n", many.size() / 1024.0,
              t.elapsed(), double(std::clock() - cpu0) * 1000.0 / CLOCKS_PER_SEC);
  return same ? 0 : 1;
}
