#pragma once
// Pictures written into the output: their size and frame, the decoders and
// the enhanced and Windows metafiles that carry them.
#include <QByteArray>
#include <QImage>
#include <QString>
#include <cstdint>
#include <functional>

enum TRpBorderType { brNone = 0, brSingle, brDouble, brThick, brShadow, brDot, brHair };

struct TRpImageBorder {
  TRpBorderType BrType = brNone;
  float Width = 0;           // points
  uint16_t ColorIndex = 0;   // index in the engine's palette
};

// The size and frame of one picture, offered to OnImageFormat before the
// picture is written.
class TRpImageFormat {
 public:
  TRpImageFormat(uint16_t x, uint16_t y);

  uint16_t SizeX() const { return FSizeX; }
  uint16_t SizeY() const { return FSizeY; }
  uint16_t ScaleX() const { return FScaleX; }
  uint16_t ScaleY() const { return FScaleY; }
  double SizeXmm() const { return FSizeXmm; }
  double SizeYmm() const { return FSizeYmm; }
  const TRpImageBorder& Border() const { return FBorder; }
  uint8_t BorderTwips() const { return FBorderTwips; }
  bool Proportional() const { return FProportional; }

  void SetScaleX(uint16_t value);
  void SetScaleY(uint16_t value);
  void SetSizeXmm(double value);
  void SetSizeYmm(double value);
  void SetSizeXY(uint16_t x, uint16_t y);
  void FitScaleToX(uint16_t x);
  void FitScaleToY(uint16_t y);
  void SetBorder(const TRpImageBorder& value);
  void SetBorderType(TRpBorderType BrType, uint16_t ColorIndex, float BrWidth);
  void SetProportional(bool v) { FProportional = v; }
  // Keeps the type and width of the frame and takes another colour.
  void SetBorderColorIndex(uint16_t i) { FBorder.ColorIndex = i; }

 private:
  uint16_t FSizeX, FSizeY;
  uint16_t FScaleX = 100, FScaleY = 100;
  double FSizeXmm, FSizeYmm;
  TRpImageBorder FBorder;
  uint8_t FBorderTwips = 0;
  bool FProportional = true;
};

using TRpOnImageFormat = std::function<void(int32_t FormatIndex, TRpImageFormat& ImageFormat)>;

// A decoded picture: pixels, or a metafile kept as it was read.
struct TRpPicture {
  enum Kind { pkNone, pkRaster, pkEmf, pkWmf };
  Kind kind = pkNone;
  QImage image;       // pkRaster
  QByteArray meta;    // pkEmf: the whole file; pkWmf: the records without the placeable header
  int width = 0, height = 0;  // pixels
  bool IsEmpty() const { return kind == pkNone || width <= 0 || height <= 0; }
};

namespace RpPictures {
constexpr double MmPerPixel = 0.264596930676;
// Decodes the bytes of a picture file; false when they are no picture the
// engine reads. The hint (a file extension, lower case, or empty) chooses
// the decoder; without one the content decides.
bool Decode(const QByteArray& data, const QString& hint, TRpPicture& pic, QString* error = nullptr);
// JPEG through libjpeg.
bool DecodeJpeg(const QByteArray& data, QImage& out, QString* error = nullptr);
// The picture as an enhanced metafile with the given frame (0.01 mm).
QByteArray MakeEmf(const TRpPicture& pic, int frameW, int frameH);
// The picture as a Windows metafile (anisotropic mapping mode), without a
// placeable header.
QByteArray MakeWmf(const TRpPicture& pic);
}  // namespace RpPictures
