#pragma once
// One run of the engine on a template held in memory, for the tests: the
// merged document, or "ERR " and the message of the error that ended the run.
#include <QBuffer>

#include "rtfengine/rprtf.h"

namespace enginetest {

// The document of a template body: "{\\rtf1 ", the body, "}".
inline QByteArray Doc(const QByteArray& body) { return "{\\rtf1 " + body + "}"; }
inline QString Doc(const QString& body) { return QStringLiteral("{\\rtf1 ") + body + u'}'; }
inline QString Doc(const char* body) { return Doc(QString::fromLatin1(body)); }

inline QString Merge(TRpRTF& e, const QByteArray& tpl, const QList<IRpDataSet*>& ds = {}) {
  e.SetOutFile(QString());
  e.SetTemplateBuffer(tpl);
  QBuffer out;
  out.open(QIODevice::ReadWrite);
  try {
    e.ExecuteStream(ds, &out);
  } catch (const std::exception& ex) {
    return QStringLiteral("ERR ") + RpErrorText(ex);
  }
  return QString::fromLatin1(out.data());
}

}  // namespace enginetest
