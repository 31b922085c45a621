// How the preview and the insertion of a document grow with their input:
// the preview of long tables and of a row with very many cells (the document
// loaded as the preview form loads it, then its view built), and the
// insertion at the caret of a document whose font table is large, as the
// merge inserts a built table. Reports processor time. Run by hand:
//   bench_textcontrol_scale            every size
//   bench_textcontrol_scale rows 10000 one table of 10000 two-cell rows
//   bench_textcontrol_scale cells 50000 / fonts 20000 / fill 100000
//   bench_textcontrol_scale cells 100000 bare   the preview widget left out
#include <QApplication>
#include <QTextDocument>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "platform/Cp1252.h"
#include "textcontrol/RtfViewModel.h"
#include "textcontrol/TextControl.h"
#include "textcontrol/ui/TextWidgets.h"

namespace {

bool gWidget = true;  // the preview also measured in the widget that lays it out

const QByteArray kHead = "{\\rtf1\\ansi\\ansicpg1252\\deff0{\\fonttbl{\\f0\\fswiss\\fcharset0 Arial;}}"
                         "{\\colortbl;\\red0\\green0\\blue0;}\\paperw11906\\paperh16838\\pard\\plain \\f0\\fs24 ";

double CpuMs(std::clock_t since) { return double(std::clock() - since) * 1000.0 / CLOCKS_PER_SEC; }

// A table of `rows` rows of two cells, as a word processor writes it.
QByteArray TableRows(int rows) {
  QByteArray rtf = kHead + "Tabella\\par\n";
  rtf.reserve(rtf.size() + qsizetype(rows) * 80);
  for (int r = 0; r < rows; ++r)
    rtf += "\\trowd\\cellx3000\\cellx6000\\pard\\intbl riga " + QByteArray::number(r) + "\\cell valore " +
           QByteArray::number(r) + "\\cell\\row\n";
  rtf += "\\pard Fine\\par}";
  return rtf;
}

// One row of `cells` cells.
QByteArray OneRow(int cells) {
  QByteArray rtf = kHead + "Riga\\par\n\\trowd";
  rtf.reserve(rtf.size() + qsizetype(cells) * 30);
  for (int c = 0; c < cells; ++c) rtf += "\\cellx" + QByteArray::number(100 + c % 60 * 100);
  rtf += "\\pard\\intbl ";
  for (int c = 0; c < cells; ++c) rtf += "c" + QByteArray::number(c) + "\\cell ";
  rtf += "\\row\n\\pard Fine\\par}";
  return rtf;
}

// A document whose font table holds `fonts` fonts of different names, each
// used once in its body.
QByteArray ManyFonts(int fonts) {
  QByteArray rtf = "{\\rtf1\\ansi\\ansicpg1252\\deff0{\\fonttbl";
  rtf.reserve(qsizetype(fonts) * 70);
  for (int f = 0; f < fonts; ++f)
    rtf += "{\\f" + QByteArray::number(f) + "\\fnil\\fcharset0 Carattere " + QByteArray::number(f) + ";}";
  rtf += "}{\\colortbl;\\red255\\green0\\blue0;}\\pard\\plain ";
  for (int f = 0; f < fonts; ++f) rtf += "{\\f" + QByteArray::number(f) + " t}";
  rtf += "\\par}";
  return rtf;
}

// A small template with one merge field, as the merge form holds it.
QByteArray Template() {
  return kHead + "Prima {\\field{\\*\\fldinst MERGEFIELD NOME }{\\fldrslt {\\cf1\\b <NOME>}}} dopo.\\par\n"
                 "Seconda riga\\par}";
}

void Preview(const char* what, int n, const QByteArray& rtf) {
  TTextControl tc;
  std::clock_t c = std::clock();
  tc.LoadFromMemory(Cp1252::toUnicode(rtf), TTextControl::fmtRtf, false);
  const double load = CpuMs(c);
  QTextDocument doc;
  c = std::clock();
  rtf::BuildViewDocument(tc.Tokens(), doc);
  const double view = CpuMs(c);
  const bool cut = doc.toPlainText().contains(QStringLiteral("Anteprima interrotta"));
  // The same view built into the preview's own widget, which lays it out.
  double shown = -1;
  if (gWidget) {
    c = std::clock();
    { TTextControlView widget(&tc); }
    shown = CpuMs(c);
  }
  std::printf("preview, %s %d (%.1f MB): load %.0f ms, view %.0f ms, together %.0f ms processor%s; "
              "view in the preview widget %.0f ms\n",
              what, n, rtf.size() / 1048576.0, load, view, load + view, cut ? " (cut by the budget)" : "", shown);
  std::fflush(stdout);
}

// The other document inserted at the caret of the template, as the merge
// inserts a built table, then the template's field filled.
void Insert(int fonts) {
  const QString other = Cp1252::toUnicode(ManyFonts(fonts));
  TTextControl tc;
  tc.LoadFromMemory(Cp1252::toUnicode(Template()), TTextControl::fmtRtf, false);
  tc.SetSelStart(tc.TextLength());
  std::clock_t c = std::clock();
  tc.LoadFromMemory(other, TTextControl::fmtRtf, true);
  const double insert = CpuMs(c);
  std::printf("insertion of a document with %d fonts: %.0f ms processor\n", fonts, insert);
  std::fflush(stdout);
}

// One field filled (selected, turned black, written) in a document whose
// font table holds `fonts` fonts.
void Fill(int fonts) {
  QByteArray rtf = ManyFonts(fonts);
  rtf.chop(1);
  rtf += "Campo {\\field{\\*\\fldinst MERGEFIELD NOME }{\\fldrslt {\\b <NOME>}}} fine.\\par}";
  TTextControl tc;
  tc.LoadFromMemory(Cp1252::toUnicode(rtf), TTextControl::fmtRtf, false);
  const std::clock_t c = std::clock();
  tc.SetFieldCurrent(tc.FieldNext(0));
  tc.SetFormatSelection(true);
  tc.SetSelStart(tc.FieldStart() - 1);
  tc.SetSelLength(tc.FieldEnd() - tc.FieldStart() + 1);
  tc.SetForeColor(0);
  tc.SetFontName(QStringLiteral("Wingdings"));
  tc.SetSelLength(0);
  tc.SetFieldText(QStringLiteral("valore"));
  tc.FieldDelete(false);
  std::printf("one field filled in a document with %d fonts: %.0f ms processor\n", fonts, CpuMs(c));
  std::fflush(stdout);
}

void Run(const char* what, int n) {
  if (!std::strcmp(what, "rows")) Preview("table rows", n, TableRows(n));
  else if (!std::strcmp(what, "cells")) Preview("cells in one row", n, OneRow(n));
  else if (!std::strcmp(what, "fonts")) Insert(n);
  else if (!std::strcmp(what, "fill")) Fill(n);
}

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  if (argc == 4) gWidget = false;
  if (argc >= 3) {
    Run(argv[1], QByteArray(argv[2]).toInt());
    return 0;
  }
  for (int n : {2500, 10000, 20000}) Run("rows", n);
  for (int n : {50000}) Run("cells", n);
  for (int n : {5000, 10000, 20000}) Run("fonts", n);
  Run("fill", 100000);
  return 0;
}
