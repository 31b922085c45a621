// Loads arbitrary bytes as an RTF document (behind a fixed head, so the
// reader gets past its first check), fills its fields as the merge does,
// edits text and tables, puts RTF in at the caret, saves, reads the result
// back and builds the preview. An error of the control is an accepted
// outcome; crashes, leaks, undefined behaviour, and a saved document that
// reads back as other text than the control held, are not.
#include <QGuiApplication>
#include <QTextDocument>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "platform/Cp1252.h"
#include "textcontrol/RtfViewModel.h"
#include "textcontrol/TextControl.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  static int argc = 1;
  static char name[] = "fuzz_textcontrol";
  static char* argv[] = {name, nullptr};
  new QGuiApplication(argc, argv);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1 || size > 64 * 1024) return 0;
  const std::uint8_t flags = data[0];
  QByteArray rtf("{\\rtf1\\ansi");
  rtf.append(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));
  TTextControl tc;
  tc.OnError = [](const QString&, bool& cancel) { cancel = true; };
  tc.OnTableCreated = [](int, int& newId) { newId = 11; };
  // With bit 64 the text is compared with a fresh reading after every edit,
  // else once at the end (so the lazy reading is also left to itself).
  auto readsBack = [&tc] {
    TTextControl again;
    again.OnError = [](const QString&, bool& cancel) { cancel = true; };
    again.LoadFromMemory(tc.SaveToMemoryBuffer(5), 5, false);
    if (again.Text() != tc.Text()) std::abort();
  };
  auto step = [&] {
    if (flags & 64) readsBack();
  };
  try {
    tc.LoadFromMemory(Cp1252::toUnicode(rtf), 5, false);
    const QString values[] = {QStringLiteral("x"), QString::fromUtf16(u"citt\u00e0 \u20ac \u0148 \u4e2d"),
                              QStringLiteral("uno\r\ndue"), QStringLiteral("{\\}")};
    for (int id = tc.FieldNext(0, 0), n = 0; id != 0 && n < 50; id = tc.FieldNext(0, 0), ++n) {
      tc.SetFieldCurrent(id);
      tc.FieldText();
      tc.SetFormatSelection(true);
      tc.SetSelStart(tc.FieldStart() - 1);
      tc.SetSelLength(tc.FieldEnd() - tc.FieldStart() + 1);
      if (flags & 1) tc.SetFontName(QStringLiteral("Wingdings"));
      tc.SetForeColor(0);
      tc.SetSelLength(0);
      tc.SetFieldText(values[n % 4]);
      step();
      tc.FieldDelete((flags & 2) != 0);
      step();
    }
    const int len = tc.TextLength();
    if (len > 0) {
      tc.SetSelStart(int(flags) % (len + 1));
      tc.SetSelText(values[(flags >> 2) % 4]);
      step();
      if (flags & 16) {
        tc.SetSelStart(len / 2);
        tc.SetSelLength(3);
        tc.SetFontBold(1);
        step();
        tc.SetListType(2);
        step();
      }
    }
    if (flags & 32) {
      tc.SetSelStart(0);
      if (tc.TableAtInputPos() > 0 || tc.TableRows(11) > 0) {
        const int rows = tc.TableRows(11);
        tc.SetSelStart(tc.TableCellStart(11, rows, 1) - 1);
        tc.TableInsertLines(2, 1);
        step();
        tc.SetTableCellText(11, rows + 1, 1, values[1]);
        step();
        tc.SetTableCellAttribute(11, rows + 1, 1, 4, 0xCCCCCC);
        step();
        tc.TableDeleteLines();
        step();
      }
    }
    // RTF put in at the caret, as the merge puts a built table: a row with
    // a field, or text of another code page.
    {
      static const char* const pieces[] = {
          "{\\rtf1\\ansi{\\fonttbl{\\f0 Arial;}}{\\colortbl;\\red0\\green0\\blue0;}\\trowd\\cellx1000"
          "\\cellx2000\\pard\\intbl a\\cell {\\field{\\*\\fldinst MERGEFIELD B}{\\fldrslt <B>}}\\cell\\row\\pard\\par}",
          "{\\rtf1\\ansi\\ansicpg1250{\\fonttbl{\\f0\\fcharset238 Arial;}}\\pard \\'e8esk\\'e9 \\'9e\\par}"};
      tc.SetSelStart(tc.TextLength() / 3);
      tc.LoadFromMemory(QString::fromLatin1(pieces[(flags >> 3) & 1]), 5, true);
      step();
    }
    readsBack();
    if (flags & 128) {
      TTextControl again;
      again.OnError = [](const QString&, bool& cancel) { cancel = true; };
      again.LoadFromMemory(tc.SaveToMemoryBuffer(5), 5, false);
      QTextDocument doc;
      rtf::ViewLimits limits;
      limits.maxChars = 100000;
      limits.maxBlocks = 5000;
      limits.maxPixels = 1 << 20;
      rtf::BuildViewDocument(again.Tokens(), doc, 100, limits);
    }
  } catch (const TTextControlError&) {
  }
  return 0;
}
