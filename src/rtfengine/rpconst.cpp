/*
 * Implements the checked device helpers and the constant tables that rpconst.h declares.
 * RpWriteAll, RpFlush, RpSeek and RpReadExactly each clear errno, make one Qt device call at a
 * time, and on failure hand errno to RaiseIo. RaiseIo picks a reason and throws EIOError with the
 * file name and a disk-full flag. The tables describe format functions, built-in functions and
 * operator symbols, and RpBaseFunctionName and RpFindMathID look up the latter two. The only state
 * the helpers share is errno, which each one resets right before the call it checks.
 */
#include <QFileDevice>
#include <QIODevice>
#include <cerrno>
#include <cstring>

#include "rtfengine/rpconst.h"

namespace {
// Bit masks of the result kinds, matched against the argtype field of the format table; FIMG
// accepts either kind.
constexpr unsigned kValue = 1u << udfrTRpReportVariable;
constexpr unsigned kPicture = 1u << udfrTPicture;
}  // namespace

namespace {

// Only QFileDevice subclasses have a name, so any other device yields an empty string, and RaiseIo
// then words its message as being about the report results.
QString DeviceName(const QIODevice* d) {
  const auto* f = qobject_cast<const QFileDevice*>(d);
  return f ? f->fileName() : QString();
}

// err: errno right after the failed call. A file system without room shows
// as ENOSPC, or as the resource error Qt makes of it.
[[noreturn]] void RaiseIo(const QIODevice* d, const char* what, int err, const char* fallback) {
  const auto* f = qobject_cast<const QFileDevice*>(d);
  // A full disk is recognised from errno or from Qt's resource error, so it is still flagged when
  // errno was not set.
  const bool full = err == ENOSPC || err == EDQUOT || (f && f->error() == QFileDevice::ResourceError);
  const QString path = DeviceName(d);
  QString why;
  // The reason is chosen in order: disk full, then the errno text, then the device's own
  // errorString.
  if (full) why = QStringLiteral("No space left on device");
  else if (err != 0) why = QString::fromLocal8Bit(std::strerror(err));
  else why = d->errorString();
  // An empty or generic system text is replaced by the caller's fallback, so the message always
  // names a cause.
  if (why.isEmpty() || why == QLatin1String("Unknown error")) why = QLatin1String(fallback);
  QString msg = QStringLiteral("I/O error during ") + QLatin1String(what) + u' ';
  // Example: a failed write to out.rtf gives "I/O error during write of file out.rtf: No space
  // left on device".
  msg += path.isEmpty() ? QStringLiteral("of the report results") : QStringLiteral("of file ") + path;
  throw EIOError(msg + QStringLiteral(": ") + why, path, full);
}

}  // namespace

// Loops because a device may accept only part of the buffer per call. With n of zero or less,
// nothing is written.
void RpWriteAll(QIODevice* d, const char* p, qint64 n) {
  qint64 done = 0;
  while (done < n) {
    // Cleared before every call so that an errno left by earlier code is not reported as this
    // write's reason.
    errno = 0;
    const qint64 w = d->write(p + done, n - done);
    // A result of zero is treated as a failure as well, which keeps the loop from spinning forever
    // on a device that takes nothing.
    if (w <= 0) RaiseIo(d, "write", errno, "the device took fewer bytes than given");
    done += w;
  }
}

void RpFlush(QIODevice* d) {
  auto* f = qobject_cast<QFileDevice*>(d);
  // A device that is not a file has nothing to flush here, so it returns without an error.
  if (!f) return;
  errno = 0;
  if (!f->flush()) RaiseIo(d, "write", errno, "the buffered bytes could not be written");
}

void RpSeek(QIODevice* d, qint64 pos) {
  errno = 0;
  // Seeking a file hands its buffered writes over first, and fails with them.
  if (!d->seek(pos)) RaiseIo(d, "seek", errno, "the position cannot be reached");
}

// The buffer is sized up front and filled in place. For n of zero, an empty array is returned
// without reading.
QByteArray RpReadExactly(QIODevice* d, qint64 n) {
  QByteArray b(n, Qt::Uninitialized);
  qint64 done = 0;
  while (done < n) {
    errno = 0;
    // A zero result means the data ended without a system error, so 0 is passed and the reason
    // falls back to errorString or the fallback text.
    const qint64 r = d->read(b.data() + done, n - done);
    // Fewer bytes than were written: the file changed or could not be read.
    if (r <= 0) RaiseIo(d, "read", r < 0 ? errno : 0, "the file is shorter than what was written to it");
    done += r;
  }
  return b;
}

// Throws the base std::runtime_error rather than an ERpEngineError subclass, with the text
// converted to UTF-8.
void RpRaise(const QString& msg) { throw std::runtime_error(msg.toStdString()); }

// Decodes what() as UTF-8, which matches the encoding that RpRaise and ERpEngineError use when
// they store the text.
QString RpErrorText(const std::exception& e) { return QString::fromUtf8(e.what()); }

// Each id equals its index and its TRpFormatNumber value. isfloat is true exactly where
// floatformat is not none, and FFIXR and FNUMR share their float forms with FFIX and FNUM.
const TRpBaseFormatIDs RpBaseFormatsArr[RpBaseFormatsCount] = {
    {0, "NOFORMAT", 1, 1, 0, false, TRpFloatForm::none},
    {1, "FEXP", 1, 2, kValue, true, TRpFloatForm::exponent},
    {2, "FFIX", 1, 2, kValue, true, TRpFloatForm::fixed},
    {3, "FNUM", 1, 2, kValue, true, TRpFloatForm::number},
    {4, "FCUR", 1, 2, kValue, true, TRpFloatForm::currency},
    {5, "FIMG", 1, 2, kValue | kPicture, false, TRpFloatForm::none},
    {6, "FLNK", 1, 1, kValue, false, TRpFloatForm::none},
    {7, "FFIXR", 1, 2, kValue, true, TRpFloatForm::fixed},
    {8, "FNUMR", 1, 2, kValue, true, TRpFloatForm::number},
    {9, "FDTM", 2, 2, kValue, false, TRpFloatForm::none},
    {10, "FBOOL", 1, 1, kValue, false, TRpFloatForm::none},
    {11, "FRTF", 1, 1, kValue, false, TRpFloatForm::none},
};

// The entry at index k has id -(k+1), which RpBaseFunctionName relies on. The entry for -22 has an
// empty name, so looking it up gives the same empty result as an out-of-range number.
const TRPBaseFunctionIDs RpBaseFunctionsArr[RpBaseFunctionsCount] = {
    {-1, "SUM", 2, 3, udfrNil},
    {-2, "CTN", 2, 3, udfrNil},
    {-3, "CTS", 2, 3, udfrNil},
    {-4, "VAR", 1, 10000, udfrNil},
    {-5, "SYS_AND", 2, 2, udfrTRpReportVariable},
    {-6, "SYS_OR", 2, 2, udfrTRpReportVariable},
    {-7, "SYS_LTEQ", 2, 2, udfrTRpReportVariable},
    {-8, "SYS_GTEQ", 2, 2, udfrTRpReportVariable},
    {-9, "SYS_NOTEQ", 2, 2, udfrTRpReportVariable},
    {-10, "SYS_UMINUS", 1, 1, udfrTRpReportVariable},
    {-11, "SYS_UPLUS", 1, 1, udfrTRpReportVariable},
    {-12, "SYS_NOT", 1, 1, udfrTRpReportVariable},
    {-13, "SYS_MULT", 2, 2, udfrTRpReportVariable},
    {-14, "SYS_DIV", 2, 2, udfrTRpReportVariable},
    {-15, "SYS_PERCENT", 2, 2, udfrTRpReportVariable},
    {-16, "SYS_ADD", 2, 2, udfrTRpReportVariable},
    {-17, "SYS_SUB", 2, 2, udfrTRpReportVariable},
    {-18, "SYS_GT", 2, 2, udfrTRpReportVariable},
    {-19, "SYS_LT", 2, 2, udfrTRpReportVariable},
    {-20, "IF", 1, 1, udfrTRpReportVariable},
    {-21, "WHILE", 1, 1, udfrTRpReportVariable},
    {-22, "", 1, 1, udfrTRpReportVariable},
    {-23, "SYS_EQ", 2, 2, udfrTRpReportVariable},
    {-24, "SET", 2, 2, udfrNil},
    {-25, "TRIM", 1, 1, udfrTRpReportVariable},
    {-26, "MID", 2, 3, udfrTRpReportVariable},
    {-27, "SUBSTR", 2, 3, udfrTRpReportVariable},
    {-28, "COPY", 2, 3, udfrTRpReportVariable},
    {-29, "UPPER", 1, 1, udfrTRpReportVariable},
    {-30, "LOWER", 1, 1, udfrTRpReportVariable},
    {-31, "STR", 1, 3, udfrTRpReportVariable},
    {-32, "VAL", 1, 1, udfrTRpReportVariable},
    {-33, "EOF", 1, 1, udfrTRpReportVariable},
    {-34, "BOF", 1, 1, udfrTRpReportVariable},
    {-35, "NEXT", 1, 1, udfrNil},
    {-36, "PRIOR", 1, 1, udfrNil},
    {-37, "FIRST", 1, 1, udfrNil},
    {-38, "LAST", 1, 1, udfrNil},
    {-39, "INT", 1, 1, udfrTRpReportVariable},
    {-40, "FRAC", 1, 1, udfrTRpReportVariable},
    {-41, "ROUND", 1, 2, udfrTRpReportVariable},
    {-42, "NOW", 0, 0, udfrTRpReportVariable},
    {-43, "DATE", 0, 0, udfrTRpReportVariable},
    {-44, "TIME", 0, 0, udfrTRpReportVariable},
    {-45, "DATETOSTR", 1, 1, udfrTRpReportVariable},
    {-46, "DATETIMETOSTR", 1, 1, udfrTRpReportVariable},
    {-47, "TIMETOSTR", 1, 1, udfrTRpReportVariable},
    {-48, "STRTODATE", 1, 1, udfrTRpReportVariable},
    {-49, "STRTODATETIME", 1, 1, udfrTRpReportVariable},
    {-50, "STRTOTIME", 1, 1, udfrTRpReportVariable},
    {-51, "YEAR", 1, 1, udfrTRpReportVariable},
    {-52, "MONTH", 1, 1, udfrTRpReportVariable},
    {-53, "DAY", 1, 1, udfrTRpReportVariable},
    {-54, "SYEAR", 1, 1, udfrTRpReportVariable},
    {-55, "SMONTH", 1, 1, udfrTRpReportVariable},
    {-56, "SDAY", 1, 1, udfrTRpReportVariable},
    {-57, "DTOS", 1, 1, udfrTRpReportVariable},
    {-58, "STOD", 1, 1, udfrTRpReportVariable},
    {-59, "FORMATFLOAT", 2, 2, udfrTRpReportVariable},
    {-60, "POWER", 2, 2, udfrTRpReportVariable},
    {-61, "INTPOWER", 2, 2, udfrTRpReportVariable},
    {-62, "IIF", 3, 3, udfrTRpReportVariable},
    {-63, "ELSIF", 1, 1, udfrTRpReportVariable},
    {-64, "POS", 2, 2, udfrTRpReportVariable},
    {-65, "SYS_LET", 2, 2, udfrNil},
    {-66, "SYS_IIF_TEST", 1, 1, udfrTRpReportVariable},
    {-67, "SYS_IIF_TRUE", 1, 1, udfrTRpReportVariable},
    {-68, "SYS_IIF_FALSE", 1, 1, udfrTRpReportVariable},
};

QString RpBaseFunctionName(int udfnumber) {
  // Maps -1 to index 0 and -68 to index 67, the last entry. For example, -20 gives index 19, which
  // is "IF". Zero, positive numbers and anything below -68 return empty.
  if (udfnumber >= 0 || udfnumber < -RpBaseFunctionsCount) return QString();
  return QString::fromLatin1(RpBaseFunctionsArr[-udfnumber - 1].name);
}

// The sysname values match names in the built-in function table. ">=" and "=>" share SYS_GTEQ, and
// "<>" and "!=" share SYS_NOTEQ. The parentheses have no sysname and no operands.
const TRpMathID RpMathIDs[RpMathIDsCount] = {
    {"&&", "SYS_AND", 2, 3, true, true, true},
    {"||", "SYS_OR", 2, 3, true, true, true},
    {"<=", "SYS_LTEQ", 2, 5, false, false, true},
    {">=", "SYS_GTEQ", 2, 5, false, false, true},
    {"=>", "SYS_GTEQ", 2, 5, false, false, true},
    {"<>", "SYS_NOTEQ", 2, 4, false, true, true},
    {"!=", "SYS_NOTEQ", 2, 4, false, true, true},
    {":=", "SYS_LET", 2, 2, false, true, false},
    {"u-", "SYS_UMINUS", 1, 8, false, false, false},
    {"u+", "SYS_UPLUS", 1, 8, false, false, false},
    {"!", "SYS_NOT", 1, 8, true, true, true},
    {"*", "SYS_MULT", 2, 7, false, false, false},
    {"/", "SYS_DIV", 2, 7, false, false, false},
    {"%", "SYS_PERCENT", 2, 7, false, false, false},
    {"+", "SYS_ADD", 2, 6, false, false, false},
    {"-", "SYS_SUB", 2, 6, false, false, false},
    {">", "SYS_GT", 2, 5, false, false, true},
    {"<", "SYS_LT", 2, 5, false, false, true},
    {"=", "SYS_EQ", 2, 4, false, true, true},
    {"(", "", 0, 0, false, false, false},
    {")", "", 0, 1, false, false, false},
};

// Returns a pointer into the static table, or nullptr when no symbol matches. Because the lengths
// must match exactly, table order never lets a one-character symbol match a longer input.
const TRpMathID* RpFindMathID(const QString& symbol) {
  // The symbols are short ASCII texts, compared without regard to case.
  auto fold = [](char16_t c) { return c >= u'a' && c <= u'z' ? char16_t(c - 32) : c; };
  for (const auto& m : RpMathIDs) {
    // The symbols are ASCII, so their byte count equals the number of UTF-16 units in a matching
    // QString.
    const qsizetype n = qsizetype(std::strlen(m.symbol));
    if (symbol.size() != n) continue;
    qsizetype i = 0;
    while (i < n && fold(symbol.at(i).unicode()) == fold(char16_t(uchar(m.symbol[i])))) ++i;
    if (i == n) return &m;
  }
  return nullptr;
}

const bool RpBaseLangControl[8][8] = {
    {1, 1, 1, 1, 1, 0, 0, 0},
    {1, 0, 1, 1, 1, 0, 0, 0},
    {1, 0, 0, 1, 1, 0, 0, 0},
    {1, 0, 0, 1, 1, 1, 1, 1},
    {1, 0, 0, 0, 1, 1, 1, 1},
    {1, 0, 0, 0, 1, 0, 1, 0},
    {1, 1, 1, 1, 1, 1, 1, 0},
    {1, 0, 0, 0, 1, 1, 1, 1},
};
