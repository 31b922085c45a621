#pragma once
// Plain helpers of the document layer: conversions between stored values
// and typed values, validators of tax codes, VAT numbers and times, the
// table of text-control file formats and a few text helpers. None of them
// throws or shows a message.
//
// The message boxes of the document layer are the DocMessages family of
// platform/MessageBox.h (ShowInfo, ShowWarning, ShowMessageYesNo,
// ShowMessageWarnYesNo, ShowMessageOkCanc, ShowMessageYesNoCanc), whose
// questions default to Yes or OK.
#include <QDate>
#include <QString>
#include <QStringList>
#include <cstdint>

#include "platform/DelphiFormat.h"
#include "platform/MessageBox.h"
#include "platform/TxmFile.h"
#include "platform/Variant.h"

namespace db {
class Field;
}

// Bound on the text-control fields one pass of the merge visits.
inline constexpr int MAX_FIELD_PER_DOC = 2000;
// The ".txm" header's records under the names the document layer knows
// them by; the layout and its readers are platform/TxmFile.h.
inline constexpr int32_t CONTROL_VERSION_230 = txm::kVersionWithPage;
using TC_FILE_HEADER = txm::FileHeader;
using DOC_DATA = txm::PageBlock;

// One node of the guided form's IF tree.
struct TIFNodeInfo {
  QString type_node;  // "E" an IF block, "F" a field governed by it
  int StartFieldId = 0;
  int EndFieldId = 0;
  QString FieldName;
  QString DocFieldType;
  QString FieldLabel;
  QString Expr;
};

// What the purchase check tells about a transaction.
struct TRecTransInfo {
  bool Result = false;
  QString user_name;
  QString proc_codice;
  QString proc_titolo;
  int proc_cost = 0;
  int credito_quantita = 0;
  int credito_residuo = 0;
  QString vor_codice;
  QString vor_titolo;
  QString token;
  TDateTime decorrenza = 0;
  TDateTime scadenza = 0;
};

// One node of the purchase wizard's procedure index.
struct TNodeRecInfo {
  int Id = 0;
  int ParentId = 0;
  int ProcID = 0;
  QString codice_raccolta;
  QString proc_codice;
  QString Titolo;
  QString proc_titolo;
  QString proc_ver;
  TDateTime proc_ver_data = 0;
};

// ---- value conversions (a value may be empty, null, a number, a date or a text)

// 0 for null, empty or a text that is no number; else the value as a number.
double FieldAsFloat(const Variant& AValue);
// The value as text, null giving the empty text. Numbers are written in the
// one storage form: Italian decimal comma, no grouping, 15 significant
// digits ("1234,5"), which ConvertToFloat reads back.
QString FieldAsString(const Variant& AValue);
// 0 for null or a value that is no date; else the value as a date-time.
TDateTime FieldAsDate(const Variant& AValue);

// The same for the current value of a dataset field (nullptr, a closed
// dataset or no current row read as null).
double FieldAsFloat(const db::Field* AField);
QString FieldAsString(const db::Field* AField);
TDateTime FieldAsDate(const db::Field* AField);

// A number written with a comma as decimal separator and "." between
// thousands ("1.234,5"): a Double, or null when the text is empty, is no
// number or is zero.
Variant ConvertToFloat(const Variant& AValue);
// A date typed or stored as "dd/mm/yyyy" (any separator): a Date, or null.
Variant ConvertToDate(const Variant& AValue);

// Display format with thousands separators and ADecimal decimals:
// ",0" or ",0.00" for two decimals.
QString GetFormatFloat(int ADecimal);

// ---- validators

// Italian tax code: 16 characters whose last is the check character.
bool CheckCF(const QString& ToCheck);
// Italian VAT number: 11 digits with the check digit, optionally after a
// two-character country prefix.
bool CheckPIVA(const QString& PIVA);
// A tax code, or else a VAT number.
bool CheckCFPI(const QString& CFPIVA);
// A time typed as "hh:mm" (or the empty edit mask).
bool CheckTIME(const QString& ATime, const FormatSettings& fs = FormatSettings::italian());
// The value of a time field as it is kept: what the edit mask leaves when
// nothing was typed (its separator alone, with or without the blanks around
// it) is no time and reads as the empty text, like every other field left
// empty, so that documents show the placeholder of an empty field; any
// other text is kept as it stands.
QString TimeFieldText(const QString& AText);

// ---- text-control file formats

// Fills the table of formats (index = format code); done once, on first use.
void TC_LoadFileTypes();
const QStringList& TcFileTypeList();
// The format code of a file name's extension, or -1.
int TC_GetFileFormat(const QString& AFileName);

// ---- text helpers

// The condition inside an IF field text "{IF(...)}", or the empty text.
QString ExtracExpr(const QString& ABlock);
// Every line break (CR LF, LF CR, LF, CR) replaced by "<br>".
QString nl2br(const QString& s);
// Every line break replaced by one blank.
QString nl2sp(const QString& s);
// The item states of a check-list value (the texts of the children of
// ITEMS under the FieldValue root), in document order.
QStringList CheckListLoadValues(const QString& AXML);
// Decodes Base64 text and writes the bytes to the file (created or
// replaced). False, with the file left as it was, when it cannot be written.
bool DecodeBase64ToFile(const QString& base64, const QString& FileName);
