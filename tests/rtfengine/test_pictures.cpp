// Pictures: the size and frame arithmetic, the RTF picture group around the
// data, the enhanced and Windows metafiles (checked by parsing them), the
// decoders and the rules on which files FIMG may read.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <cstdio>

#include <jpeglib.h>

#include "OneRowDataSet.h"
#include "rtfengine/rprtf.h"

namespace {

uint32_t U32(const QByteArray& b, int at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | uint8_t(b.at(at + i));
  return v;
}
int32_t I32(const QByteArray& b, int at) { return int32_t(U32(b, at)); }
int U16(const QByteArray& b, int at) { return uint8_t(b.at(at)) | (uint8_t(b.at(at + 1)) << 8); }

TEST(PictureFormat, SizesScalesAndFrames) {
  TRpImageFormat f(100, 50);
  EXPECT_EQ(f.ScaleX(), 100);
  EXPECT_DOUBLE_EQ(f.SizeXmm(), 26.4596930676);
  EXPECT_DOUBLE_EQ(f.SizeYmm(), 13.2298465338);
  EXPECT_TRUE(f.Proportional());
  EXPECT_EQ(f.Border().BrType, brNone);

  f.SetScaleX(200);  // both axes follow
  EXPECT_EQ(f.SizeX(), 200);
  EXPECT_EQ(f.SizeY(), 100);
  EXPECT_EQ(f.ScaleY(), 200);
  EXPECT_DOUBLE_EQ(f.SizeYmm(), 26.4596930676);

  f.SetSizeXY(100, 100);
  EXPECT_EQ(f.ScaleX(), 100);
  f.SetSizeXmm(52.9193861352);  // twice as wide: the other axis in whole millimetres
  EXPECT_EQ(f.SizeX(), 200);
  EXPECT_EQ(f.ScaleX(), 200);
  EXPECT_DOUBLE_EQ(f.SizeYmm(), 53.0);
  EXPECT_EQ(f.SizeY(), 200);
  f.SetSizeXmm(0);  // ignored
  EXPECT_EQ(f.SizeX(), 200);

  TRpImageFormat g(100, 40);
  g.SetProportional(false);
  g.FitScaleToX(50);
  EXPECT_EQ(g.ScaleX(), 50);
  EXPECT_EQ(g.SizeX(), 50);
  EXPECT_EQ(g.SizeY(), 40);  // not proportional
  g.SetScaleY(0);            // 0 counts as 1
  EXPECT_EQ(g.ScaleY(), 1);
  EXPECT_EQ(g.SizeY(), 0);   // 40 × 0.01 rounds to 0

  struct Frame {
    float width;
    int twips;
    TRpBorderType type;
  };
  const Frame frames[] = {{4, 70, brDouble}, {3.5f, 70, brDouble}, {1, 20, brDouble}, {0, 0, brNone},
                          {0.02f, 0, brNone}, {-1, 0, brNone}};
  for (const Frame& fr : frames) {
    TRpImageFormat h(1, 1);
    h.SetBorderType(brDouble, 3, fr.width);
    EXPECT_EQ(h.BorderTwips(), fr.twips) << fr.width;
    EXPECT_EQ(h.Border().BrType, fr.type) << fr.width;
    EXPECT_EQ(h.Border().ColorIndex, 3);
  }
}

struct Outcome {
  QByteArray out;
  std::string error;
};

// Runs a template whose picture files live in dir.
Outcome Merge(const QString& dir, const QByteArray& tpl, TRpRTFOptions opts, const TRpOnImageFormat& onFormat = nullptr,
          IRpDataSet* ds = nullptr, const QString& inFile = QString()) {
  TRpRTF e;
  e.SetOutFile(QString());
  e.SetOptions(opts);
  e.SetImageBaseDir(dir);
  e.OnImageFormat = onFormat;
  e.CreateVar(QStringLiteral("P"), QStringLiteral("pic.png"));
  e.CreateVar(QStringLiteral("G"), QStringLiteral("red.gif"));
  e.CreateVar(QStringLiteral("J"), QStringLiteral("blue.jpg"));
  if (inFile.isEmpty()) e.SetTemplateBuffer(tpl);
  else e.SetInFile(inFile);
  QBuffer out;
  out.open(QIODevice::ReadWrite);
  Outcome r;
  QList<IRpDataSet*> list;
  if (ds) list << ds;
  try {
    e.ExecuteStream(list, &out);
  } catch (const std::exception& x) {
    r.error = RpErrorText(x).toStdString();
  }
  r.out = out.data();
  return r;
}

// Takes the picture group apart: header text, count and data.
struct PictGroup {
  QByteArray header;
  QByteArray data;
  QByteArray after;
};
PictGroup SplitBinary(const QByteArray& out) {
  PictGroup g;
  const int p = out.indexOf("{\\pict");
  const int bin = out.indexOf("\\bin", p);
  const int sp = out.indexOf(' ', bin);
  g.header = out.mid(p, bin - p);
  const int n = out.mid(bin + 4, sp - bin - 4).toInt();
  g.data = out.mid(sp + 1, n);
  g.after = out.mid(sp + 1 + n);
  return g;
}

class Pictures : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    QImage img(10, 5, QImage::Format_RGB32);
    img.fill(qRgb(0, 0, 255));
    img.setPixel(0, 0, qRgb(255, 0, 0));  // top left red
    ASSERT_TRUE(img.save(dir.filePath(QStringLiteral("pic.png")), "PNG"));
    QFile::copy(QStringLiteral(QORP_TEST_DATA "/rtfengine/img/red.gif"), dir.filePath(QStringLiteral("red.gif")));
    WriteJpeg(dir.filePath(QStringLiteral("blue.jpg")), 8, 4, 0, 0, 255);
  }

  static void WriteJpeg(const QString& path, int w, int h, int r, int g, int b) {
    jpeg_compress_struct c;
    jpeg_error_mgr err;
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char* mem = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &mem, &size);
    c.image_width = w;
    c.image_height = h;
    c.input_components = 3;
    c.in_color_space = JCS_RGB;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 95, TRUE);
    jpeg_start_compress(&c, TRUE);
    std::vector<unsigned char> row(size_t(w) * 3);
    for (int x = 0; x < w; ++x) row[x * 3] = r, row[x * 3 + 1] = g, row[x * 3 + 2] = b;
    while (c.next_scanline < c.image_height) {
      JSAMPROW rows[1] = {row.data()};
      jpeg_write_scanlines(&c, rows, 1);
    }
    jpeg_finish_compress(&c);
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(reinterpret_cast<const char*>(mem), qint64(size));
    jpeg_destroy_compress(&c);
    std::free(mem);
  }

  QString Dir() const { return dir.path(); }
  QTemporaryDir dir;
};

const TRpRTFOptions kBinary = rpOpt(eoGraphicsBinary);

// The enhanced metafile of a 10 × 5 picture: group header, \bin framing,
// the colour of the frame added to the output table, and the metafile's own
// header and bitmap.
TEST_F(Pictures, EnhancedMetafileGroup) {
  const Outcome r = Merge(Dir(), "{\\rtf1{\\fonttbl{\\f0 Arial;}}{\\colortbl;\\red255\\green0\\blue0;}\\\\FIMG(P)\\\\!}",
                      kBinary);
  ASSERT_EQ(r.error, "");
  // 10 px = 2.64596930676 mm: 5669 × 2.6459… / 100 = 149.99… and 74.99… for 5 px.
  EXPECT_TRUE(r.out.startsWith("{\\rtf1{\\fonttbl{\\f0 Arial;}}{\\colortbl;\\red255\\green0\\blue0;\\red0\\green0\\blue0;}"))
      << r.out.left(120).toStdString();
  const PictGroup g = SplitBinary(r.out);
  EXPECT_EQ(g.header.toStdString(),
            "{\\pict\\picscalex100\\picscaley100\\piccropl0\\piccropr0\\piccropt0\\piccropb0\\picw150\\pich75\\emfblip");
  EXPECT_EQ(g.after.toStdString(), "\r}!}");
  const QByteArray& m = g.data;
  // 88 header + 80 record + 40 info + 5 rows of 32 bytes + 20 end
  ASSERT_EQ(m.size(), 388);
  EXPECT_EQ(U32(m, 0), 1u);
  EXPECT_EQ(U32(m, 40), 0x464D4520u);
  EXPECT_EQ(U32(m, 48), 388u);
  EXPECT_EQ(U32(m, 52), 3u);
  EXPECT_EQ(I32(m, 16), 9);  // bounds right, bottom
  EXPECT_EQ(I32(m, 20), 4);
  EXPECT_EQ(I32(m, 32), 265);  // frame: 2.6459… mm × 100, 1.3229… mm × 100
  EXPECT_EQ(I32(m, 36), 132);
  EXPECT_EQ(U32(m, 88), 81u);  // the bitmap record
  EXPECT_EQ(I32(m, 88 + 40), 10);
  EXPECT_EQ(I32(m, 88 + 44), 5);
  EXPECT_EQ(U32(m, 88 + 68), 0x00CC0020u);  // SRCCOPY
  EXPECT_EQ(I32(m, 168 + 4), 10);  // info header width, height, 24 bits
  EXPECT_EQ(I32(m, 168 + 8), 5);
  EXPECT_EQ(U16(m, 168 + 14), 24);
  // Rows bottom-up in blue, green, red order: the top row is the last one.
  const int top = 208 + 4 * 32;
  EXPECT_EQ(uint8_t(m.at(top)), 0);
  EXPECT_EQ(uint8_t(m.at(top + 2)), 255);     // red at the top left
  EXPECT_EQ(uint8_t(m.at(208)), 255);         // blue elsewhere
  EXPECT_EQ(U32(m, 368), 14u);                // end record
}

TEST_F(Pictures, WindowsMetafileAndHexFraming) {
  const Outcome r = Merge(Dir(), "{\\rtf1 \\\\FIMG(P)\\\\}", rpOpt(eoGraphicsWmfCompatible));
  ASSERT_EQ(r.error, "");
  const int p = r.out.indexOf("{\\pict");
  const int sp = r.out.indexOf(' ', p);
  // 10 × 26.4596930676 = 264.6, 5 × 26.4596930676 = 132.3
  EXPECT_EQ(r.out.mid(p, sp - p).toStdString(),
            "{\\pict\\picscalex100\\picscaley100\\piccropl0\\piccropr0\\piccropt0\\piccropb0\\picw265\\pich132\\wmetafile8");
  const int end = r.out.indexOf('\r', sp);
  EXPECT_EQ(r.out.mid(end).toStdString(), "\r}}");
  const QByteArray hex = r.out.mid(sp + 1, end - sp - 1);
  EXPECT_EQ(hex, hex.toUpper());
  const QByteArray m = QByteArray::fromHex(hex);
  EXPECT_EQ(hex.size(), m.size() * 2);
  // header, map mode, window origin and extent, bitmap, end
  ASSERT_EQ(m.size(), 18 + 8 + 10 + 10 + 28 + 40 + 160 + 6);
  EXPECT_EQ(U16(m, 0), 1);
  EXPECT_EQ(U16(m, 2), 9);
  EXPECT_EQ(U16(m, 4), 0x0300);
  EXPECT_EQ(U32(m, 6) * 2, uint32_t(m.size()));
  EXPECT_EQ(U16(m, 18 + 4), 0x0103);
  EXPECT_EQ(U16(m, 18 + 6), 8);  // anisotropic
  EXPECT_EQ(U16(m, 36 + 4), 0x020C);
  EXPECT_EQ(U16(m, 36 + 6), 5);  // extent y, x
  EXPECT_EQ(U16(m, 36 + 8), 10);
  EXPECT_EQ(U16(m, 46 + 4), 0x0F43);
  EXPECT_EQ(U32(m, 46) * 2, uint32_t(28 + 40 + 160));
  EXPECT_EQ(U32(m, 12), U32(m, 46));  // largest record
  EXPECT_EQ(U16(m, m.size() - 2), 0);
  EXPECT_EQ(U32(m, m.size() - 6), 3u);
}

// The format handler sees the format index and may scale and frame.
TEST_F(Pictures, FormatHandlerScalesAndFrames) {
  int seen = -1;
  auto onFormat = [&](int32_t index, TRpImageFormat& f) {
    seen = index;
    f.SetScaleX(50);
    f.SetBorderType(brDouble, 5, 4);  // palette 5 is red
  };
  Outcome r = Merge(Dir(), "{\\rtf1{\\fonttbl{\\f0 Arial;}}{\\colortbl;\\red255\\green0\\blue0;}\\\\FIMG(P,3)\\\\}",
                kBinary, onFormat);
  ASSERT_EQ(r.error, "");
  EXPECT_EQ(seen, 3);
  // half the size: 1.3229… mm and 0.6614… mm; 5669 × 0.66149232669 / 100 is
  // 37.50000000000…56, so 38
  EXPECT_EQ(SplitBinary(r.out).header.toStdString(),
            "{\\pict\\picscalex50\\picscaley50\\piccropl0\\piccropr0\\piccropt0\\piccropb0\\picw75\\pich38\\emfblip"
            "\\brdrdb\\brdrw70\\brdrcf1");
  EXPECT_TRUE(r.out.contains("{\\colortbl;\\red255\\green0\\blue0;}")) << "no colour added for a known colour";

  // A colour beyond the palette becomes colour 0 and keeps the frame.
  r = Merge(Dir(), "{\\rtf1{\\fonttbl{\\f0 Arial;}}\\\\FIMG(P)\\\\}", kBinary,
            [](int32_t, TRpImageFormat& f) { f.SetBorderType(brSingle, 16, 1); });
  ASSERT_EQ(r.error, "");
  EXPECT_TRUE(SplitBinary(r.out).header.endsWith("\\emfblip\\brdrs\\brdrw20\\brdrcf1"));
  EXPECT_TRUE(r.out.contains("{\\colortbl;\\red0\\green0\\blue0;}"));
}

TEST_F(Pictures, DecodersByExtensionAndContent) {
  // GIF through the GIF decoder: one red pixel.
  Outcome r = Merge(Dir(), "{\\rtf1 \\\\FIMG(G)\\\\}", kBinary);
  ASSERT_EQ(r.error, "");
  PictGroup g = SplitBinary(r.out);
  EXPECT_TRUE(g.header.endsWith("\\picw15\\pich15\\emfblip"));  // 0.2646 mm: 14.99… twentieths
  ASSERT_EQ(g.data.size(), 88 + 80 + 40 + 4 + 20);
  EXPECT_EQ(uint8_t(g.data.at(208)), 0);
  EXPECT_EQ(uint8_t(g.data.at(210)), 255);
  // JPEG through libjpeg: 8 × 4 blue.
  r = Merge(Dir(), "{\\rtf1 \\\\FIMG(J)\\\\}", kBinary);
  ASSERT_EQ(r.error, "");
  g = SplitBinary(r.out);
  EXPECT_EQ(I32(g.data, 16), 7);
  EXPECT_EQ(I32(g.data, 20), 3);
  EXPECT_GT(uint8_t(g.data.at(208)), 240);
  EXPECT_LT(uint8_t(g.data.at(210)), 15);

  // Blob fields: the first bytes choose GIF or JPEG, 20 bytes or fewer write
  // only the field's RTF, and bytes that are no picture fail the run.
  QFile gif(dir.filePath(QStringLiteral("red.gif"))), jpg(dir.filePath(QStringLiteral("blue.jpg")));
  ASSERT_TRUE(gif.open(QIODevice::ReadOnly) && jpg.open(QIODevice::ReadOnly));
  OneRowDataSet ds(QStringLiteral("T"));
  ds.Add(QStringLiteral("A"), TRpFieldType::ftGraphic)->bytes = gif.readAll();
  ds.Add(QStringLiteral("B"), TRpFieldType::ftBlob)->bytes = jpg.readAll();
  ds.Add(QStringLiteral("C"), TRpFieldType::ftGraphic)->bytes = QByteArray(20, 'x');
  ds.Add(QStringLiteral("D"), TRpFieldType::ftGraphic)->bytes = QByteArray(40, 'x');
  r = Merge(Dir(), "{\\rtf1 \\\\T.A\\\\|\\\\FIMG(T.B)\\\\|\\\\T.C\\\\|}", kBinary, nullptr, &ds);
  ASSERT_EQ(r.error, "");
  EXPECT_EQ(r.out.count("{\\pict"), 2);
  EXPECT_TRUE(r.out.endsWith("\r}||}"));
  r = Merge(Dir(), "{\\rtf1 \\\\T.D\\\\}", kBinary, nullptr, &ds);
  EXPECT_EQ(r.error.rfind("Invalid picture in field D", 0), 0u) << r.error;
}

// FIMG reads only regular files inside the allowed folder and below the
// size limit; the template file's folder is the default.
TEST_F(Pictures, OnlyAllowedFilesAreRead) {
  QTemporaryDir outside;
  QImage img(2, 2, QImage::Format_RGB32);
  img.fill(Qt::white);
  ASSERT_TRUE(img.save(outside.filePath(QStringLiteral("x.png")), "PNG"));
  ASSERT_TRUE(QFile::link(outside.filePath(QStringLiteral("x.png")), dir.filePath(QStringLiteral("link.png"))));
  QDir(Dir()).mkdir(QStringLiteral("sub"));
  ASSERT_TRUE(img.save(dir.filePath(QStringLiteral("sub/in.png")), "PNG"));
  const QString rel = QStringLiteral("../") + QFileInfo(outside.path()).fileName() + QStringLiteral("/x.png");

  struct Case {
    QString name;
    bool loads;
  };
  const Case cases[] = {
      {QStringLiteral("pic.png"), true},
      {QStringLiteral("sub/in.png"), true},
      {dir.filePath(QStringLiteral("pic.png")), true},  // absolute, inside
      {QStringLiteral("link.png"), false},              // leads outside
      {rel, false},
      {outside.filePath(QStringLiteral("x.png")), false},
      {QStringLiteral("sub"), false},
      {QStringLiteral("nothing.png"), false},
  };
  for (const Case& c : cases) {
    TRpRTF e;
    e.SetOutFile(QString());
    e.SetImageBaseDir(Dir());
    e.CreateVar(QStringLiteral("N"), c.name);
    e.SetTemplateBuffer("{\\rtf1 \\\\FIMG(N)\\\\}");
    QBuffer out;
    out.open(QIODevice::ReadWrite);
    e.ExecuteStream({}, &out);
    EXPECT_EQ(out.data().contains("{\\pict"), c.loads) << c.name.toStdString();
    if (!c.loads) {
      EXPECT_TRUE(out.data().contains("#Can't load file")) << c.name.toStdString();
    }
  }

  // The size limit.
  {
    TRpRTF e;
    e.SetOutFile(QString());
    e.SetImageBaseDir(Dir());
    e.SetImageMaxSize(QFileInfo(dir.filePath(QStringLiteral("pic.png"))).size() - 1);
    e.CreateVar(QStringLiteral("N"), QStringLiteral("pic.png"));
    e.SetTemplateBuffer("{\\rtf1 \\\\FIMG(N)\\\\}");
    QBuffer out;
    out.open(QIODevice::ReadWrite);
    e.ExecuteStream({}, &out);
    EXPECT_EQ(out.data().toStdString(), "{\\rtf1 #Can't load file pic.png}");
  }

  // Without a folder of its own the engine reads from the template's folder.
  QFile t(dir.filePath(QStringLiteral("t.rtf")));
  ASSERT_TRUE(t.open(QIODevice::WriteOnly));
  t.write("{\\rtf1 \\\\FIMG(P)\\\\}");
  t.close();
  const Outcome r = Merge(QString(), QByteArray(), kBinary, nullptr, nullptr, t.fileName());
  ASSERT_EQ(r.error, "");
  EXPECT_TRUE(r.out.contains("{\\pict"));
}

// A picture function of the caller: an empty picture writes only the field's
// RTF; a picture file's bytes are written as a picture.
TEST_F(Pictures, PictureResultsOfUserFunctions) {
  QFile gif(dir.filePath(QStringLiteral("red.gif")));
  ASSERT_TRUE(gif.open(QIODevice::ReadOnly));
  const QByteArray bytes = gif.readAll();
  TRpUDFList udfs;
  TRpUDF* f = udfs.Functions().Add();
  f->SetName(QStringLiteral("PIC"));
  f->SetArgMinCount(1);
  f->SetArgMaxCount(1);
  f->SetResultType(udfrTPicture);
  f->OnCalculate = [&](TRpBaseReport*, TRpUDFArgs& args, int, TRpObject* result) {
    auto* v = dynamic_cast<TRpReportVariable*>(args[0]);
    if (v && v->AsString() == u"si") dynamic_cast<TRpPictureResult*>(result)->Data = bytes;
  };
  TRpRTF e;
  e.SetOutFile(QString());
  e.SetUDFList(&udfs);
  e.SetTemplateBuffer("{\\rtf1 \\\\PIC('no')\\\\|\\\\PIC('si')\\\\|}");
  QBuffer out;
  out.open(QIODevice::ReadWrite);
  e.ExecuteStream({}, &out);
  EXPECT_TRUE(out.data().startsWith("{\\rtf1 |{\\pict\\picscalex100")) << out.data().left(40).toStdString();
  EXPECT_EQ(out.data().count("{\\pict"), 1);
}

}  // namespace
