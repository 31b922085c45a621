#pragma once
// The small editors of the guided form's fields: a date edit that may be
// empty, a number edit in Italian notation, a combo box and a date edit
// that arrow keys and the wheel never change, the read-only text of a pick
// list, a validator that keeps only whole characters and one that also
// turns letters into capitals as they are typed.
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QValidator>
#include <functional>

#include "platform/Variant.h"

// A line edit's maximum length counts UTF-16 code units: a character
// outside the basic plane (an emoji) typed, pasted or loaded across the
// limit would keep only its first half, which is no character at all. Such
// a half is dropped, so the editor holds whole characters only.
class TWholeCharactersValidator : public QValidator {
  Q_OBJECT
 public:
  using QValidator::QValidator;
  State validate(QString& input, int& pos) const override;
};

class TUpperCaseValidator : public TWholeCharactersValidator {
  Q_OBJECT
 public:
  using TWholeCharactersValidator::TWholeCharactersValidator;
  State validate(QString& input, int& pos) const override;
};

// A date shown as dd/mm/yyyy, or nothing. A date typed with another
// separator is rewritten as dd/mm/yyyy when the user leaves the editor;
// text that is no date stays as typed, so it can be corrected, and the user
// is told when leaving the editor or pressing Enter in it, after which the
// keyboard is (back) in the editor.
class TDateFieldEdit : public QLineEdit {
  Q_OBJECT
 public:
  explicit TDateFieldEdit(QWidget* parent = nullptr);
  // A Date, or null.
  Variant Date() const;
  // Accepts a date value or a "dd/mm/yyyy" text (any separator); anything
  // else empties the editor.
  void SetDate(const Variant& AValue);
  // Text that is no date: it stays as typed.
  bool HoldsWrongDate() const;
  // For an action that would take the editor off the screen: false, with
  // the user told, while it holds text that is no date.
  bool ConfirmDate();

 protected:
  void keyPressEvent(QKeyEvent* e) override;
  void focusOutEvent(QFocusEvent* e) override;
  void wheelEvent(QWheelEvent* e) override;

 private:
  void Normalize();
  void WarnWrongDate();
};

// A number in Italian notation. The value is kept apart from the text: the
// text shows it in the display format while the editor is not focused.
// A range applies only when the minimum or the maximum is set.
class TNumberFieldEdit : public QLineEdit {
  Q_OBJECT
 public:
  explicit TNumberFieldEdit(QWidget* parent = nullptr);
  void SetDisplayFormat(const QString& AFormat);
  void SetDecimals(int ADecimals) { FDecimals = ADecimals; }
  void SetRange(double AMin, double AMax);
  // A Double, or null when the editor is empty.
  Variant Value() const { return FValue; }
  void SetValue(const Variant& AValue);

 protected:
  void focusInEvent(QFocusEvent* e) override;
  void focusOutEvent(QFocusEvent* e) override;
  void wheelEvent(QWheelEvent* e) override;

 private:
  void TextEdited(const QString& AText);
  void ShowValue(bool AEditing);
  QString FDisplayFormat;
  int FDecimals = 0;
  double FMin = 0;
  double FMax = 0;
  Variant FValue = Variant::null();
};

// A combo box whose choice the arrow keys and the wheel never change; the
// list opens with Alt+Down, F4 or Space.
class TFieldComboBox : public QComboBox {
  Q_OBJECT
 public:
  using QComboBox::QComboBox;

 protected:
  void keyPressEvent(QKeyEvent* e) override;
  void wheelEvent(QWheelEvent* e) override;
};

// The text of a pick list: read-only; typing a letter or digit tells the
// user to use the button.
class TPopupTextEdit : public QPlainTextEdit {
  Q_OBJECT
 public:
  using QPlainTextEdit::QPlainTextEdit;

 protected:
  void keyPressEvent(QKeyEvent* e) override;
};

// Reads a number typed or shown in Italian notation ("1.234,5"); false when
// the text is no number.
bool ParseItalianNumber(const QString& AText, double& AValue);
