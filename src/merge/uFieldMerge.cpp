// The field merge: every field of the template in TC is replaced by the
// value of the document field of the same name, formatted by its type.
#include <QDomDocument>

#include "documents/uDocExpression.h"
#include "documents/uDocField.h"
#include "documents/uDocUtils.h"
#include "merge/uDocMerger.h"
#include "platform/Base64.h"
#include "platform/DelphiFormat.h"
#include "platform/XmlValues.h"
#include "platform/db/MemTable.h"

namespace {

// A number as the documents keep it: Italian notation, "." between
// thousands. False for an empty text or one that is no number.
bool readItalianNumber(const QString& text, long double& value) {
  QString t = text.trimmed();
  // Every dot goes, so "1.234.567" reaches TryStrToFloat as "1234567".
  t.remove(u'.');
  // Checked after the dots are removed, so a text made only of blanks and dots gives false without
  // calling the parser.
  if (t.isEmpty()) return false;
  return TryStrToFloat(t, value);
}

// The text of a COL element, decoded when the cell says it is Base64.
QString cellText(const QDomElement& col) {
  const QString text = col.text();
  // The attribute is compared without regard to case, so "base64" decodes too; a missing or other
  // value returns the text unchanged.
  if (col.attribute(QStringLiteral("Encoding")).compare(QLatin1String("Base64"), Qt::CaseInsensitive) == 0)
    return DecodeString(text);
  return text;
}

// Replaces every occurrence of `from` (compared without regard to case) by
// `to`, outside string literals ('…' and "…").
QString replaceOutsideLiterals(const QString& s, const QString& from, const QString& to) {
  QString out;
  out.reserve(s.size());
  // The quote that opened the current literal, or null outside one; a literal ends only at the
  // same quote, so a " inside '…' is copied as text.
  QChar quote;
  for (qsizetype i = 0; i < s.size();) {
    const QChar c = s[i];
    if (!quote.isNull()) {
      out += c;
      if (c == quote) quote = QChar();
      ++i;
      continue;
    }
    if (c == u'\'' || c == u'"') {
      quote = c;
      out += c;
      ++i;
      continue;
    }
    // Near the end mid() returns fewer characters than `from` has, so no match is possible there.
    // Example: "{IF a OR b}" with " OR " becomes "{IF a || b}".
    if (s.mid(i, from.size()).compare(from, Qt::CaseInsensitive) == 0) {
      out += to;
      i += from.size();
      continue;
    }
    out += c;
    ++i;
  }
  return out;
}

}  // namespace

// Names are compared without regard to case, as QString::compare does with
// Qt::CaseInsensitive: both fold every character the same way, so the
// folded name finds exactly the definitions that comparison would match.
TDocField* TDocMerger::FindFieldByName(const QString& AFieldName) const {
  // The lookup hits only when FFieldByName is keyed by folded names; an unknown name gives
  // nullptr.
  return FFieldByName.value(AFieldName.toCaseFolded(), nullptr);
}

QString TDocMerger::CheckListItemValue(const TDocField* ACheckListField, int AIndex) const {
  if (!ACheckListField) return QString();
  const QStringList values = CheckListLoadValues(ACheckListField->ValueAsString);
  // AIndex counts from 1: with values ["S","N"], index 2 gives "N", while 0 or 3 gives an empty
  // string.
  if (AIndex < 1 || AIndex > values.size()) return QString();
  return values[AIndex - 1];
}

Variant TDocMerger::TblColSum(const TDocField* ATableField, const QString& AColFieldName) const {
  Variant sum(0.0);
  if (!ATableField) return sum;
  // A missing table field sums to 0, but markup that TblColSumFromMarkup rejects gives a null
  // Variant, so callers can tell the two apart.
  if (!TblColSumFromMarkup(ATableField->ValueAsString, AColFieldName, sum)) return Variant::null();
  return sum;
}

bool TDocMerger::IF_Tag(const QString& ALabel) {
  // Case-sensitive prefix test on the visible label; "{ENDIF…" labels go through the same IF-block
  // path as "{IF…".
  return ALabel.startsWith(QLatin1String("{IF")) || ALabel.startsWith(QLatin1String("{ENDIF"));
}

QString TDocMerger::IFBlockCommand(const QString& ALabel) {
  // OR is turned before AND, and the blanks around each word keep names such as "ORDER" intact.
  // Example: "{IF a AND b}" becomes "\IF a && b\". Braces are swapped everywhere, literals
  // included.
  QString s = replaceOutsideLiterals(ALabel, QStringLiteral(" OR "), QStringLiteral(" || "));
  s = replaceOutsideLiterals(s, QStringLiteral(" AND "), QStringLiteral(" && "));
  s.replace(u'{', u'\\');
  s.replace(u'}', u'\\');
  return s;
}

void TDocMerger::TCShadowTableCreated(int, int& NewTableId) {
  // FTableID is what BuildTableAtPos resets to -1 before loading TCShadow and checks afterwards.
  NewTableId = 11;
  FTableID = 11;
}

void TDocMerger::MergeDocument() {
  int visited = 0;
  int id = TC.FieldNext(0, 0);
  while (id != 0) {
    // The next id is always the first field left, so a field that a writer did not remove would
    // come back each time; this count stops the loop at MaxFields with a TTextControlError.
    if (visited >= MaxFields)
      throw TTextControlError(QStringLiteral("Il documento ha troppi campi."));
    TC.SetFieldCurrent(id);
    // Upper-cased here, but FindFieldByName folds case anyway.
    const QString name = TC.FieldData(id).toUpper();
    // IF tags are recognised by the visible label, before any definition is looked up.
    const QString label = TC.FieldText();
    if (IF_Tag(label)) {
      FieldMergeIFBlock(label);
    } else {
      const TDocField* f = FindFieldByName(name);
      // No definition, or merging disabled: the field is blanked with ADisabled true, so no
      // empty-value placeholder is written.
      if (!f || f->FieldDocMergeDisable() == QLatin1String("S")) {
        FieldMergeAsText(QString(), true);
      } else if (f->FieldCalculate() == QLatin1String("S")) {
        FieldMergeAsCalculate(f);
      } else if (f->IsCheckBox()) {
        FieldMergeAsCheckBox(f->ValueAsString);
      } else if (f->IsComboBox() || f->IsPopup()) {
        FieldMergeAsComboBox(f);
      } else if (f->IsTable()) {
        FieldMergeAsTable(f);
      } else if (f->IsCheckList()) {
        FieldMergeAsCheckList(f);
      } else if (f->IsNumber() && !f->FieldDisplayFormat().isEmpty()) {
        long double v = 0;
        bool ok = readItalianNumber(f->ValueAsString, v);
        // Both an unreadable value and a format that FormatFloat rejects end as
        // FIELD_NUM_EMPTY_VALUE.
        QString text = ok ? FormatNumber(f->FieldDisplayFormat(), v, ok) : QString();
        if (!ok) text = FIELD_NUM_EMPTY_VALUE;
        FieldMergeAsText(text, false);
      } else if (f->IsNumber()) {
        FieldMergeAsText(f->ValueAsString, false);
      } else if (f->IsDate()) {
        FieldMergeAsDate(f->ValueAsString);
      } else {
        FieldMergeAsText(f->ValueAsString, false);
      }
    }
    // Every writer removed the field it handled: the first field left is
    // the next one.
    id = TC.FieldNext(0, 0);
    ++visited;
  }
}

QString TDocMerger::FormatNumber(const QString& AFormat, long double AValue, bool& AOk) const {
  try {
    // Set before the call so that only the exception path leaves it false; only std::exception is
    // caught.
    AOk = true;
    return FormatFloat(AFormat, AValue);
  } catch (const std::exception&) {
    AOk = false;
    return QString();
  }
}

void TDocMerger::SelectCurrentFieldBlack() {
  TC.SetFormatSelection(true);
  const int start = TC.FieldStart();
  const int end = TC.FieldEnd();
  // Covers FieldStart to FieldEnd inclusive: with start 5 and end 9 the selection is 5 characters
  // from offset 4.
  TC.SetSelStart(start - 1);
  TC.SetSelLength(end - start + 1);
}

void TDocMerger::ReplaceFieldText(const QString& AText, const QString& AFontName) {
  // Font and colour are applied while the whole field is selected; the selection is then collapsed
  // so SetFieldText replaces only the field's text before the field itself is removed.
  SelectCurrentFieldBlack();
  if (!AFontName.isEmpty()) TC.SetFontName(AFontName);
  TC.SetForeColor(0);
  TC.SetSelLength(0);
  TC.SetFieldText(AText);
  TC.FieldDelete(false);
}

void TDocMerger::FieldMergeAsText(const QString& AValue, bool ADisabled) {
  QString v = AValue.trimmed();
  // A field of a disabled merge stays blank; any other empty value becomes FIELD_TEXT_EMPTY_VALUE.
  if (v.isEmpty() && !ADisabled) v = FIELD_TEXT_EMPTY_VALUE;
  ReplaceFieldText(v);
}

void TDocMerger::FieldMergeAsDate(const QString& AValue) {
  // Only a value of exactly 10 characters is written; any other length, empty included, becomes
  // FIELD_DATE_EMPTY_VALUE.
  FieldMergeAsText(AValue.size() == 10 ? AValue : FIELD_DATE_EMPTY_VALUE, false);
}

void TDocMerger::FieldMergeAsCheckBox(const QString& AValue) {
  // Only an exact "S" ticks the box; any other value, lower-case "s" included, gives the empty
  // mark.
  ReplaceFieldText(AValue == QLatin1String("S") ? CHECK_MARK_TICKED : CHECK_MARK_EMPTY, CHECK_MARK_FONT);
}

void TDocMerger::FieldMergeAsComboBox(const TDocField* ADocField) {
  QString v = ADocField->ValueAsString;
  // The first row whose Value equals the stored value supplies the Description; with no match or
  // no table the stored value is written.
  if (db::MemTable* t = ADocField->DataSourceDefs()) {
    t->first();
    while (!t->eof()) {
      if (t->field(QStringLiteral("Value"))->asString() == v) {
        v = t->field(QStringLiteral("Description"))->asString();
        break;
      }
      t->next();
    }
  }
  v = v.trimmed();
  if (v.isEmpty()) v = FIELD_CB_EMPTY_VALUE;
  ReplaceFieldText(v);
}

void TDocMerger::FieldMergeAsCalculate(const TDocField* ADocField) {
  QString text;
  Variant result;
  // A missing evaluator, a failed evaluation or an empty result writes an empty text with no
  // placeholder.
  if (FExprEval && FExprEval->Eval(ADocField->FieldCalcFunc(), result) && !result.isEmptyOrNull()) {
    text = result.toString();
    if (!ADocField->FieldDisplayFormat().isEmpty()) {
      // A result that the display format cannot take is written as it is.
      long double v = 0;
      bool ok = false;
      // Numeric results are used directly; text results are read in Italian notation.
      if (result.isNumeric()) {
        v = result.toDouble();
        ok = true;
      } else {
        ok = readItalianNumber(text, v);
      }
      if (ok) {
        const QString formatted = FormatNumber(ADocField->FieldDisplayFormat(), v, ok);
        if (ok) text = formatted;
      }
    }
  }
  ReplaceFieldText(text);
}

void TDocMerger::FieldMergeIFBlock(const QString& ALabel) {
  // The one place where backslashes are meant as the engine's delimiters.
  TC.SetLiteralBackslash(false);
  TC.SetFieldText(IFBlockCommand(ALabel));
  TC.SetLiteralBackslash(true);
  TC.FieldDelete(false);
}

void TDocMerger::FieldMergeAsCheckList(const TDocField* ADocField) {
  SelectCurrentFieldBlack();
  TC.SetForeColor(0);
  TC.SetSelLength(0);
  // Passes true, unlike the text writers, and the list is then written at the input position by
  // BuildCheckListAtPos.
  TC.FieldDelete(true);
  BuildCheckListAtPos(ADocField);
}

void TDocMerger::FieldMergeAsTable(const TDocField* ADocField) {
  SelectCurrentFieldBlack();
  TC.SetForeColor(0);
  TC.SetSelLength(0);
  TC.FieldDelete(true);
  BuildTableAtPos(ADocField);
}

void TDocMerger::BuildCheckListAtPos(const TDocField* ADocField) {
  const QStringList values = CheckListLoadValues(ADocField->ValueAsString);
  db::MemTable* t = ADocField->DataSourceDefs();
  // With no definitions the list formatting is cleared and nothing is written.
  if (!t || t->isEmpty()) {
    TC.SetListType(TTextControl::listNone);
    TC.SetSelText(QString());
    return;
  }
  // Bullets are set only when the position has no list type yet.
  if (TC.ListType() == TTextControl::listNone) TC.SetListType(TTextControl::listBullet);
  QStringList ticked;
  int i = 0;
  t->first();
  while (!t->eof()) {
    // Values follow the table's row order: row i is ticked when values[i] is "S"; rows beyond the
    // values stay unticked and extra values are ignored.
    if (i < values.size() && values[i] == QLatin1String("S"))
      ticked << nl2sp(t->field(QStringLiteral("Description"))->asString());
    ++i;
    t->next();
  }
  // Each ticked description becomes one line, joined with CR LF.
  TC.SetSelText(ticked.join(QStringLiteral("\r\n")));
}

void TDocMerger::FindTableByStartFieldCell(int& AStartRow) {
  // Row 2 is used when no STARTCELL field exists or it lies outside a table.
  AStartRow = 2;
  for (int id = TCShadow.FieldNext(0, 0); id != 0; id = TCShadow.FieldNext(id, 0)) {
    // Only the first STARTCELL field counts; the return after it means the ids walked before it
    // are still valid.
    if (TCShadow.FieldData(id).toUpper() != QLatin1String("STARTCELL")) continue;
    TCShadow.SetFieldCurrent(id);
    TCShadow.SetSelStart(TCShadow.FieldStart() - 1);
    TCShadow.SetSelLength(0);
    const int table = TCShadow.TableAtInputPos();
    const int row = TCShadow.TableRowAtInputPos();
    TCShadow.FieldDelete(true);
    if (table > 0) {
      FTableID = table;
      AStartRow = row;
    }
    return;
  }
}

void TDocMerger::BuildTableAtPos(const TDocField* ADocField) {
  FTableID = -1;
  // An empty template builds nothing; the field was already removed by FieldMergeAsTable.
  if (ADocField->TableDocTemplate().trimmed().isEmpty()) return;
  TCShadow.LoadFromMemory(ADocField->TableDocTemplate(), TTextControl::fmtRtf, false);
  if (FTableID < 0) return;
  int startRow = 2;
  FindTableByStartFieldCell(startRow);

  QDomDocument doc;
  QDomElement root;
  // A text that does not parse, or lacks a top-level FieldValue element, leaves root null and the
  // template goes into TC without rows.
  if (ParseXmlText(ADocField->ValueAsString, doc, nullptr)) {
    for (QDomNode n = doc.firstChild(); !n.isNull(); n = n.nextSibling())
      if (n.isElement() && n.nodeName() == QLatin1String("FieldValue")) {
        root = n.toElement();
        break;
      }
  }
  if (!root.isNull()) {
    int i = 0;
    for (QDomElement rowData = root.firstChildElement(); !rowData.isNull();
         rowData = rowData.nextSiblingElement(), ++i) {
      // The table always keeps one spare row at its end, copied for the next.
      const int rows = TCShadow.TableRows(FTableID);
      TCShadow.SetSelStart(TCShadow.TableCellStart(FTableID, rows, 1) - 1);
      TCShadow.SetSelLength(0);
      TCShadow.TableInsertLines(2, 1);
      // Data rows start at startRow: with startRow 2, the third child (i = 2) fills row 4.
      const int row = i + startRow;
      const bool footer = rowData.nodeName() == QLatin1String("FOOTERDATA");
      int j = 0;
      for (QDomElement col = rowData.firstChildElement(QStringLiteral("COL")); !col.isNull();
           col = col.nextSiblingElement(QStringLiteral("COL")), ++j) {
        TCShadow.SetSelLength(0);
        // Columns count from 1, following the COL elements in order.
        TCShadow.SetTableCellText(FTableID, row, j + 1, cellText(col));
        if (!footer) continue;
        // Footer cells marked "S" get a background colour and bold text; other footer cells have
        // every attribute from cellBorderLeft to cellBorderBottom set to 0.
        if (col.attribute(QStringLiteral("HasFooter")) == QLatin1String("S")) {
          TCShadow.SetTableCellAttribute(FTableID, row, j + 1, TTextControl::cellBackColor, 0xCCCCCC);
          TCShadow.SetFormatSelection(true);
          TCShadow.SetSelStart(TCShadow.TableCellStart(FTableID, row, j + 1) - 1);
          TCShadow.SetSelLength(TCShadow.TableCellLength(FTableID, row, j + 1));
          TCShadow.SetFontBold(1);
          TCShadow.SetSelLength(0);
        } else {
          for (int a = TTextControl::cellBorderLeft; a <= TTextControl::cellBorderBottom; ++a)
            TCShadow.SetTableCellAttribute(FTableID, row, j + 1, a, 0);
        }
      }
    }
    const int rows = TCShadow.TableRows(FTableID);
    TCShadow.SetSelStart(TCShadow.TableCellStart(FTableID, rows, 1) - 1);
    TCShadow.SetSelLength(0);
    // After the last data row the spare row at the end is deleted.
    TCShadow.TableDeleteLines();
  }
  // Runs whether or not rows were added: the shadow document goes into TC as RTF.
  TC.LoadFromMemory(TCShadow.SaveToMemoryBuffer(TTextControl::fmtRtf), TTextControl::fmtRtf, true);
}
