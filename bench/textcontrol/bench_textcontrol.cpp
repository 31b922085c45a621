// Loads and saves a 5 MB RTF document built from a word processor's
// template, and fills the fields of templates the way the merge does,
// reporting the times. Run by hand.
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QTextDocument>
#include <QTemporaryDir>
#include <cstdio>
#include <ctime>

#include "platform/Cp1252.h"
#include "textcontrol/RtfViewModel.h"
#include "textcontrol/TextControl.h"

namespace {

// The text writer of the merge, applied to every field from the start of the
// document, at most 2001 visits. Returns the number of fields filled.
int FillAll(TTextControl& tc) {
  int filled = 0;
  for (int id = tc.FieldNext(0, 0); id && filled <= 2000; id = tc.FieldNext(0, 0), ++filled) {
    tc.SetFieldCurrent(id);
    tc.SetFormatSelection(true);
    tc.SetSelStart(tc.FieldStart() - 1);
    tc.SetSelLength(tc.FieldEnd() - tc.FieldStart() + 1);
    tc.SetForeColor(0);
    tc.SetSelLength(0);
    tc.SetFieldText(QStringLiteral("valore \u00e8"));
    tc.FieldDelete(false);
  }
  return filled;
}

struct Timing {
  qint64 wall;
  double cpu;
};

template <typename F>
Timing Measure(F&& f) {
  QElapsedTimer t;
  t.start();
  const std::clock_t c = std::clock();
  f();
  return Timing{t.elapsed(), double(std::clock() - c) * 1000.0 / CLOCKS_PER_SEC};
}

// Peak resident memory of the process so far, in MB.
double PeakMb() {
  QFile f(QStringLiteral("/proc/self/status"));
  if (!f.open(QIODevice::ReadOnly)) return 0;
  for (const QByteArray& line : f.readAll().split('\n'))
    if (line.startsWith("VmHWM:")) return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
  return 0;
}

// Loads a hostile document and builds its preview.
void Preview(const char* what, const QByteArray& rtf) {
  TTextControl tc;
  const Timing load = Measure([&] { tc.LoadFromMemory(Cp1252::toUnicode(rtf), 5, false); });
  const double afterLoad = PeakMb();
  QTextDocument doc;
  const Timing view = Measure([&] { rtf::BuildViewDocument(tc.Tokens(), doc); });
  std::printf("preview of %s (%.1f MB): load %lld ms, view %lld ms, %d characters shown, peak %.0f MB after load, "
              "%.0f MB after the view\n",
              what, rtf.size() / 1048576.0, load.wall, view.wall, doc.characterCount(), afterLoad, PeakMb());
}

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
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
  const Timing load = Measure([&] { tc.Load(path, 0, 5, false); });
  const Timing save = Measure([&] { tc.Save(out, 0, 5, false); });
  QFile o(out);
  o.open(QIODevice::ReadOnly);
  const bool same = o.readAll() == doc;
  int fields = 0;
  for (int id = tc.FieldNext(0, 0); id; id = tc.FieldNext(id, 0)) ++fields;
  std::printf("document %.2f MB, %d fields, %d characters\n", doc.size() / 1048576.0, fields, tc.TextLength());
  std::printf("load %lld ms (%.0f ms processor), save %lld ms (%.0f ms processor), round trip %s\n", load.wall,
              load.cpu, save.wall, save.cpu, same ? "identical" : "DIFFERENT");

  // Filling every field of the template, as the merge does.
  const int runs = 20;
  const Timing tplFill = Measure([&] {
    for (int r = 0; r < runs; ++r) {
      tc.LoadFromMemory(Cp1252::toUnicode(tpl), 5, false);
      FillAll(tc);
      tc.SaveToBytes(5);
    }
  });
  std::printf("template filled and saved: %.2f ms each\n", double(tplFill.wall) / runs);

  // Templates with many fields, one per paragraph, as a word processor
  // writes them (characters outside ASCII as "\uN\'hh").
  for (int count : {200, 2000}) {
    QByteArray many = head;
    for (int i = 0; i < count; ++i)
      many += "\\pard\\plain \\s0\\f3\\fs24 Citt\\u224\\'e0 {\\field{\\*\\fldinst MERGEFIELD F" +
              QByteArray::number(i) + " }{\\fldrslt {\\cf2\\b <F>}}} fine.\\par\n";
    many += "}";
    tc.LoadFromMemory(Cp1252::toUnicode(many), 5, false);
    int filled = 0;
    const Timing t = Measure([&] { filled = FillAll(tc); });
    std::printf("%d fields (%.0f KB): %d filled in %lld ms (%.0f ms processor)\n", count, many.size() / 1024.0,
                filled, t.wall, t.cpu);
  }

  // 2001 fields spread over a 5 MB document: plain paragraphs between them.
  {
    QByteArray big = head;
    const QByteArray filler =
        "\\pard\\plain \\s0\\f3\\fs24 Il sottoscritto dichiara di essere a conoscenza delle sanzioni "
        "previste per le dichiarazioni mendaci e la falsit\\u224\\'e0 negli atti.\\par\n";
    const qsizetype perField = (5 * 1024 * 1024 - head.size()) / 2001;
    for (int i = 0; i < 2001; ++i) {
      const qsizetype stop = big.size() + perField;
      big += "\\pard\\plain \\s0\\f3\\fs24 Campo {\\field{\\*\\fldinst MERGEFIELD F" + QByteArray::number(i) +
             " }{\\fldrslt {\\cf2\\b <F>}}} fine.\\par\n";
      while (big.size() < stop) big += filler;
    }
    big += "}";
    tc.LoadFromMemory(Cp1252::toUnicode(big), 5, false);
    int filled = 0;
    const Timing t = Measure([&] { filled = FillAll(tc); });
    std::printf("5 MB document (%.2f MB), %d fields filled in %lld ms (%.0f ms processor)\n",
                big.size() / 1048576.0, filled, t.wall, t.cpu);
  }

  // Hostile documents for the preview (the order matters for the peaks).
  {
    QByteArray meta = "{\\rtf1\\pard ";
    for (int i = 0; i < 20; ++i)
      meta += "{\\pict\\wmetafile8\\picw200000\\pich200000\\picwgoal200000\\pichgoal200000 0100090000}";
    meta += "\\par}";
    Preview("20 metafiles declared 200000 twips wide", meta);
    QByteArray braces = "{\\rtf1\\pard a" + QByteArray("{}").repeated(25 * 1000 * 1000) + "\\par}";
    Preview("25 million empty groups", braces);
    braces.clear();
    QByteArray hex = "{\\rtf1\\ansi\\pard " + QByteArray("\\'e8").repeated(50 * 1024 * 1024 / 4) + "\\par}";
    Preview("50 MB of \\'e8", hex);
  }
  return same ? 0 : 1;
}
