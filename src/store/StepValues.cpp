#include "store/StepValues.h"

#include <QMap>
#include <vector>

#include "platform/db/FbQuery.h"

namespace {

const QString kOpen = QStringLiteral("<?vorane-valori-istanza");
const QString kClose = QStringLiteral("?>");
const QString kHeader = QStringLiteral("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n");

}  // namespace

QString StepValuesMark() { return kOpen; }

QString StepValueLines(const QString& AIterXml) {
  const qsizetype at = AIterXml.indexOf(kOpen);
  if (at < 0) return QString();
  const qsizetype from = at + kOpen.size();
  const qsizetype end = AIterXml.indexOf(kClose, from);
  return end < 0 ? QString() : AIterXml.mid(from, end - from).trimmed();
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
  return out + kOpen + QStringLiteral("\n  ") + ALines.trimmed() + QStringLiteral("?>\n");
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
  QMap<int, std::vector<Carrier>> byInstance;  // ordered by ISTANZA_ID, then ITER_ID
  db::FbQuery q(ADatabase);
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
  int changed = 0;
  db::FbQuery w(ADatabase);
  for (auto it = byInstance.cbegin(); it != byInstance.cend(); ++it) {
    QString lines;
    for (const Carrier& c : it.value()) {
      const QString l = StepValueLines(c.xml);
      if (!l.isEmpty()) lines += QStringLiteral("\n  ") + l;
    }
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
    ++changed;
  }
  return changed;
}
