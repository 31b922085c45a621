// The engine gathers small writes before it hands them to the work stream,
// while some writers (an FRTF value, which blanks its last paragraph mark
// after writing it) go to the stream itself. Whatever the target and however
// large the values, the document holds every piece once, in order.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QFile>
#include <QTemporaryDir>
#include <QTemporaryFile>

#include "rtfengine/rprtf.h"

namespace {

enum class Target { MemoryStream, FileStream, OutputFile };

QByteArray RunTo(Target target, const QByteArray& tpl, const QString& a, const QString& v, const QTemporaryDir& dir) {
  TRpRTF e;
  e.CreateVar(QStringLiteral("A"), a);
  e.CreateVar(QStringLiteral("V"), v);
  e.SetTemplateBuffer(tpl);
  switch (target) {
    case Target::MemoryStream: {
      e.SetOutFile(QString());
      QBuffer out;
      out.open(QIODevice::ReadWrite);
      e.ExecuteStream({}, &out);
      return out.data();
    }
    case Target::FileStream: {
      e.SetOutFile(QString());
      QTemporaryFile out(dir.filePath(QStringLiteral("streamXXXXXX")));
      if (!out.open()) return "cannot open";
      e.ExecuteStream({}, &out);
      out.seek(0);
      return out.readAll();
    }
    case Target::OutputFile: {
      const QString path = dir.filePath(QStringLiteral("out.rtf"));
      e.SetOutFile(path);
      e.Execute({});
      QFile f(path);
      if (!f.open(QIODevice::ReadOnly)) return "cannot read";
      return f.readAll();
    }
  }
  return {};
}

}  // namespace

TEST(OutputBuffer, DirectWritesAmidGatheredValuesOfEverySize) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  // "{\rtf1\par}" as an FRTF value becomes "{" "\par" "}" with the four
  // bytes of its last paragraph mark blanked by a write back into the work.
  const QString rtfValue = QStringLiteral("{\\rtf1\\par}");
  const QByteArray blanked = "{\r\r\r\r}";
  struct Case {
    const char* name;
    int size;  // characters of A
    int times;  // A, FRTF(V) pairs, then A once more
  };
  const Case cases[] = {
      {"short values", 3, 2},
      // beyond the room reserved at the start and beyond one 64 KB piece
      {"values longer than a gathered piece", 70000, 2},
      // the work outgrows memory (8 MB) and goes on in a temporary file
      {"work that moves to a file", 3 * 1024 * 1024, 3},
  };
  for (const Case& c : cases) {
    const QString a(c.size, QChar(u'x'));
    QByteArray tpl = "{\\rtf1 ";
    QByteArray expected = "{\\rtf1 ";
    for (int i = 0; i < c.times; ++i) {
      tpl += "\\\\A\\\\\\\\FRTF(V)\\\\";
      expected += "\\lang0 " + QByteArray(c.size, 'x') + blanked;
    }
    tpl += "\\\\A\\\\}";
    expected += "\\lang0 " + QByteArray(c.size, 'x') + "}";
    for (const Target t : {Target::MemoryStream, Target::FileStream, Target::OutputFile}) {
      const QByteArray got = RunTo(t, tpl, a, rtfValue, dir);
      EXPECT_EQ(got.size(), expected.size()) << c.name << " target " << int(t);
      EXPECT_TRUE(got == expected) << c.name << " target " << int(t);
    }
  }
}
