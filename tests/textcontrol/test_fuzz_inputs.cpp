// Inputs the fuzz target once failed on, replayed through the same steps:
// after every edit the text the control keeps must be the text a fresh load
// of its saved bytes reads.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include "platform/Cp1252.h"
#include "textcontrol/TcTestSupport.h"
#include "textcontrol/TextControl.h"

namespace {

// ReadBack saves the control's bytes and loads them into a fresh control whose OnError cancels, so
// the result is what a reader of the saved document sees.
QString ReadBack(TTextControl& tc) {
  TTextControl again;
  again.OnError = [](const QString&, bool& cancel) { cancel = true; };
  again.LoadFromMemory(tc.SaveToMemoryBuffer(5), 5, false);
  return again.Text();
}

// ASSERT_EQ stops the rest of Replay at the first mismatch; the streamed step names which edit
// broke the round trip.
#define EXPECT_READS_BACK(tc, step) ASSERT_EQ((tc).Text(), ReadBack(tc)) << (step)

// The fuzz target's steps: the first byte chooses which ones run, the rest
// follows a fixed document head.
void Replay(const QByteArray& input) {
  // The caller rejects empty files, so input[0] exists. Bit 1 picks Wingdings, bit 2 deletes the
  // field with its text, bits 4 and 8 pick the inserted value, bit 8 also picks the RTF piece, bit
  // 16 runs bold and list, bit 32 runs the table steps.
  const auto flags = static_cast<std::uint8_t>(input[0]);
  QByteArray rtf("{\\rtf1\\ansi");
  rtf.append(input.mid(1));
  TTextControl tc;
  tc.OnError = [](const QString&, bool& cancel) { cancel = true; };
  // Every created table gets id 11, which is why the table steps below ask for table 11.
  tc.OnTableCreated = [](int, int& newId) { newId = 11; };
  try {
    LoadRtf(tc, rtf);
    EXPECT_READS_BACK(tc, "load");
    const QString values[] = {QStringLiteral("x"), QString::fromUtf16(u"citt\u00e0 \u20ac \u0148 \u4e2d"),
                              QStringLiteral("uno\r\ndue"), QStringLiteral("{\\}")};
    // The walk restarts from FieldNext(0, 0) because each pass deletes the current field; n < 50
    // ends it if a field survives deletion.
    for (int id = tc.FieldNext(0, 0), n = 0; id != 0 && n < 50; id = tc.FieldNext(0, 0), ++n) {
      tc.SetFieldCurrent(id);
      tc.SetFormatSelection(true);
      tc.SetSelStart(tc.FieldStart() - 1);
      // The selection runs from one before FieldStart through FieldEnd, e.g. start 43 and end 48
      // give SelStart 42 and length 6.
      tc.SetSelLength(tc.FieldEnd() - tc.FieldStart() + 1);
      if (flags & 1) tc.SetFontName(QStringLiteral("Wingdings"));
      tc.SetForeColor(0);
      tc.SetSelLength(0);
      tc.SetFieldText(values[n % 4]);
      EXPECT_READS_BACK(tc, "field text " + std::to_string(n));
      tc.FieldDelete((flags & 2) != 0);
      EXPECT_READS_BACK(tc, "field delete " + std::to_string(n));
    }
    const int len = tc.TextLength();
    if (len > 0) {
      // The modulo keeps the caret within 0..len, e.g. flags 37 with len 10 gives 37 % 11 = 4.
      tc.SetSelStart(int(flags) % (len + 1));
      tc.SetSelText(values[(flags >> 2) % 4]);
      EXPECT_READS_BACK(tc, "insert");
      if (flags & 16) {
        tc.SetSelStart(len / 2);
        tc.SetSelLength(3);
        tc.SetFontBold(1);
        EXPECT_READS_BACK(tc, "bold");
        tc.SetListType(2);
        EXPECT_READS_BACK(tc, "list");
      }
    }
    if (flags & 32) {
      tc.SetSelStart(0);
      if (tc.TableAtInputPos() > 0 || tc.TableRows(11) > 0) {
        const int rows = tc.TableRows(11);
        tc.SetSelStart(tc.TableCellStart(11, rows, 1) - 1);
        tc.TableInsertLines(2, 1);
        EXPECT_READS_BACK(tc, "row insert");
        // After one row is inserted, the new row is rows + 1.
        tc.SetTableCellText(11, rows + 1, 1, values[1]);
        EXPECT_READS_BACK(tc, "cell text");
        tc.SetTableCellAttribute(11, rows + 1, 1, 4, 0xCCCCCC);
        EXPECT_READS_BACK(tc, "cell colour");
        tc.TableDeleteLines();
        EXPECT_READS_BACK(tc, "row delete");
      }
    }
    // RTF put in at the caret, as the merge puts a built table.
    static const char* const pieces[] = {
        "{\\rtf1\\ansi{\\fonttbl{\\f0 Arial;}}{\\colortbl;\\red0\\green0\\blue0;}\\trowd\\cellx1000"
        "\\cellx2000\\pard\\intbl a\\cell {\\field{\\*\\fldinst MERGEFIELD B}{\\fldrslt <B>}}\\cell\\row\\pard\\par}",
        "{\\rtf1\\ansi\\ansicpg1250{\\fonttbl{\\f0\\fcharset238 Arial;}}\\pard \\'e8esk\\'e9 \\'9e\\par}"};
    tc.SetSelStart(tc.TextLength() / 3);
    tc.LoadFromMemory(QString::fromLatin1(pieces[(flags >> 3) & 1]), 5, true);
    EXPECT_READS_BACK(tc, "rtf at the caret");
  } catch (const TTextControlError&) {
  }
}

}  // namespace

TEST(FuzzInputs, EditsReadBackAsTheyStand) {
  const QDir dir(QStringLiteral(QORP_TEST_DATA "/textcontrol/fuzz"));
  const QStringList names = dir.entryList(QDir::Files, QDir::Name);
  ASSERT_FALSE(names.isEmpty());
  for (const QString& name : names) {
    SCOPED_TRACE(name.toStdString());
    QFile f(dir.filePath(name));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray input = f.readAll();
    // An empty file would leave Replay no flags byte to read.
    ASSERT_FALSE(input.isEmpty());
    Replay(input);
  }
}
