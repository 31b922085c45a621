/*
 * Converts check-list values between FieldValue markup and lists of states. Reading takes the
 * texts of the children of ITEMS in document order and maps them to checked flags by position.
 * Writing emits one ITEM per state, with its position as Index and "S" or "N" as text. It can add
 * them to an existing DOM node or build the whole value as a string.
 */
#include "documents/uCheckListValue.h"

#include <QDomDocument>
#include <QXmlStreamWriter>

#include "platform/XmlValues.h"

QStringList CheckListStoredStates(const QString& AMarkup) {
  QStringList states;
  if (AMarkup.trimmed().isEmpty()) return states;
  QDomDocument doc;
  if (!ParseXmlText(AMarkup, doc)) return states;
  const QDomElement root = doc.documentElement();
  if (root.tagName() != QLatin1String("FieldValue")) return states;
  const QDomElement items = root.firstChildElement(QStringLiteral("ITEMS"));
  if (items.isNull()) return states;
  // Only position counts: the Index attributes are not read, and every child element of ITEMS is
  // taken whatever its tag.
  for (QDomElement e = items.firstChildElement(); !e.isNull(); e = e.nextSiblingElement()) states.append(e.text());
  return states;
}

QList<bool> CheckListStates(const QString& AMarkup, int AChoiceCount) {
  const QStringList stored = CheckListStoredStates(AMarkup);
  QList<bool> states;
  states.reserve(qMax(0, AChoiceCount));
  // Only the exact text "S" is checked. Stored "S","N","S" with 2 choices gives true,false; with 4
  // choices it gives true,false,true,false. A negative count gives an empty list.
  for (int i = 0; i < AChoiceCount; ++i) states.append(i < stored.size() && stored.at(i) == QLatin1String("S"));
  return states;
}

void WriteCheckListItems(QDomElement ANode, const QList<bool>& AStates) {
  if (ANode.isNull()) return;
  QDomDocument doc = ANode.ownerDocument();
  QDomElement items = doc.createElement(QStringLiteral("ITEMS"));
  ANode.appendChild(items);
  for (int i = 0; i < AStates.size(); ++i) {
    QDomElement item = doc.createElement(QStringLiteral("ITEM"));
    // Index counts from 0, the same position CheckListStates reads by.
    item.setAttribute(QStringLiteral("Index"), IntToStr(i));
    item.appendChild(doc.createTextNode(AStates.at(i) ? QStringLiteral("S") : QStringLiteral("N")));
    items.appendChild(item);
  }
}

QString CheckListValueMarkup(const QString& AFieldName, const QList<bool>& AStates) {
  QString markup;
  QXmlStreamWriter w(&markup);
  w.writeStartElement(QStringLiteral("FieldValue"));
  w.writeAttribute(QStringLiteral("FieldType"), QStringLiteral("CHKL"));
  w.writeAttribute(QStringLiteral("FieldName"), AFieldName);
  w.writeStartElement(QStringLiteral("ITEMS"));
  for (int i = 0; i < AStates.size(); ++i) {
    w.writeStartElement(QStringLiteral("ITEM"));
    w.writeAttribute(QStringLiteral("Index"), IntToStr(i));
    w.writeCharacters(AStates.at(i) ? QStringLiteral("S") : QStringLiteral("N"));
    w.writeEndElement();
  }
  // The two end calls close ITEMS and then FieldValue; without them the markup would stay open.
  w.writeEndElement();
  w.writeEndElement();
  return markup;
}
