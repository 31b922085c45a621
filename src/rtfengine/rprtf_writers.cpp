// The value writers: text, numbers, dates, Booleans and links.
#include "platform/Cp1252.h"
#include "rtfengine/rprtf.h"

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
    wr(lang + txt2rtf(v) + soutrtf);
    return;
  }
  switch (fmt.fmtnumber) {
    case fmtNOFORMAT:
      wr(lang);
      wr(txt2rtf(s));
      wr(soutrtf);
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
      wr(lang + txt2rtf(pattern.isEmpty() ? DateTimeToStr(d, FFmtSett) : FormatDateTime(pattern, d, FFmtSett)) +
         soutrtf);
      return;
    }
    case fmtFBOOL: {
      const bool t = s == FTrueValue || s.toUpper() == QLatin1String("TRUE");
      wr(lang + txt2rtf(t ? FTrueValue : FFalseValue) + soutrtf);
      return;
    }
    case fmtFRTF:
      FlushOut();
      InsertRtfValue(Cp1252::fromUnicode(s), fmt);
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
  while (s.endsWith(u' ')) s.chop(1);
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
    wr(QStringLiteral("\\lang") + DefLang + u' ' + txt2rtf(GetFieldString(Fld, fmt)) + soutrtf);
    return;
  }
  if (fmt.fmtnumber == fmtFLNK) {
    WriteLink(Fld->AsString(), soutrtf);
    return;
  }
  if (fmt.fmtnumber == fmtFRTF) {
    FlushOut();
    InsertRtfValue(Fld->AsBytes().isEmpty() ? Cp1252::fromUnicode(Fld->AsString()) : Fld->AsBytes(), fmt);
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
