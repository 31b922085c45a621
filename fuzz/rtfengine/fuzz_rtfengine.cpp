// Runs arbitrary bytes as a template. The first byte chooses the options;
// a few report variables of every kind are always there. Any exception of
// the engine is an accepted outcome; crashes, leaks and undefined behaviour
// are not.
#include <QBuffer>
#include <cstddef>
#include <cstdint>

#include "rtfengine/rprtf.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  TRpRTF engine;
  engine.SetOutFile(QString());
  engine.SetOptions(data[0] & 0x7F);
  engine.SetUnicodeByDefault(data[0] & 0x80);
  engine.CreateVar(QStringLiteral("A"), 1.5L);
  engine.CreateVar(QStringLiteral("S"), QStringLiteral("testo {x}\\"));
  engine.CreateVar(QStringLiteral("B"), true);
  engine.CreateVar(QStringLiteral("D"), EncodeDate(2024, 2, 29), true);
  engine.CreateVar(QStringLiteral("F"), QStringLiteral("dd/mm/yyyy"));
  TRpUDFList udfs;
  TRpUDF* f = udfs.Functions().Add();
  f->SetName(QStringLiteral("ECHO"));
  f->SetArgMaxCount(3);
  f->OnCalculate = [](TRpBaseReport*, TRpUDFArgs& args, int n, TRpObject* result) {
    auto* r = dynamic_cast<TRpReportVariable*>(result);
    if (r && n > 0)
      if (auto* v = dynamic_cast<TRpReportVariable*>(args[0])) r->SetAsString(v->AsString());
  };
  engine.SetUDFList(&udfs);
  QByteArray tpl("{\\rtf1 ");
  tpl.append(reinterpret_cast<const char*>(data + 1), int(size - 1));
  engine.SetTemplateBuffer(tpl);
  QBuffer out;
  out.open(QIODevice::ReadWrite);
  try {
    engine.ExecuteStream({}, &out);
  } catch (const std::exception&) {
  }
  return 0;
}
