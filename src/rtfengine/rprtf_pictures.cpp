// Pictures: their size and frame, the decoders, the metafiles that carry
// them and the RTF picture groups written around those.
#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QtEndian>
#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <jpeglib.h>

#include "rtfengine/rprtf.h"

namespace {

// Clamps to 0..65535 first, so a negative or oversized size saturates instead of wrapping in the
// 16-bit field.
uint16_t ToUInt16(long long v) { return uint16_t(std::clamp<long long>(v, 0, 65535)); }
// NaN and infinity become 0 before rounding, for example a ratio computed against a zero size.
long long RoundOf(double v) { return std::isfinite(v) ? Round(v) : 0; }

// The numbers of bitmap and metafile headers are little-endian, whatever
// the machine.
void Put16(QByteArray& b, int v) {
  char bytes[2];
  qToLittleEndian<quint16>(quint16(v), bytes);
  b.append(bytes, 2);
}
void Put32(QByteArray& b, long long v) {
  char bytes[4];
  qToLittleEndian<quint32>(quint32(v), bytes);
  b.append(bytes, 4);
}
// Overwrites four bytes in place at offset at. The caller must make sure at + 4 is within b.
void Set32(QByteArray& b, int at, long long v) { qToLittleEndian<quint32>(quint32(v), b.data() + at); }
// Readers: the caller has checked that the bytes are there.
uint32_t Get32(const QByteArray& b, int at) { return qFromLittleEndian<quint32>(b.constData() + at); }
// Signed reader, for metafile coordinates that may be negative.
int Get16s(const QByteArray& b, int at) { return qFromLittleEndian<qint16>(b.constData() + at); }
int Get16u(const QByteArray& b, int at) { return qFromLittleEndian<quint16>(b.constData() + at); }

// The pixels as a bottom-up 24-bit device-independent bitmap: the info
// header followed by the rows, transparent parts laid over white.
QByteArray Dib24(const QImage& src, int& bitsSize) {
  // Converting to ARGB32 lets every pixel be read as one QRgb with alpha, whatever the source
  // format.
  const QImage img = src.convertToFormat(QImage::Format_ARGB32);
  const int w = img.width(), h = img.height();
  // Rows are padded to a multiple of four bytes; a width of 5 needs 15 bytes and gets 16.
  const int stride = (w * 3 + 3) & ~3;
  // Returned so the EMF record can state the size of the pixel data.
  bitsSize = stride * h;
  QByteArray b;
  b.reserve(40 + bitsSize);
  Put32(b, 40);
  Put32(b, w);
  // A positive height marks the rows as stored bottom-up, matching the loop below.
  Put32(b, h);
  // One colour plane and 24 bits per pixel.
  Put16(b, 1);
  Put16(b, 24);
  Put32(b, 0);  // BI_RGB
  Put32(b, bitsSize);
  Put32(b, 3780);  // 96 dots per inch
  Put32(b, 3780);
  Put32(b, 0);
  Put32(b, 0);
  // One row buffer is reused. Only the first w * 3 bytes are overwritten, so the padding stays
  // zero.
  QByteArray row(stride, '\0');
  // The last image row is written first.
  for (int y = h - 1; y >= 0; --y) {
    const QRgb* line = reinterpret_cast<const QRgb*>(img.constScanLine(y));
    for (int x = 0; x < w; ++x) {
      const QRgb p = line[x];
      const int a = qAlpha(p);
      // Blends the colour over white with rounding. For alpha 128 and colour 0: (0 + 255 * 127 +
      // 127) / 255 = 127.
      auto over = [a](int c) { return (c * a + 255 * (255 - a) + 127) / 255; };
      // Pixels are stored in blue, green, red order.
      row[x * 3] = char(over(qBlue(p)));
      row[x * 3 + 1] = char(over(qGreen(p)));
      row[x * 3 + 2] = char(over(qRed(p)));
    }
    b.append(row);
  }
  return b;
}

// libjpeg reports errors by a jump back to the decoder.
struct JpegError {
  // Must stay the first member, so the pointer libjpeg holds in cinfo->err can be cast back to the
  // whole JpegError.
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

// Formats libjpeg's message into the buffer, then jumps back to the setjmp in JpegToRgb instead of
// returning.
void JpegErrorExit(j_common_ptr cinfo) {
  auto* e = reinterpret_cast<JpegError*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, e->message);
  std::longjmp(e->jump, 1);
}

// Warnings and trace messages are dropped.
void JpegSilent(j_common_ptr, int) {}

// Decodes into a caller-owned buffer of RGB rows; plain C so that nothing
// with a destructor lives across the jump.
bool JpegToRgb(const unsigned char* data, unsigned long size, unsigned char** pixels, int* w, int* h,
               char* message) {
  jpeg_decompress_struct cinfo;
  JpegError err;
  cinfo.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = JpegErrorExit;
  err.mgr.emit_message = JpegSilent;
  err.message[0] = 0;
  *pixels = nullptr;
  // A nonzero return means libjpeg jumped here on an error. The decoder is destroyed, any pixel
  // buffer freed, and the message copied out.
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&cinfo);
    std::free(*pixels);
    *pixels = nullptr;
    std::snprintf(message, JMSG_LENGTH_MAX, "%s", err.message);
    return false;
  }
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, data, size);
  jpeg_read_header(&cinfo, TRUE);
  // CMYK and YCCK sources are decoded as CMYK; everything else is requested as RGB.
  const bool cmyk = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
  cinfo.out_color_space = cmyk ? JCS_CMYK : JCS_RGB;
  jpeg_start_decompress(&cinfo);
  // Held as unsigned long long so the width times height product below cannot overflow.
  const unsigned long long cw = cinfo.output_width, ch = cinfo.output_height;
  // Pictures larger than a metafile can address, or than memory should
  // hold for one picture, are refused.
  if (cw == 0 || ch == 0 || cw > 32767 || ch > 32767 || cw * ch > 64ULL * 1024 * 1024) {
    jpeg_destroy_decompress(&cinfo);
    std::snprintf(message, JMSG_LENGTH_MAX, "picture too large");
    return false;
  }
  const int comps = cinfo.output_components;
  *pixels = static_cast<unsigned char*>(std::malloc(size_t(cw * ch * 3)));
  if (!*pixels) {
    jpeg_destroy_decompress(&cinfo);
    std::snprintf(message, JMSG_LENGTH_MAX, "out of memory");
    return false;
  }
  unsigned char* line = static_cast<unsigned char*>(std::malloc(size_t(cw) * size_t(comps)));
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW rows[1] = {line};
    // Taken before jpeg_read_scanlines, because that call advances output_scanline.
    const unsigned y = cinfo.output_scanline;
    jpeg_read_scanlines(&cinfo, rows, 1);
    unsigned char* out = *pixels + size_t(y) * cw * 3;
    for (unsigned long long x = 0; x < cw; ++x) {
      if (comps == 3) {
        out[x * 3] = line[x * 3];
        out[x * 3 + 1] = line[x * 3 + 1];
        out[x * 3 + 2] = line[x * 3 + 2];
      } else if (comps == 4) {  // inverted CMYK as Adobe writes it
        const unsigned k = line[x * 4 + 3];
        // Each channel is scaled by K / 255; C = 255 with K = 128 gives 128.
        out[x * 3] = (unsigned char)(line[x * 4] * k / 255);
        out[x * 3 + 1] = (unsigned char)(line[x * 4 + 1] * k / 255);
        out[x * 3 + 2] = (unsigned char)(line[x * 4 + 2] * k / 255);
      } else {
        // A single component is copied into all three channels as grey.
        out[x * 3] = out[x * 3 + 1] = out[x * 3 + 2] = line[x * comps];
      }
    }
  }
  std::free(line);
  jpeg_finish_decompress(&cinfo);
  *w = int(cw);
  *h = int(ch);
  jpeg_destroy_decompress(&cinfo);
  return true;
}

bool DecodeEmf(const QByteArray& d, TRpPicture& pic) {
  // Requires at least 88 bytes, a record type of 1 and the signature at offset 40.
  if (d.size() < 88 || Get32(d, 0) != 1 || Get32(d, 40) != 0x464D4520u) return false;
  const uint32_t headerSize = Get32(d, 4);
  // The declared header size must fit inside the data.
  if (headerSize < 88 || headerSize > uint32_t(d.size())) return false;
  // Frame edges at offsets 24..36 are signed, in 0.01 mm. They become pixels at 96 per inch, so
  // 2540 gives 96.
  const long long fw = (long long)int32_t(Get32(d, 32)) - int32_t(Get32(d, 24));
  const long long fh = (long long)int32_t(Get32(d, 36)) - int32_t(Get32(d, 28));
  pic.kind = TRpPicture::pkEmf;
  // The whole file is kept so MakeEmf can rewrite its frame.
  pic.meta = d;
  pic.width = int(std::clamp<long long>(RoundOf(double(fw) * 96 / 2540), 0, 65535));
  pic.height = int(std::clamp<long long>(RoundOf(double(fh) * 96 / 2540), 0, 65535));
  // A zero or negative size returns false even though kind and meta are already filled.
  return pic.width > 0 && pic.height > 0;
}

bool DecodeWmf(const QByteArray& d, TRpPicture& pic) {
  // The placeable header gives the size; the records follow it.
  if (d.size() < 22 + 18 || Get32(d, 0) != 0x9AC6CDD7u) return false;
  // Signed 16-bit bounding box, measured in the units per inch read next.
  const int left = Get16s(d, 6), top = Get16s(d, 8), right = Get16s(d, 10), bottom = Get16s(d, 12);
  const int inch = Get16u(d, 14);
  // Zero units per inch is refused, as it is the divisor below.
  if (inch == 0) return false;
  // Drops the 22-byte placeable header and keeps only the metafile itself. At least 18 bytes
  // remain, since d has at least 40.
  const QByteArray meta = d.mid(22);
  const int type = Get16u(meta, 0);
  // The metafile type must be 1 or 2 and its header size 9 words.
  if ((type != 1 && type != 2) || Get16u(meta, 2) != 9) return false;
  pic.kind = TRpPicture::pkWmf;
  pic.meta = meta;
  // At 1440 units per inch, a width of 1440 units gives 96 pixels.
  pic.width = int(std::clamp<long long>(RoundOf(double(right - left) * 96 / inch), 0, 65535));
  pic.height = int(std::clamp<long long>(RoundOf(double(bottom - top) * 96 / inch), 0, 65535));
  return pic.width > 0 && pic.height > 0;
}

// The size is read from the header first when the reader can tell it, so oversized pictures are
// refused before their pixels are decoded.
bool DecodeRaster(const QByteArray& d, const char* format, TRpPicture& pic, QString* error) {
  QBuffer buf;
  buf.setData(d);
  buf.open(QIODevice::ReadOnly);
  QImageReader reader(&buf, format);
  const QSize sz = reader.size();
  if (sz.isValid() && (sz.width() > 32767 || sz.height() > 32767 ||
                       (long long)sz.width() * sz.height() > 64LL * 1024 * 1024)) {
    if (error) *error = QStringLiteral("picture too large");
    return false;
  }
  QImage img;
  // The decoded image is checked too, for readers that could not report a size in advance.
  if (!reader.read(&img) || img.isNull() || img.width() > 32767 || img.height() > 32767) {
    if (error) *error = reader.errorString();
    return false;
  }
  pic.kind = TRpPicture::pkRaster;
  pic.image = img;
  pic.width = img.width();
  pic.height = img.height();
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------
// Picture format

TRpImageFormat::TRpImageFormat(uint16_t x, uint16_t y)
    : FSizeX(x), FSizeY(y), FSizeXmm(x * RpPictures::MmPerPixel), FSizeYmm(y * RpPictures::MmPerPixel) {}

// Zero becomes 1 and an old scale of 0 counts as 1. The size in pixels and in mm follow the ratio,
// so 100 to 50 halves both, and when proportional the Y values follow too.
void TRpImageFormat::SetScaleX(uint16_t value) {
  if (value == 0) value = 1;
  const double k = double(value) / (FScaleX == 0 ? 1 : FScaleX);
  FScaleX = value;
  FSizeX = ToUInt16(RoundOf(FSizeX * k));
  FSizeXmm = FSizeXmm * k;
  if (FProportional) {
    FScaleY = ToUInt16(RoundOf(k * FScaleY));
    FSizeY = ToUInt16(RoundOf(k * FSizeY));
    FSizeYmm = k * FSizeYmm;
  }
}

void TRpImageFormat::SetScaleY(uint16_t value) {
  if (value == 0) value = 1;
  const double k = double(value) / (FScaleY == 0 ? 1 : FScaleY);
  FScaleY = value;
  FSizeY = ToUInt16(RoundOf(FSizeY * k));
  FSizeYmm = FSizeYmm * k;
  if (FProportional) {
    FScaleX = ToUInt16(RoundOf(k * FScaleX));
    FSizeX = ToUInt16(RoundOf(k * FSizeX));
    FSizeXmm = k * FSizeXmm;
  }
}

void TRpImageFormat::SetSizeXmm(double value) {
  // Non-positive, NaN and unchanged values are ignored. With proportional set, the Y size in mm is
  // rounded to a whole number.
  if (!(value > 0) || value == FSizeXmm) return;
  const double k = FSizeXmm > 0 ? value / FSizeXmm : 1;
  FSizeXmm = value;
  FSizeX = ToUInt16(RoundOf(FSizeX * k));
  FScaleX = ToUInt16(RoundOf(k * FScaleX));
  if (FProportional) {
    FSizeYmm = double(RoundOf(k * FSizeYmm));
    FSizeY = ToUInt16(RoundOf(k * FSizeY));
    FScaleY = ToUInt16(RoundOf(k * FScaleY));
  }
}

void TRpImageFormat::SetSizeYmm(double value) {
  // Same as SetSizeXmm with the axes swapped; with proportional set, the X size in mm is rounded
  // to a whole number.
  if (!(value > 0) || value == FSizeYmm) return;
  const double k = FSizeYmm > 0 ? value / FSizeYmm : 1;
  FSizeYmm = value;
  FSizeY = ToUInt16(RoundOf(FSizeY * k));
  FScaleY = ToUInt16(RoundOf(k * FScaleY));
  if (FProportional) {
    FSizeXmm = double(RoundOf(k * FSizeXmm));
    FSizeX = ToUInt16(RoundOf(k * FSizeX));
    FScaleX = ToUInt16(RoundOf(k * FScaleX));
  }
}

void TRpImageFormat::SetSizeXY(uint16_t x, uint16_t y) {
  FSizeX = x;
  FSizeY = y;
  // Resets the scales to 100 and derives the mm sizes from the pixel sizes.
  FScaleX = FScaleY = 100;
  FSizeXmm = x * RpPictures::MmPerPixel;
  FSizeYmm = y * RpPictures::MmPerPixel;
}

void TRpImageFormat::FitScaleToX(uint16_t x) {
  if (x == 0) x = 1;
  if (FSizeX == 0) return;
  // The scale is x as a percentage of FSizeX. With scale 100 and FSizeX 200, x = 100 gives scale
  // 50, and SetScaleX halves the size to 100.
  SetScaleX(ToUInt16(RoundOf(double(x) / FSizeX * 100)));
}

void TRpImageFormat::FitScaleToY(uint16_t y) {
  if (y == 0) y = 1;
  if (FSizeY == 0) return;
  SetScaleY(ToUInt16(RoundOf(double(y) / FSizeY * 100)));
}

void TRpImageFormat::SetBorder(const TRpImageBorder& value) {
  FBorder = value;
  // Clamps the width to 0..3.5; a NaN width fails the test and becomes 3.5.
  if (!(FBorder.Width <= 3.5f)) FBorder.Width = 3.5f;
  if (FBorder.Width < 0) FBorder.Width = 0;
  // Twentieths of the width: 1.5 gives 30. A width below 0.025 rounds to 0 and switches the border
  // off.
  FBorderTwips = uint8_t(std::min<long long>(RoundOf(double(FBorder.Width) * 20), 75));
  if (FBorderTwips == 0) FBorder.BrType = brNone;
}

void TRpImageFormat::SetBorderType(TRpBorderType BrType, uint16_t ColorIndex, float BrWidth) {
  TRpImageBorder b;
  b.BrType = BrType;
  b.ColorIndex = ColorIndex;
  b.Width = BrWidth;
  // Goes through SetBorder so the same clamping and twips apply.
  SetBorder(b);
}

// ---------------------------------------------------------------------------
// Decoders and metafiles

bool RpPictures::DecodeJpeg(const QByteArray& data, QImage& out, QString* error) {
  // Allocated by JpegToRgb with malloc and released here after the copy.
  unsigned char* pixels = nullptr;
  int w = 0, h = 0;
  char message[JMSG_LENGTH_MAX];
  if (!JpegToRgb(reinterpret_cast<const unsigned char*>(data.constData()), (unsigned long)data.size(), &pixels, &w,
                 &h, message)) {
    if (error) *error = QString::fromLatin1(message);
    return false;
  }
  QImage img(w, h, QImage::Format_RGB888);
  // Copied row by row, because QImage rows may be padded beyond w * 3 bytes.
  for (int y = 0; y < h; ++y) std::memcpy(img.scanLine(y), pixels + size_t(y) * size_t(w) * 3, size_t(w) * 3);
  std::free(pixels);
  out = img;
  return true;
}

bool RpPictures::Decode(const QByteArray& data, const QString& hint, TRpPicture& pic, QString* error) {
  // Starts from an empty picture. On failure, pic may still be partly filled by the metafile
  // decoders.
  pic = TRpPicture();
  QString kind = hint;
  // Without a hint, the format is guessed from the leading bytes. Data matching none of them ends
  // in "unknown picture format".
  if (kind.isEmpty()) {
    if (data.startsWith("\xFF\xD8")) kind = QStringLiteral("jpg");
    else if (data.startsWith("GIF8")) kind = QStringLiteral("gif");
    else if (data.startsWith("\x89PNG")) kind = QStringLiteral("png");
    else if (data.startsWith("BM")) kind = QStringLiteral("bmp");
    else if (data.startsWith(QByteArray("\xD7\xCD\xC6\x9A", 4))) kind = QStringLiteral("wmf");
    else if (data.size() >= 44 && Get32(data, 0) == 1 && Get32(data, 40) == 0x464D4520u) kind = QStringLiteral("emf");
    else if (data.startsWith(QByteArray("\0\0\1\0", 4))) kind = QStringLiteral("ico");
  }
  // JPEG goes through libjpeg, so CMYK files are handled by the conversion above.
  if (kind == u"jpg" || kind == u"jpeg" || kind == u"jpe" || kind == u"jfif") {
    QImage img;
    if (!DecodeJpeg(data, img, error)) return false;
    pic.kind = TRpPicture::pkRaster;
    pic.image = img;
    pic.width = img.width();
    pic.height = img.height();
    return true;
  }
  // The metafile decoders set no error text on failure.
  if (kind == u"emf") return DecodeEmf(data, pic);
  if (kind == u"wmf") return DecodeWmf(data, pic);
  if (kind == u"bmp" || kind == u"dib") return DecodeRaster(data, "bmp", pic, error);
  if (kind == u"png") return DecodeRaster(data, "png", pic, error);
  if (kind == u"gif") return DecodeRaster(data, "gif", pic, error);
  if (kind == u"ico") return DecodeRaster(data, "ico", pic, error);
  if (error) *error = QStringLiteral("unknown picture format");
  return false;
}

QByteArray RpPictures::MakeEmf(const TRpPicture& pic, int frameW, int frameH) {
  // An enhanced metafile from a file is copied with its frame rewritten to 0, 0, frameW, frameH,
  // so it appears at the size chosen in MakeRTFString.
  if (pic.kind == TRpPicture::pkEmf) {
    QByteArray b = pic.meta;
    Set32(b, 24, 0);
    Set32(b, 28, 0);
    Set32(b, 32, frameW);
    Set32(b, 36, frameH);
    return b;
  }
  // A raster picture is wrapped in a new enhanced metafile of three records: the header, one
  // stretched-bits record and the end record.
  const int w = pic.width, h = pic.height;
  int bitsSize = 0;
  const QByteArray dib = Dib24(pic.image, bitsSize);
  QByteArray b;
  // Header
  Put32(b, 1);
  Put32(b, 88);
  Put32(b, 0), Put32(b, 0), Put32(b, w - 1), Put32(b, h - 1);  // bounds, device units
  Put32(b, 0), Put32(b, 0), Put32(b, frameW), Put32(b, frameH);  // frame, 0.01 mm
  Put32(b, 0x464D4520);  // " EMF"
  // Format version field.
  Put32(b, 0x10000);
  Put32(b, 0);  // size, set below
  Put32(b, 3);  // records
  Put16(b, 1);  // handles
  Put16(b, 0);
  Put32(b, 0), Put32(b, 0), Put32(b, 0);  // description, palette
  Put32(b, 960), Put32(b, 960);           // reference device: 96 dots per inch
  Put32(b, 254), Put32(b, 254);
  // The pixels, drawn at (0, 0) in their own size.
  Put32(b, 81);  // EMR_STRETCHDIBITS
  // 80 bytes of fixed fields precede the DIB. Its 40-byte info header sits at offset 80 and the
  // pixels at 120 = 80 + 40.
  Put32(b, 80 + dib.size());
  Put32(b, 0), Put32(b, 0), Put32(b, w - 1), Put32(b, h - 1);
  Put32(b, 0), Put32(b, 0);  // destination
  Put32(b, 0), Put32(b, 0);  // source
  Put32(b, w), Put32(b, h);
  Put32(b, 80), Put32(b, 40);             // info header
  Put32(b, 120), Put32(b, bitsSize);      // bits
  Put32(b, 0);                            // DIB_RGB_COLORS
  Put32(b, 0x00CC0020);                   // SRCCOPY
  // The destination size equals the source size, so pixels are drawn one to one in device units.
  Put32(b, w), Put32(b, h);
  b.append(dib);
  // End
  Put32(b, 14);
  Put32(b, 20);
  Put32(b, 0);
  Put32(b, 16);
  Put32(b, 20);
  // The total file size at offset 48 is patched once all records are appended.
  Set32(b, 48, b.size());
  return b;
}

QByteArray RpPictures::MakeWmf(const TRpPicture& pic) {
  // A Windows metafile read from a file is returned as it is.
  if (pic.kind == TRpPicture::pkWmf) return pic.meta;
  const int w = pic.width, h = pic.height;
  int bitsSize = 0;
  const QByteArray dib = Dib24(pic.image, bitsSize);
  QByteArray r;
  auto record = [&](int func, const QByteArray& params) {
    // Record size in 16-bit words, including its 6-byte head; 2 parameter bytes give (6 + 2) / 2 =
    // 4. The DIB size is even, since its rows are padded to four bytes.
    Put32(r, (6 + params.size()) / 2);
    Put16(r, func);
    r.append(params);
  };
  QByteArray p;
  Put16(p, 8);  // MM_ANISOTROPIC
  record(0x0103, p);
  p.clear();
  Put16(p, 0), Put16(p, 0);
  record(0x020B, p);  // window origin (y, x)
  p.clear();
  Put16(p, h), Put16(p, w);
  record(0x020C, p);  // window extent (y, x)
  p.clear();
  Put32(p, 0x00CC0020);  // SRCCOPY
  Put16(p, 0);           // DIB_RGB_COLORS
  Put16(p, h), Put16(p, w), Put16(p, 0), Put16(p, 0);  // source height, width, y, x
  Put16(p, h), Put16(p, w), Put16(p, 0), Put16(p, 0);  // destination height, width, y, x
  p.append(dib);
  // The size of the largest record in words, which the header must state.
  const int biggest = (6 + p.size()) / 2;
  record(0x0F43, p);  // META_STRETCHDIB
  record(0x0000, QByteArray());  // end
  QByteArray b;
  // The 18-byte header: type, header size of 9 words, version, total size in words, object count,
  // largest record and an unused field.
  Put16(b, 1);  // memory metafile
  Put16(b, 9);
  Put16(b, 0x0300);
  Put32(b, (18 + r.size()) / 2);
  Put16(b, 0);
  Put32(b, biggest);
  Put16(b, 0);
  b.append(r);
  return b;
}

// ---------------------------------------------------------------------------
// Writers

bool TRpRTF::LoadPictureFile(const QString& name, TRpPicture& pic) const {
  // Only regular files inside the allowed folder, and not beyond the size
  // limit: a template must not make the program read arbitrary files.
  QString base = FImageBaseDir;
  // Without a configured folder, the folder of the input file is used.
  if (base.isEmpty() && !FInFile.isEmpty()) base = QFileInfo(FInFile).absolutePath();
  if (base.isEmpty() || name.trimmed().isEmpty()) return false;
  const QFileInfo baseInfo(base);
  // Resolves links and dot segments; it is empty when the folder does not exist.
  const QString baseCanon = baseInfo.canonicalFilePath();
  if (baseCanon.isEmpty() || !baseInfo.isDir()) return false;
  // A relative name is joined to the folder. An absolute name stands alone and is then held to the
  // prefix check.
  const QFileInfo fi(QDir(baseCanon).filePath(name));
  if (!fi.exists() || !fi.isFile()) return false;
  const QString canon = fi.canonicalFilePath();
  // The trailing slash keeps a sibling folder such as "/img2" from matching a base of "/img".
  const QString prefix = baseCanon.endsWith(u'/') ? baseCanon : baseCanon + u'/';
  if (canon.isEmpty() || !canon.startsWith(prefix)) return false;
  const QFileInfo target(canon);
  // The size is checked before reading, and the read below takes at most one byte past the limit,
  // so a file that grew in between is still refused.
  if (!target.isFile() || target.size() > FImageMaxSize) return false;
  QFile f(canon);
  if (!f.open(QIODevice::ReadOnly)) return false;
  const QByteArray data = f.read(FImageMaxSize + 1);
  if (data.size() > FImageMaxSize) return false;
  // The lower-cased extension serves as the format hint.
  return RpPictures::Decode(data, fi.suffix().toLower(), pic);
}

void TRpRTF::WriteGraphicVarRTF(const QString& s, const TRpFieldFormat& fmt, const QString& soutrtf) {
  TRpPicture pic;
  if (!LoadPictureFile(s, pic)) {
    // A file that cannot be loaded is written as visible text, followed by soutrtf.
    wr(txt2rtf(QStringLiteral("#Can't load file ") + s) + soutrtf);
    return;
  }
  if (HasOption(eoGraphicsWmfCompatible)) WritePictureWMF(pic, fmt);
  else WritePicture(pic, fmt);
  wr(soutrtf);
}

void TRpRTF::WriteGraphicRTF(IRpField* Fld, const TRpFieldFormat& fmt, const QString& soutrtf) {
  const QByteArray data = Fld->AsBytes();
  // Data of 20 bytes or fewer counts as no picture, and only soutrtf is written.
  if (data.size() <= 20) {
    wr(soutrtf);
    return;
  }
  const QByteArray head = data.left(20);
  QString hint;
  // The markers are searched anywhere in the first 20 bytes. With no match the hint stays empty
  // and Decode guesses from the leading bytes.
  if (head.contains("GIF8")) hint = QStringLiteral("gif");
  else if (head.contains("JFIF")) hint = QStringLiteral("jpg");
  TRpPicture pic;
  QString error;
  if (!RpPictures::Decode(data, hint, pic, &error))
    RpRaise(QStringLiteral("Invalid picture in field ") + Fld->FieldName() +
            (error.isEmpty() ? QString() : QStringLiteral(": ") + error));
  if (HasOption(eoGraphicsWmfCompatible)) WritePictureWMF(pic, fmt);
  else WritePicture(pic, fmt);
  wr(soutrtf);
}

void TRpRTF::WritePictureResult(TRpPictureResult* result, const TRpFieldFormat& fmt) {
  // A missing or empty result writes nothing at all.
  if (!result || result->Data.isEmpty()) return;
  TRpPicture pic;
  QString error;
  if (!RpPictures::Decode(result->Data, QString(), pic, &error))
    RpRaise(QStringLiteral("Invalid picture") + (error.isEmpty() ? QString() : QStringLiteral(": ") + error));
  if (HasOption(eoGraphicsWmfCompatible)) WritePictureWMF(pic, fmt);
  else WritePicture(pic, fmt);
}

QString TRpRTF::MakeRTFString(const TRpPicture& pic, const TRpFieldFormat& fmt, bool wmf, int& frameW,
                              int& frameH) {
  // At 96 dots per inch a picture's size in pixels is its own.
  TRpImageFormat f(ToUInt16(pic.width), ToUInt16(pic.height));
  // The callback may change the size, scale and border before any of them is read.
  if (OnImageFormat) OnImageFormat(fmt.precision, f);
  // A border colour index outside the colour table falls back to 0.
  if (f.Border().ColorIndex >= FColorCount) f.SetBorderColorIndex(0);
  // Frame size in 0.01 mm, as the EMF header expects; 25.4 mm gives 2540.
  frameW = int(RoundOf(f.SizeXmm() * 100));
  frameH = int(RoundOf(f.SizeYmm() * 100));
  QString s = QStringLiteral("{\\pict\\picscalex");
  // The metafile form has fixed scales of 100 and a size taken from pixels. The EMF form carries
  // the scales and a size taken from mm.
  if (wmf) {
    s += QStringLiteral("100\\picscaley100\\piccropl0\\piccropr0\\piccropt0\\piccropb0\\picw") +
         IntToStr(RoundOf(f.SizeX() * 26.4596930676)) + QStringLiteral("\\pich") +
         IntToStr(RoundOf(f.SizeY() * 26.4596930676)) + QStringLiteral("\\wmetafile8");
  } else {
    s += IntToStr(f.ScaleX()) + QStringLiteral("\\picscaley") + IntToStr(f.ScaleY()) +
         QStringLiteral("\\piccropl0\\piccropr0\\piccropt0\\piccropb0\\picw") +
         IntToStr(RoundOf(5669 * f.SizeXmm() / 100)) + QStringLiteral("\\pich") +
         IntToStr(RoundOf(5669 * f.SizeYmm() / 100)) + QStringLiteral("\\emfblip");
  }
  static const char* const kBorder[] = {"", "\\brdrs", "\\brdrdb", "\\brdrth", "\\brdrsh", "\\brdrdot", "\\brdrhair"};
  const int bt = int(f.Border().BrType);
  // Border types 1 to 6 map to their control words; 0 and anything else add none.
  if (bt > 0 && bt < 7) s += QLatin1String(kBorder[bt]);
  const TRpColor& c = BasicColor(f.Border().ColorIndex);
  // The colour is entered in the colour table even when there is no border.
  const int idx = FRTFColor.UseColor(QStringLiteral("\\red") + IntToStr(c.fr) + QStringLiteral("\\green") +
                                     IntToStr(c.fg) + QStringLiteral("\\blue") + IntToStr(c.fb) + u';');
  if (f.Border().BrType != brNone)
    s += QStringLiteral("\\brdrw") + IntToStr(f.BorderTwips()) + QStringLiteral("\\brdrcf") + IntToStr(idx);
  return s;
}

void TRpRTF::WriteGraphicBits(const QByteArray& data) {
  // Binary mode writes \bin with the byte count and then the raw bytes. Otherwise the bytes are
  // written as upper-case hex, two characters per byte.
  if (HasOption(eoGraphicsBinary)) {
    wr(QStringLiteral("\\bin") + IntToStr(data.size()) + u' ');
    wrBytes(data);
  } else {
    wr(QStringLiteral(" "));
    wrBytes(data.toHex().toUpper());
  }
  // Closes the group that MakeRTFString opened.
  wr(QStringLiteral("\r}"));
}

// An enhanced metafile; a Windows metafile read from a file keeps its kind.
void TRpRTF::WritePicture(const TRpPicture& pic, const TRpFieldFormat& fmt) {
  // An empty picture writes nothing.
  if (pic.IsEmpty()) return;
  if (pic.kind == TRpPicture::pkWmf) {
    WritePictureWMF(pic, fmt);
    return;
  }
  int fw = 0, fh = 0;
  // MakeRTFString must run first, as it computes the frame that MakeEmf writes into the header.
  wr(MakeRTFString(pic, fmt, false, fw, fh));
  WriteGraphicBits(RpPictures::MakeEmf(pic, fw, fh));
}

// A Windows metafile; an enhanced metafile read from a file keeps its kind,
// as it cannot be converted without the Windows graphics layer.
void TRpRTF::WritePictureWMF(const TRpPicture& pic, const TRpFieldFormat& fmt) {
  if (pic.IsEmpty()) return;
  if (pic.kind == TRpPicture::pkEmf) {
    int fw = 0, fh = 0;
    wr(MakeRTFString(pic, fmt, false, fw, fh));
    WriteGraphicBits(RpPictures::MakeEmf(pic, fw, fh));
    return;
  }
  int fw = 0, fh = 0;
  wr(MakeRTFString(pic, fmt, true, fw, fh));
  WriteGraphicBits(RpPictures::MakeWmf(pic));
}
