#pragma once
// Readers of single values in XML documents (the gateway's answers and the
// description file of a procedure package): an attribute or the text of a
// child element, as text, integer or date. A missing value reads as the
// empty text, 0 or the zero date; only a malformed 10-character date raises.
//
// Also the one way XML bytes become a DOM document: the declared encoding is
// honoured (UTF-8 when none is declared; ISO-8859-1 and windows-1252 through
// our own code-page tables), and no DTD or external entity is ever loaded.
#include <QByteArray>
#include <QDomDocument>
#include <QDomNode>
#include <QString>

#include "platform/DelphiFormat.h"

// Text of the first child element named AChildNodeName (exact name), its
// Base64 form decoded when AB64Decode; empty when there is no such child.
QString GetChildNodeValueAsString(const QDomNode& AParentNode, const QString& AChildNodeName,
                                  bool AB64Decode = false);
// The same text as an integer; 0 when absent, empty or not a number.
int GetChildNodeValueAsInteger(const QDomNode& AParentNode, const QString& AChildNodeName,
                               bool AB64Decode = false);
// The same text through ConvDate (may raise EConvertError); 0 when absent.
TDateTime GetChildNodeValueAsDate(const QDomNode& AParentNode, const QString& AChildNodeName,
                                  bool AB64Decode = false);
// The same text through ConvDateTime; 0 when absent or unreadable.
TDateTime GetChildNodeValueAsDateTime(const QDomNode& AParentNode, const QString& AChildNodeName);

// The attribute's value; empty when the node is no element or lacks it.
QString GetAttribAsString(const QDomNode& ANode, const QString& AttribName);
// The attribute's value as an integer; 0 when absent or not a number.
int GetAttribAsIntger(const QDomNode& ANode, const QString& AttribName);
// True when ANode is an element that carries the attribute (even empty).
bool HasAttrib(const QDomNode& ANode, const QString& AttribName);

// "yyyy-mm-dd": exactly 10 characters give the date of characters 1-4
// (year), 6-7 (month) and 9-10 (day); the characters at 5 and 8 are not
// looked at. Any other length gives 0. Non-digits or a day that does not
// exist raise EConvertError.
TDateTime ConvDate(const QString& d);
// "yyyy-mm-dd hh:nn:ss" (the time may be left out); 0 when unreadable.
TDateTime ConvDateTime(const QString& dt);

// Parses XML bytes into doc. False with a readable Italian reason (with
// line and column) when the bytes are not well-formed XML.
bool ParseXmlBytes(const QByteArray& bytes, QDomDocument& doc, QString* errorText = nullptr);
