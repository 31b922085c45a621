#include "store/StepValues.h"

#include <QStringDecoder>
#include <QtEndian>
#include <algorithm>
#include <vector>

#include "platform/Base64.h"
#include "platform/XmlValues.h"
#include "platform/db/FbQuery.h"

namespace {

const QString kOpen = QStringLiteral("<?vorane-valori-istanza");
const QString kClose = QStringLiteral("?>");
const QString kHeader = QStringLiteral("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n");
// What follows the mark when the lines are compressed.
const QString kCompressed = QStringLiteral("z");
// The registry's root element, as an empty element and as the tags around
// its variables.
const QString kEmptyRegistry = QStringLiteral("<Registry/>");
const QString kRegistryStart = QStringLiteral("<Registry>");
const QString kRegistryEnd = QStringLiteral("</Registry>");
// Each line stands on its own line, indented as the registry writes its
// variables.
const QString kLineBreak = QStringLiteral("\n  ");

// Where the instruction lies in an iteration's registry text.
struct Instruction {
  qsizetype start = -1;      // of the mark; -1 when there is none
  qsizetype contentStart = 0;  // just after the mark
  qsizetype contentEnd = 0;    // at the closing "?>", or the end of the text when it has none
  qsizetype end = -1;        // just after the closing "?>"; -1 when the text was cut short

  bool found() const { return start >= 0; }
  bool closed() const { return end >= 0; }
};

Instruction FindInstruction(const QString& AIterXml) {
  Instruction ins;
  ins.start = AIterXml.indexOf(kOpen);
  if (!ins.found()) return ins;
  ins.contentStart = ins.start + kOpen.size();
  const qsizetype close = AIterXml.indexOf(kClose, ins.contentStart);
  ins.contentEnd = close < 0 ? AIterXml.size() : close;
  if (close >= 0) ins.end = close + kClose.size();
  return ins;
}

// Field lines read whole: well-formed under the registry's root, as the
// registry's reader will take them.
bool LinesReadWhole(const QString& ALines) {
  return ScanXmlText(UncarriedReferencesAsQuestionMarks(kRegistryStart + ALines + kRegistryEnd),
                     [](const QXmlStreamReader&) { return true; });
}

// The iteration's registry reads whole, and the only instruction it holds
// (beside the declaration) is the values' own. An instruction whose mark
// was changed or cut is one the program does not know: what it holds may
// be the values of a step, and passing over it would lose them.
bool OnlyKnownInstructions(const QString& AIterXml) {
  const QString target = kOpen.mid(2);
  return ScanXmlText(UncarriedReferencesAsQuestionMarks(AIterXml), [&target](const QXmlStreamReader& r) {
    return !r.isProcessingInstruction() || r.processingInstructionTarget() == target;
  });
}

// The compressed lines after the "z": Base64 of zlib data whose four-byte
// head gives the size of the UTF-8 lines. Anything less (a piece missing,
// a character out of place, a stream that does not end) is not read.
bool ReadCompressed(const QString& APacked, QString& ALines) {
  if (APacked.trimmed().isEmpty() || !IsValidBase64(APacked)) return false;
  const QByteArray packed = DecodeBase64(APacked);
  if (packed.size() < 5) return false;
  const quint32 size = qFromBigEndian<quint32>(packed.constData());
  const QByteArray bytes = qUncompress(packed);
  if (bytes.isEmpty() || quint32(bytes.size()) != size) return false;
  QStringDecoder utf8(QStringDecoder::Utf8);
  ALines = utf8.decode(bytes);
  if (utf8.hasError()) {
    ALines.clear();
    return false;
  }
  ALines = ALines.trimmed();
  return true;
}

}  // namespace

QString StepValuesMark() { return kOpen; }

bool ReadStepValueLines(const QString& AIterXml, QString& ALines) {
  ALines.clear();
  if (AIterXml.trimmed().isEmpty()) return true;
  // An instruction without its end was cut short, one with a mark changed
  // is unknown: what either held is not known, and taking it for "no
  // values" would lose them.
  if (!OnlyKnownInstructions(AIterXml)) return false;
  const Instruction ins = FindInstruction(AIterXml);
  if (!ins.found()) return true;
  if (!ins.closed()) return false;
  const QString content = AIterXml.mid(ins.contentStart, ins.contentEnd - ins.contentStart).trimmed();
  QString lines;
  if (content.isEmpty()) return true;
  if (content.startsWith(u'<')) {
    // The lines as a build before compression wrote them.
    lines = content;
  } else {
    if (!content.startsWith(kCompressed) || content.size() <= kCompressed.size() ||
        !content.at(kCompressed.size()).isSpace())
      return false;
    if (!ReadCompressed(content.mid(kCompressed.size()), lines)) return false;
  }
  if (!LinesReadWhole(lines)) return false;
  ALines = lines;
  return true;
}

QString StepValueLines(const QString& AIterXml) {
  QString lines;
  ReadStepValueLines(AIterXml, lines);
  return lines;
}

QString WithoutStepValues(const QString& AIterXml) {
  const Instruction ins = FindInstruction(AIterXml);
  if (!ins.found()) return AIterXml;
  QString out = AIterXml.left(ins.start);
  if (ins.closed()) out += AIterXml.mid(ins.end).trimmed();
  if (!out.isEmpty() && !out.endsWith(u'\n')) out += u'\n';
  return out;
}

QString WithStepValues(const QString& AIterXml, const QString& ALines) {
  QString out = WithoutStepValues(AIterXml);
  if (ALines.trimmed().isEmpty()) return out;
  if (out.trimmed().isEmpty()) out = kHeader + kEmptyRegistry + u'\n';
  // Base64 breaks its lines with CR LF; inside the instruction they become
  // the registry's own line breaks.
  QString packed = EncodeBase64(qCompress(ALines.trimmed().toUtf8()));
  packed.replace(QStringLiteral("\r\n"), kLineBreak);
  return out + kOpen + u' ' + kCompressed + kLineBreak + packed + kClose + u'\n';
}

QString RegistryWithLines(const QString& AInstanceXml, const QString& ALines) {
  const QString lines = kLineBreak + ALines.trimmed();
  if (AInstanceXml.trimmed().isEmpty()) return kHeader + kRegistryStart + lines + u'\n' + kRegistryEnd + u'\n';
  QString out = AInstanceXml;
  // A registry without variables is written as an empty element: it opens
  // and closes around the lines instead.
  const qsizetype empty = out.indexOf(kEmptyRegistry);
  if (empty >= 0) return out.replace(empty, kEmptyRegistry.size(), kRegistryStart + lines + u'\n' + kRegistryEnd);
  // Otherwise the lines go after its last variable, where a later line
  // of the same name wins when the registry is read.
  const qsizetype end = out.lastIndexOf(kRegistryEnd);
  if (end < 0) return QString();
  return out.insert(end, lines + u'\n');
}

namespace {

// The key under which ITER_IST marks a walk underway: the instance's key
// negated, which no iteration has (iteration keys come from a generator
// that starts at 1), so that nothing that deletes the rows of iterations
// meets it.
int WalkMarkKey(int AInstanceID) { return -AInstanceID; }

enum class Fold { Nothing, Done, LeftAsIs };

// The values left with one instance's iterations, put into the instance.
Fold FoldInstance(db::FbDatabase& ADatabase, int AInstanceID, int ARecordedIter) {
  struct Carrier {
    int iterId;
    QString xml;
  };
  db::FbQuery q(ADatabase);
  // Only the recorded iteration and those after it count: a step keeps
  // its values with the iteration it walked, and a walk records the active
  // iteration when it ends, having written the whole registry into the
  // instance. Values left with an older iteration were in the registry an
  // ending walk wrote (or a build that records every step wrote it over
  // them): they are outdated and must not win over it.
  q.setSql(QStringLiteral("SELECT ITER_ID, VR_DATA FROM ITER WHERE ISTANZA_ID=:id AND ITER_ID>=:recorded "
                          "ORDER BY ITER_ID"));
  q.setInt(QStringLiteral("id"), AInstanceID);
  q.setInt(QStringLiteral("recorded"), ARecordedIter);
  q.open();
  std::vector<Carrier> carriers;
  bool recordedFound = ARecordedIter <= 0;
  int lastIter = ARecordedIter;
  QString lines;
  while (!q.eof()) {
    const int iterId = q.asInteger(QStringLiteral("ITER_ID"));
    const QString xml = q.asString(QStringLiteral("VR_DATA"));
    q.next();
    if (iterId == ARecordedIter) recordedFound = true;
    lastIter = std::max(lastIter, iterId);
    QString l;
    // Values that cannot be read stay where they are, and so does the
    // instance: the player tells it damaged instead of losing them without
    // a word. So does an iteration that holds an instruction the program
    // does not know, which may be such values with their mark damaged.
    if (!ReadStepValueLines(xml, l)) return Fold::LeftAsIs;
    if (!xml.contains(kOpen)) continue;
    if (!l.isEmpty()) lines += kLineBreak + l;
    carriers.push_back(Carrier{iterId, xml});
  }
  q.close();
  // An instance whose recorded iteration is missing is left as it is (it
  // reads as damaged).
  if (!recordedFound) return Fold::LeftAsIs;
  if (carriers.empty() && lastIter == ARecordedIter) return Fold::Nothing;

  db::FbQuery w(ADatabase);
  if (!lines.trimmed().isEmpty()) {
    q.setSql(QStringLiteral("SELECT VR_DATA FROM ISTANZE WHERE ISTANZA_ID=:id"));
    q.setInt(QStringLiteral("id"), AInstanceID);
    q.open();
    const QString base = q.eof() ? QString() : q.asString(QStringLiteral("VR_DATA"));
    q.close();
    // A registry that cannot be extended keeps the values with the
    // iterations, where the player reads them.
    const QString merged = RegistryWithLines(base, lines);
    if (merged.isEmpty()) return Fold::LeftAsIs;
    w.setSql(QStringLiteral("UPDATE ISTANZE SET VR_DATA=:vr WHERE ISTANZA_ID=:id"));
    w.setText(QStringLiteral("vr"), merged);
    w.setInt(QStringLiteral("id"), AInstanceID);
    w.execute();
    w.close();
  }
  // The last iteration the walk kept becomes the active one.
  if (lastIter != ARecordedIter) {
    w.setSql(QStringLiteral("UPDATE ISTANZE SET ITER_ID=:iter_id WHERE ISTANZA_ID=:id"));
    w.setInt(QStringLiteral("iter_id"), lastIter);
    w.setInt(QStringLiteral("id"), AInstanceID);
    w.execute();
    w.close();
  }
  for (const Carrier& c : carriers) {
    w.setSql(QStringLiteral("UPDATE ITER SET VR_DATA=:vr WHERE ITER_ID=:id"));
    w.setText(QStringLiteral("vr"), WithoutStepValues(c.xml));
    w.setInt(QStringLiteral("id"), c.iterId);
    w.execute();
    w.close();
  }
  return Fold::Done;
}

}  // namespace

void MarkWalkUnderway(db::FbDatabase& ADatabase, int AInstanceID) {
  db::FbQuery q(ADatabase);
  q.setSql(QStringLiteral("SELECT 1 FROM ITER_IST WHERE ITER_ID=:mark"));
  q.setInt(QStringLiteral("mark"), WalkMarkKey(AInstanceID));
  q.open();
  const bool marked = !q.eof();
  q.close();
  if (marked) return;
  q.setSql(QStringLiteral("INSERT INTO ITER_IST (ITER_ID) VALUES (:mark)"));
  q.setInt(QStringLiteral("mark"), WalkMarkKey(AInstanceID));
  q.execute();
  q.close();
}

void ClearWalkUnderway(db::FbDatabase& ADatabase, int AInstanceID) {
  db::FbQuery q(ADatabase);
  q.setSql(QStringLiteral("DELETE FROM ITER_IST WHERE ITER_ID=:mark"));
  q.setInt(QStringLiteral("mark"), WalkMarkKey(AInstanceID));
  q.execute();
  q.close();
}

int FoldStepValues(db::FbDatabase& ADatabase) {
  // Only the instances a walk was underway on when the program stopped can
  // have values left with their iterations or a last iteration not
  // recorded; their marks are found through the index of ITER_IST, so that
  // an opening with nothing to fold reads no registry and no iteration.
  db::FbQuery q(ADatabase);
  q.setSql(QStringLiteral("SELECT ITER_ID FROM ITER_IST WHERE ITER_ID<0 ORDER BY ITER_ID DESC"));
  q.open();
  std::vector<int> marked;
  while (!q.eof()) {
    const int instance = -q.asInteger(QStringLiteral("ITER_ID"));
    if (marked.empty() || marked.back() != instance) marked.push_back(instance);
    q.next();
  }
  q.close();
  int changed = 0;
  for (int instance : marked) {
    q.setSql(QStringLiteral("SELECT COALESCE(ITER_ID, 0) AS RECORDED FROM ISTANZE WHERE ISTANZA_ID=:id"));
    q.setInt(QStringLiteral("id"), instance);
    q.open();
    const bool found = !q.eof();
    const int recorded = found ? q.asInteger(QStringLiteral("RECORDED")) : 0;
    q.close();
    // The mark stays while the instance is left as it is, so that the next
    // opening looks at it again.
    if (found && FoldInstance(ADatabase, instance, recorded) == Fold::LeftAsIs) continue;
    ClearWalkUnderway(ADatabase, instance);
    ++changed;
  }
  return changed;
}
