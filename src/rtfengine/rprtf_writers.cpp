// The value writers: text, numbers, dates, Booleans and links.
#include <array>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/Cp1252.h"
#include "rtfengine/rprtf.h"
#include "rtfengine/rprtf_rtfvalue.h"

namespace {

TFloatFormat FloatFormatOf(int fmtnumber) {
  switch (fmtnumber) {
    case fmtFEXP: return TFloatFormat::ffExponent;
    case fmtFNUM: case fmtFNUMR: return TFloatFormat::ffNumber;
    case fmtFCUR: return TFloatFormat::ffCurrency;
    default: return TFloatFormat::ffFixed;
  }
}

bool IsNumberFormat(int n) {
  return n >= 0 && n < RpBaseFormatsCount && RpBaseFormatsArr[n].isfloat;
}

QString FormatName(int n) {
  return (n >= 0 && n < RpBaseFormatsCount) ? QString::fromLatin1(RpBaseFormatsArr[n].name) : IntToStr(n);
}

}  // namespace

void TRpBaseRTFReport::wrTxt(const QString& prefix, const QString& s, const QString& tail) {
  if (!FOutf) return;
  const QChar* c = s.constData();
  const qsizetype n = s.size();
  // At most six bytes a character ("\page "). The prefix and the tail come
  // from the program and the template, which hold no surrogates: no pair is
  // split between the parts, whether they are written apart or joined.
  // Sixteen bytes more, for the prefix's copy below.
  char* d = OutRoom(prefix.size() + 6 * n + tail.size() + 16);
  // The prefix ("\lang1040 ") is the same text value after value: its bytes
  // are kept, with a copy of its own of the text they were made from, and
  // made again only when the text differs.
  {
    const qsizetype pn = prefix.size();
    // A text with room of its own (capacity above 0) that the kept copy
    // shares cannot have changed: a change would have detached it. Any
    // other prefix (a literal, someone else's characters) is compared.
    const bool owned = prefix.capacity() > 0;
    if (!owned || prefix.constData() != FTxtPrefix.constData() || pn != FTxtPrefix.size()) {
      if (pn != FTxtPrefix.size() ||
          std::memcmp(prefix.constData(), FTxtPrefix.constData(), size_t(pn) * sizeof(QChar)) != 0) {
        FTxtPrefixBytes.fill('\0', qMax<qsizetype>(16, pn));
        FTxtPrefixLen = EncodeOut(FTxtPrefixBytes.data(), prefix) - FTxtPrefixBytes.constData();
      }
      FTxtPrefix = owned ? prefix : QString(prefix.constData(), pn);
    }
#if defined(__SSE2__)
    // Mostly ten bytes: copied as sixteen, which the room holds, without a call.
    if (FTxtPrefixLen <= 16)
      _mm_storeu_si128(reinterpret_cast<__m128i*>(d),
                       _mm_loadu_si128(reinterpret_cast<const __m128i*>(FTxtPrefixBytes.constData())));
    else
#endif
      std::memcpy(d, FTxtPrefixBytes.constData(), size_t(FTxtPrefixLen));
    d += FTxtPrefixLen;
  }
  // Where the value's bytes begin: a character that the output's code page
  // lacks (and with UnicodeByDefault any beyond Latin-1) makes the whole
  // value a Unicode group, which txt2rtf writes from here instead.
  char* const valueStart = d;
  static const char hex[] = "0123456789ABCDEF";
  // The ASCII characters that pass unchanged.
  static constexpr auto plain = [] {
    std::array<bool, 128> t{};
    for (int k = 0; k < 128; ++k)
      t[size_t(k)] = k != 9 && k != 11 && k != 12 && k != 13 && k != '\\' && k != '{' && k != '}';
    return t;
  }();
  qsizetype i = 0;
#if defined(__SSE2__)
  // Eight characters at a time while none needs an escape or is a control
  // character or beyond ASCII.
  const __m128i high = _mm_set1_epi16(short(0xFF80));
  const __m128i below = _mm_set1_epi16(0x20);
  const __m128i bs = _mm_set1_epi16(u'\\'), lb = _mm_set1_epi16(u'{'), rb = _mm_set1_epi16(u'}');
  // Two bits set for each unit that passes unchanged.
  auto plainMask = [&](__m128i v) {
    __m128i bad = _mm_or_si128(_mm_cmplt_epi16(v, below), _mm_cmpeq_epi16(v, bs));
    bad = _mm_or_si128(bad, _mm_or_si128(_mm_cmpeq_epi16(v, lb), _mm_cmpeq_epi16(v, rb)));
    // Units of 0x8000 and above read as negative: caught by the high bits.
    const __m128i ascii = _mm_cmpeq_epi16(_mm_and_si128(v, high), _mm_setzero_si128());
    return _mm_movemask_epi8(_mm_andnot_si128(bad, ascii));
  };
  for (; i + 8 <= n; i += 8, d += 8) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c + i));
    if (plainMask(v) != 0xFFFF) break;
    _mm_storel_epi64(reinterpret_cast<__m128i*>(d), _mm_packus_epi16(v, v));
  }
  // Most values are short words and numbers. The units left after whole
  // blocks are taken as the eight that end the text, and a text of four to
  // seven units as its first four and its last four: the units taken twice
  // are written twice, the same.
  if (i < n && n >= 8 && i + 8 > n) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c + n - 8));
    if (plainMask(v) == 0xFFFF) {
      _mm_storel_epi64(reinterpret_cast<__m128i*>(d + (n - 8 - i)), _mm_packus_epi16(v, v));
      d += n - i;
      i = n;
    }
  } else if (n >= 4 && n < 8) {
    const __m128i a = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(c));
    const __m128i b = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(c + n - 4));
    if ((plainMask(a) & plainMask(b) & 0xFF) == 0xFF) {
      const int32_t wa = _mm_cvtsi128_si32(_mm_packus_epi16(a, a));
      const int32_t wb = _mm_cvtsi128_si32(_mm_packus_epi16(b, b));
      std::memcpy(d, &wa, 4);
      std::memcpy(d + n - 4, &wb, 4);
      d += n;
      i = n;
    }
  }
#endif
  for (; i < n; ++i) {
    const char16_t u = c[i].unicode();
    if (u < 0x80 && plain[u]) {
      *d++ = char(u);
      continue;
    }
    if (u < 0x80) {
      switch (u) {
        case 9: std::memcpy(d, "\\tab ", 5); d += 5; continue;
        case 11: std::memcpy(d, "\\line ", 6); d += 6; continue;
        case 12: std::memcpy(d, "\\page ", 6); d += 6; continue;
        case 13: std::memcpy(d, "\\par ", 5); d += 5; continue;
        case u'\\': case u'{': case u'}': *d++ = '\\'; break;
        default: break;
      }
      *d++ = char(u);
    } else if (txtNeedsUnicode(c[i])) {
      OutEnd(valueStart);
      wr(txt2rtf(s));
      wr(tail);
      return;
    } else if (u <= 255) {
      *d++ = '\\';
      *d++ = '\'';
      *d++ = hex[u >> 4];
      *d++ = hex[u & 15];
    } else {
      char b;
      if (Cp1252::encodeChar(c[i], b)) {
        *d++ = b;
      } else {
        // A surrogate pair is one character: one '?'.
        if (c[i].isHighSurrogate() && i + 1 < n && c[i + 1].isLowSurrogate()) ++i;
        *d++ = '?';
      }
    }
  }
  // The tail is mostly a blank or a few ASCII codes: copied here, and only
  // any other text encoded in full.
  if (const qsizetype tn = tail.size(); tn > 0) {
    const char16_t* t = reinterpret_cast<const char16_t*>(tail.constData());
    qsizetype k = 0;
    if (tn <= 16)
      for (; k < tn && t[k] < 0x80; ++k) d[k] = char(t[k]);
    d = k == tn ? d + tn : EncodeOut(d, tail);
  }
  OutEnd(d);
}

void TRpRTF::MakeFloatString(QString& s, const TRpFieldFormat& fmt) const {
  if (s.trimmed().isEmpty()) return;
  QString t = s;
  if (FFmtSett.DecimalSeparator != u'.') {
    const int p = t.indexOf(u'.');
    if (p >= 0) t[p] = FFmtSett.DecimalSeparator;
  }
  long double v = 0;
  if (!TryStrToFloat(t, v, FFmtSett)) return;
  s = FloatToStrF(v, FloatFormatOf(fmt.fmtnumber), fmt.precision, fmt.decimals, FFmtSett).trimmed();
  if (HasOption(eoNumericFormatClearZero) && ZeroOut(s)) {
    s.clear();
    return;
  }
  if (fmt.fmtnumber == fmtFFIXR || fmt.fmtnumber == fmtFNUMR) {
    const int p = s.indexOf(FFmtSett.DecimalSeparator);
    if (p < 0) {
      s += FDecimalRTerminator;
      return;
    }
    const QString after = s.mid(p + 1);
    bool digits = !after.isEmpty();
    bool zero = true;
    for (QChar c : after) {
      if (!Digit(c)) digits = false;
      else if (c != u'0') zero = false;
    }
    if (!digits) zero = StrToInt(after) == 0;  // raises on a text that is no number
    s = zero ? s.left(p) + FDecimalRTerminator : s.left(p) + FDecimalRSeparator + after;
  }
}

void TRpRTF::WriteVarRTF(const QString& s, const TRpFieldFormat& fmt, const QString& soutrtf) {
  const QString& lang = FLangPrefix;
  if (IsNumberFormat(fmt.fmtnumber)) {
    QString v = s;
    MakeFloatString(v, fmt);
    wrTxt(lang, v, soutrtf);
    return;
  }
  switch (fmt.fmtnumber) {
    case fmtNOFORMAT:
      wrTxt(lang, s, soutrtf);
      return;
    case fmtFIMG:
      WriteGraphicVarRTF(s, fmt, soutrtf);
      return;
    case fmtFLNK:
      WriteLink(s, soutrtf);
      return;
    case fmtFDTM: {
      const QString f = CmGetString(fmt.precision).trimmed();
      QString pattern;
      if (IsQuoted(f)) pattern = f.mid(1, f.size() - 2);
      else if (!f.isEmpty()) pattern = VarByName(f)->AsString();
      const TDateTime d = StrToDateTime(s, FFmtSett);
      wrTxt(lang, pattern.isEmpty() ? DateTimeToStr(d, FFmtSett) : FormatDateTime(pattern, d, FFmtSett), soutrtf);
      return;
    }
    case fmtFBOOL: {
      const bool t = s == FTrueValue || s.toUpper() == QLatin1String("TRUE");
      wrTxt(lang, t ? FTrueValue : FFalseValue, soutrtf);
      return;
    }
    case fmtFRTF:
      FlushOut();
      InsertRtfValue(RtfValueBytes(s), fmt);
      wr(soutrtf);
      return;
    default:
      throw EIllegalFunctionUse(QStringLiteral("Unknown format function ") + FormatName(fmt.fmtnumber));
  }
}

QString TRpRTF::GetFieldString(IRpField* Fld, const TRpFieldFormat& fmt) {
  const TRpFieldType t = Fld->DataType();
  auto datePattern = [&]() {
    const QString f = CmGetString(fmt.precision).trimmed();
    if (IsQuoted(f)) return f.mid(1, f.size() - 2);
    if (!f.isEmpty()) return VarByName(f)->AsString();
    return QString();
  };
  auto formatDate = [&](TDateTime d) {
    const QString p = datePattern();
    return p.isEmpty() ? DateTimeToStr(d, FFmtSett) : FormatDateTime(p, d, FFmtSett);
  };
  if (t == TRpFieldType::ftBoolean) return Fld->AsBoolean() ? FTrueValue : FFalseValue;
  if (t == TRpFieldType::ftDate || t == TRpFieldType::ftTime || t == TRpFieldType::ftDateTime) {
    if (fmt.fmtnumber == fmtFDTM) return formatDate(Fld->AsDateTime());
    QString s = Fld->AsString();
    const int blank = s.indexOf(u' ');
    if (blank > 7) s = s.left(blank);
    return s;
  }
  QString s = Fld->AsString();
  // Trailing blanks go (fixed-width columns pad with them).
  qsizetype len = s.size();
  while (len > 0 && s.at(len - 1) == u' ') --len;
  if (len < s.size()) s.truncate(len);
  if (IsNumberFormat(fmt.fmtnumber)) {
    MakeFloatString(s, fmt);
    return s;
  }
  switch (fmt.fmtnumber) {
    case fmtNOFORMAT: return s;
    case fmtFDTM: return formatDate(StrToDateTime(s, FFmtSett));
    case fmtFBOOL: return (s == FTrueValue || s.toUpper() == QLatin1String("TRUE")) ? FTrueValue : FFalseValue;
    default: throw EIllegalFunctionUse(QStringLiteral("Unknown format function ") + FormatName(fmt.fmtnumber));
  }
}

void TRpRTF::WriteFieldRTF(IRpField* Fld, const TRpFieldFormat& fmt, const QString& soutrtf) {
  const TRpFieldType t = Fld->DataType();
  if (fmt.fmtnumber == fmtFIMG || t == TRpFieldType::ftGraphic) {
    TRpFieldFormat f = fmt;
    if (f.fmtnumber != fmtFIMG) {
      f.fmtnumber = fmtFIMG;
      f.precision = 0;
    }
    WriteGraphicRTF(Fld, f, soutrtf);
    return;
  }
  if (fmt.fmtnumber == fmtNOFORMAT || IsNumberFormat(fmt.fmtnumber) || fmt.fmtnumber == fmtFDTM ||
      fmt.fmtnumber == fmtFBOOL) {
    wrTxt(FLangPrefix, GetFieldString(Fld, fmt), soutrtf);
    return;
  }
  if (fmt.fmtnumber == fmtFLNK) {
    WriteLink(Fld->AsString(), soutrtf);
    return;
  }
  if (fmt.fmtnumber == fmtFRTF) {
    FlushOut();
    InsertRtfValue(Fld->AsBytes().isEmpty() ? RtfValueBytes(Fld->AsString()) : Fld->AsBytes(), fmt);
    wr(soutrtf);
    return;
  }
  throw EIllegalFunctionUse(QStringLiteral("Unknown format function ") + FormatName(fmt.fmtnumber));
}

void TRpRTF::WriteLink(const QString& s, const QString& soutrtf) {
  QString address, caption;
  const int bar = s.indexOf(u'|');
  if (bar < 0) {
    address = s;
  } else if (bar > 0) {
    address = s.left(bar);
    caption = s.mid(bar + 1);
  }
  if (caption.isEmpty()) caption = address;
  wr(QStringLiteral("{\\field{\\*\\fldinst {\\lang") + DefLang + QStringLiteral(" HYPERLINK \"") +
     txt2rtf(address) + QStringLiteral("\" }}") + QStringLiteral("{\\fldrslt ") + QStringLiteral("\\lang") +
     DefLang + u' ' + txt2rtf(caption) + QStringLiteral("}}") + soutrtf);
}
