#include "platform/VersionCompare.h"

#include <QStringList>

namespace {

// The number at the start of one part; parts beyond the int range are
// held at its top so that they still compare as large.
long long partNumber(const QString& part) {
  long long n = 0;
  for (QChar c : part) {
    if (c < u'0' || c > u'9') break;
    n = n * 10 + (c.unicode() - u'0');
    if (n > 2147483647LL) return 2147483647LL;
  }
  return n;
}

}  // namespace

int CompareVersions(const QString& a, const QString& b) {
  const QString ta = a.trimmed(), tb = b.trimmed();
  if (ta.isEmpty() || tb.isEmpty()) return (ta.isEmpty() ? 0 : 1) - (tb.isEmpty() ? 0 : 1);
  const QStringList pa = ta.split(u'.'), pb = tb.split(u'.');
  const qsizetype n = qMax(pa.size(), pb.size());
  for (qsizetype i = 0; i < n; ++i) {
    const long long x = i < pa.size() ? partNumber(pa[i]) : 0;
    const long long y = i < pb.size() ? partNumber(pb[i]) : 0;
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}
