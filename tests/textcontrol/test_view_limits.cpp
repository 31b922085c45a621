// The preview of hostile or heavy documents stays within its budget, and
// pictures as word processors write them are shown.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QTextDocument>
#include <QUrl>

#include "support/GuiApp.h"
#include "textcontrol/RtfViewModel.h"
#include "textcontrol/TcTestSupport.h"
#include "textcontrol/TextControl.h"

namespace {

// Peak resident memory of the process, in kB.
qint64 PeakKb() {
  QFile f(QStringLiteral("/proc/self/status"));
  if (!f.open(QIODevice::ReadOnly)) return 0;
  for (const QByteArray& line : f.readAll().split('\n'))
    if (line.startsWith("VmHWM:")) return line.mid(6).trimmed().split(' ').value(0).toLongLong();
  return 0;
}

QByteArray EncodedPicture(const char* format) {
  QImage img(3, 2, QImage::Format_RGB32);
  img.fill(Qt::red);
  QByteArray bytes;
  QBuffer buf(&bytes);
  buf.open(QIODevice::WriteOnly);
  img.save(&buf, format);
  return bytes.toHex();
}

QImage Resource(QTextDocument& doc, const QString& name) {
  return doc.resource(QTextDocument::ImageResource, QUrl(name)).value<QImage>();
}

}  // namespace

TEST(ViewLimits, PicturesWithPropertiesAreShown) {
  testsupport::guiApp();
  struct Case {
    const char* format;
    const char* blip;
  };
  for (const Case& c : {Case{"PNG", "\\pngblip"}, Case{"JPG", "\\jpegblip"}}) {
    // as LibreOffice writes them: the picture's properties first, in a group
    const QByteArray rtf = QByteArray("{\\rtf1\\pard {\\pict{\\*\\picprop{\\sp{\\sn wzDescription}{\\sv Logo 1}}"
                                      "{\\sp{\\sn fLine}{\\sv 0}}}\\picw3\\pich2\\picwgoal45\\pichgoal30") +
                           c.blip + "{\\*\\blipuid 0123456789abcdef}\n" + EncodedPicture(c.format) + "}\\par}";
    TTextControl tc;
    LoadRtf(tc, rtf);
    QTextDocument doc;
    rtf::BuildViewDocument(tc.Tokens(), doc);
    EXPECT_EQ(Resource(doc, QStringLiteral("rtfpict:0")).size(), QSize(3, 2)) << c.format;
  }
}

TEST(ViewLimits, MetafilePlaceholdersCostNoMemoryForTheirSize) {
  testsupport::guiApp();
  QByteArray rtf = "{\\rtf1\\pard ";
  for (int i = 0; i < 20; ++i)
    rtf += "{\\pict\\wmetafile8\\picw200000\\pich200000\\picwgoal200000\\pichgoal200000 0100090000}";
  // absurd sizes and scales: no arithmetic overflow, a bounded frame
  rtf += "{\\pict\\emfblip\\picw2147483647\\pich-2147483648\\picscalex2147483647\\picscaley-5 00}";
  rtf += "{\\pict\\pngblip\\picwgoal2147483647\\pichgoal2147483647\\picscalex2147483647 00}\\par}";
  TTextControl tc;
  LoadRtf(tc, rtf);
  const qint64 before = PeakKb();
  QElapsedTimer t;
  t.start();
  QTextDocument doc;
  rtf::BuildViewDocument(tc.Tokens(), doc);
  EXPECT_LT(t.elapsed(), 10000);
  EXPECT_LT(PeakKb() - before, 64 * 1024);  // far below one frame of the declared size
  const QImage frame = Resource(doc, QStringLiteral("rtfpict:frame"));
  EXPECT_FALSE(frame.isNull());
  EXPECT_LE(frame.width(), 64);
}

TEST(ViewLimits, LongTextIsShownQuicklyAndWithinTheBudget) {
  testsupport::guiApp();
  // 2 MB of one accented character, each written as "\'e8"
  QByteArray rtf = "{\\rtf1\\ansi\\pard ";
  for (int i = 0; i < 512 * 1024; ++i) rtf += "\\'e8";
  rtf += "\\par}";
  TTextControl tc;
  LoadRtf(tc, rtf);
  QElapsedTimer t;
  t.start();
  QTextDocument doc;
  rtf::BuildViewDocument(tc.Tokens(), doc);
  EXPECT_LT(t.elapsed(), 20000);
  EXPECT_TRUE(doc.toPlainText().startsWith(QString(10, QChar(0xE8))));
  EXPECT_GE(doc.characterCount(), 512 * 1024);

  // the same document with a small budget: cut, and says so
  rtf::ViewLimits small;
  small.maxChars = 1000;
  QTextDocument cut;
  rtf::BuildViewDocument(tc.Tokens(), cut, 100, small);
  EXPECT_LT(cut.characterCount(), 1200);
  EXPECT_TRUE(cut.toPlainText().contains(QStringLiteral("Anteprima interrotta")));
}

TEST(ViewLimits, ManyParagraphsAndCellsAreBounded) {
  testsupport::guiApp();
  QByteArray rtf = "{\\rtf1\\pard ";
  for (int i = 0; i < 3000; ++i) rtf += "a\\par ";
  for (int i = 0; i < 300; ++i) rtf += "\\trowd\\cellx500\\cellx1000\\pard\\intbl x\\cell y\\cell\\row ";
  rtf += "}";
  TTextControl tc;
  LoadRtf(tc, rtf);
  rtf::ViewLimits small;
  small.maxBlocks = 500;
  QTextDocument doc;
  rtf::BuildViewDocument(tc.Tokens(), doc, 100, small);
  EXPECT_LT(doc.blockCount(), 600);
  EXPECT_TRUE(doc.toPlainText().contains(QStringLiteral("Anteprima interrotta")));
}

TEST(ViewLimits, EmptyGroupsCostNothing) {
  // A million empty groups read as one run of bytes that mean nothing.
  QByteArray rtf = "{\\rtf1\\pard a";
  rtf += QByteArray("{}").repeated(1000 * 1000);
  rtf += "b\\par}";
  TTextControl tc;
  QElapsedTimer t;
  t.start();
  LoadRtf(tc, rtf);
  EXPECT_LT(tc.Tokens().size(), 10u);
  EXPECT_EQ(tc.Text(), QStringLiteral("ab\r\n"));
  EXPECT_EQ(tc.SaveToBytes(5), rtf);
  EXPECT_LT(t.elapsed(), 10000);
}
