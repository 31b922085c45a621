#include "textcontrol/TxmContainer.h"

#include "platform/Base64.h"
#include "textcontrol/RtfHeader.h"
#include "textcontrol/TextControl.h"

namespace txm {

QByteArray Wrap(const QByteArray& rtf) {
  const rtf::HeaderInfo h = rtf::ParseHeader(rtf::Tokenize(rtf));
  // The RTF's page values and the control's defaults share their order:
  // width, height, left, top, right, bottom.
  auto value = [&](int k) { return h.page[k] > 0 ? h.page[k] : TTextControl::kDefaultPage[k]; };
  Page page;
  page.Width = value(0);
  page.Height = value(1);
  page.LeftMargin = value(2);
  page.TopMargin = value(3);
  page.RightMargin = value(4);
  page.BottomMargin = value(5);
  return Header(page) + rtf;
}

QString DocData(const QByteArray& rtf) { return EncodeBase64(Wrap(rtf)); }

}  // namespace txm
