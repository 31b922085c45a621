#include "store/StepValues.h"

#include <QMap>
#include <QSet>
#include <vector>

#include "platform/Base64.h"
#include "platform/db/FbQuery.h"

namespace {

const QString kOpen = QStringLiteral("<?vorane-valori-istanza");
const QString kClose = QStringLiteral("?>");
const QString kHeader = QStringLiteral("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n");
// What follows the mark when the lines are compressed.
const QString kCompressed = QStringLiteral("z");

}  // namespace

QString StepValuesMark() { return kOpen; }

bool ReadStepValueLines(const QString& AIterXml, QString& ALines) {
  ALines.clear();
  const qsizetype at = AIterXml.indexOf(kOpen);
  if (at < 0) return true;
  const qsizetype from = at + kOpen.size();
  const qsizetype end = AIterXml.indexOf(kClose, from);
  if (end < 0) return true;
  const QString content = AIterXml.mid(from, end - from).trimmed();
  // The lines as written before they were compressed.
  if (content.isEmpty() || content.startsWith(u'<')) {
    ALines = content;
    return true;
  }
  if (!content.startsWith(kCompressed) || content.size() < 2 || !content.at(kCompressed.size()).isSpace())
    return false;
  const QByteArray packed = DecodeBase64(content.mid(kCompressed.size()));
  const QByteArray bytes = packed.isEmpty() ? QByteArray() : qUncompress(packed);
  if (bytes.isEmpty()) return false;
  ALines = QString::fromUtf8(bytes).trimmed();
  return true;
}

QString StepValueLines(const QString& AIterXml) {
  QString lines;
  ReadStepValueLines(AIterXml, lines);
  return lines;
}

QString WithoutStepValues(const QString& AIterXml) {
  const qsizetype at = AIterXml.indexOf(kOpen);
  if (at < 0) return AIterXml;
  const qsizetype end = AIterXml.indexOf(kClose, at);
  QString out = AIterXml.left(at);
  if (end >= 0) out += AIterXml.mid(end + kClose.size()).trimmed();
  if (!out.isEmpty() && !out.endsWith(u'\n')) out += u'\n';
  return out;
}

QString WithStepValues(const QString& AIterXml, const QString& ALines) {
  QString out = WithoutStepValues(AIterXml);
  if (ALines.trimmed().isEmpty()) return out;
  if (out.trimmed().isEmpty()) out = kHeader + QStringLiteral("<Registry/>\n");
  QString packed = EncodeBase64(qCompress(ALines.trimmed().toUtf8()));
  packed.replace(QStringLiteral("\r\n"), QStringLiteral("\n  "));
  return out + kOpen + u' ' + kCompressed + QStringLiteral("\n  ") + packed + QStringLiteral("?>\n");
}

QString RegistryWithLines(const QString& AInstanceXml, const QString& ALines) {
  const QString lines = QStringLiteral("\n  ") + ALines.trimmed();
  if (AInstanceXml.trimmed().isEmpty())
    return kHeader + QStringLiteral("<Registry>") + lines + QStringLiteral("\n</Registry>\n");
  QString out = AInstanceXml;
  const qsizetype empty = out.indexOf(QStringLiteral("<Registry/>"));
  if (empty >= 0) return out.replace(empty, 11, QStringLiteral("<Registry>") + lines + QStringLiteral("\n</Registry>"));
  const qsizetype end = out.lastIndexOf(QStringLiteral("</Registry>"));
  if (end < 0) return QString();
  return out.insert(end, lines + u'\n');
}

int FoldStepValues(db::FbDatabase& ADatabase) {
  struct Carrier {
    int iterId;
    QString xml;
  };
  QSet<int> changed;
  db::FbQuery q(ADatabase);
  db::FbQuery w(ADatabase);
  // A walk records its instance's active iteration when it ends: the steps
  // an interrupted one kept are the iterations after the one recorded. An
  // instance whose recorded iteration is missing is left as it is (it
  // reads as damaged).
  q.setSql(QStringLiteral(
      "SELECT i.ISTANZA_ID, MAX(t.ITER_ID) AS LAST_ITER FROM ISTANZE i JOIN ITER t ON t.ISTANZA_ID=i.ISTANZA_ID "
      "WHERE COALESCE(i.ITER_ID, 0)=0 OR EXISTS(SELECT 1 FROM ITER a WHERE a.ITER_ID=i.ITER_ID AND "
      "a.ISTANZA_ID=i.ISTANZA_ID) GROUP BY i.ISTANZA_ID, i.ITER_ID HAVING MAX(t.ITER_ID)>COALESCE(i.ITER_ID, 0)"));
  q.open();
  QMap<int, int> lastIter;
  while (!q.eof()) {
    lastIter.insert(q.asInteger(QStringLiteral("ISTANZA_ID")), q.asInteger(QStringLiteral("LAST_ITER")));
    q.next();
  }
  q.close();
  for (auto it = lastIter.cbegin(); it != lastIter.cend(); ++it) {
    w.setSql(QStringLiteral("UPDATE ISTANZE SET ITER_ID=:iter_id WHERE ISTANZA_ID=:id"));
    w.setInt(QStringLiteral("iter_id"), it.value());
    w.setInt(QStringLiteral("id"), it.key());
    w.execute();
    w.close();
    changed.insert(it.key());
  }

  QMap<int, std::vector<Carrier>> byInstance;  // ordered by ISTANZA_ID, then ITER_ID
  q.setSql(QStringLiteral("SELECT ISTANZA_ID, ITER_ID, VR_DATA FROM ITER WHERE VR_DATA CONTAINING :mark "
                          "ORDER BY ISTANZA_ID, ITER_ID"));
  q.setText(QStringLiteral("mark"), kOpen);
  q.open();
  while (!q.eof()) {
    byInstance[q.asInteger(QStringLiteral("ISTANZA_ID"))].push_back(
        Carrier{q.asInteger(QStringLiteral("ITER_ID")), q.asString(QStringLiteral("VR_DATA"))});
    q.next();
  }
  q.close();
  for (auto it = byInstance.cbegin(); it != byInstance.cend(); ++it) {
    QString lines;
    bool readable = true;
    for (const Carrier& c : it.value()) {
      QString l;
      if (!ReadStepValueLines(c.xml, l)) readable = false;
      if (!l.isEmpty()) lines += QStringLiteral("\n  ") + l;
    }
    // Values that cannot be read stay where they are, and the player tells
    // the instance damaged instead of losing them without a word.
    if (!readable) continue;
    q.setSql(QStringLiteral("SELECT VR_DATA FROM ISTANZE WHERE ISTANZA_ID=:id"));
    q.setInt(QStringLiteral("id"), it.key());
    q.open();
    const bool found = !q.eof();
    const QString base = found ? q.asString(QStringLiteral("VR_DATA")) : QString();
    q.close();
    // An instance that is gone, or whose registry cannot be extended, keeps
    // the values with its iterations, where the player reads them.
    if (!found) continue;
    const QString merged = lines.trimmed().isEmpty() ? base : RegistryWithLines(base, lines);
    if (merged.isEmpty()) continue;
    w.setSql(QStringLiteral("UPDATE ISTANZE SET VR_DATA=:vr WHERE ISTANZA_ID=:id"));
    w.setText(QStringLiteral("vr"), merged);
    w.setInt(QStringLiteral("id"), it.key());
    w.execute();
    w.close();
    for (const Carrier& c : it.value()) {
      w.setSql(QStringLiteral("UPDATE ITER SET VR_DATA=:vr WHERE ITER_ID=:id"));
      w.setText(QStringLiteral("vr"), WithoutStepValues(c.xml));
      w.setInt(QStringLiteral("id"), c.iterId);
      w.execute();
      w.close();
    }
    changed.insert(it.key());
  }
  return static_cast<int>(changed.size());
}
