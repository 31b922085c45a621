#include "textcontrol/TxmContainer.h"

#include <QtEndian>

#include "platform/Base64.h"
#include "textcontrol/RtfHeader.h"

namespace txm {

QByteArray Wrap(const QByteArray& rtf) {
  const rtf::HeaderInfo h = rtf::ParseHeader(rtf::Tokenize(rtf));
  auto value = [&](int k, int fallback) { return h.page[k] > 0 ? h.page[k] : fallback; };
  // lLeftMargin, lTopMargin, lRightMargin, lBottomMargin, lHeight, lWidth
  const qint32 fields[7] = {kVersionWithPage, value(2, 1440), value(3, 1440), value(4, 1440),
                            value(5, 1440),   value(1, 16838), value(0, 11906)};
  QByteArray out(kHeaderSize, '\0');
  for (int i = 0; i < 7; ++i) qToLittleEndian<qint32>(fields[i], out.data() + 4 * i);
  // nPaperSize and the reserved word stay 0
  return out + rtf;
}

QString DocData(const QByteArray& rtf) { return EncodeBase64(Wrap(rtf)); }

}  // namespace txm
