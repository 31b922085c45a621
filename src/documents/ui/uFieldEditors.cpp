#include "documents/ui/uFieldEditors.h"

#include <QFocusEvent>
#include <QKeyEvent>
#include <QRegularExpressionValidator>
#include <QWheelEvent>

#include "documents/uDocUtils.h"
#include "platform/DelphiFormat.h"
#include "platform/MessageBox.h"
#include "platform/ui/KeyboardUse.h"

QValidator::State TWholeCharactersValidator::validate(QString& input, int& pos) const {
  qsizetype kept = 0;
  const qsizetype n = input.size();
  for (qsizetype i = 0; i < n; ++i) {
    const QChar c = input[i];
    if (c.isHighSurrogate() && i + 1 < n && input[i + 1].isLowSurrogate()) {
      input[kept++] = c;
      input[kept++] = input[++i];
    } else if (c.isSurrogate()) {
      if (i < pos) --pos;  // the caret stays after what it followed
    } else {
      input[kept++] = c;
    }
  }
  input.truncate(kept);
  return Acceptable;
}

QValidator::State TUpperCaseValidator::validate(QString& input, int& pos) const {
  TWholeCharactersValidator::validate(input, pos);
  input = input.toUpper();
  return Acceptable;
}

bool ParseItalianNumber(const QString& AText, double& AValue) {
  QString s = AText.trimmed();
  s.remove(u'.');
  if (s.isEmpty()) return false;
  return TryStrToFloat(s, AValue, FormatSettings::italian());
}

// ---------------------------------------------------------------------------

TDateFieldEdit::TDateFieldEdit(QWidget* parent) : QLineEdit(parent) {
  setMaxLength(10);
  setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9/.\\-]{0,10}")), this));
  setPlaceholderText(QStringLiteral("gg/mm/aaaa"));
  connect(this, &QLineEdit::editingFinished, this, &TDateFieldEdit::Normalize);
}

Variant TDateFieldEdit::Date() const { return ConvertToDate(Variant(text())); }

void TDateFieldEdit::SetDate(const Variant& AValue) {
  Variant d = AValue.isDate() ? AValue : ConvertToDate(AValue);
  if (d.isNull() || !d.isDate()) {
    setText(QString());
    return;
  }
  setText(FormatDateTime(QStringLiteral("dd/mm/yyyy"), d.toDouble()));
}

void TDateFieldEdit::Normalize() {
  const Variant d = ConvertToDate(Variant(text()));
  if (!d.isNull()) SetDate(d);
}

bool TDateFieldEdit::HoldsWrongDate() const { return !text().isEmpty() && Date().isNull(); }

void TDateFieldEdit::WarnWrongDate() {
  // Emptying the editor would throw away what the user typed without a
  // word; the text stays and the field's check keeps it from being taken.
  DocMessages::ShowWarning(
      QStringLiteral("La data \"%1\" non è valida.\rScrivere una data esistente nella forma gg/mm/aaaa.").arg(text()),
      QStringLiteral("Attenzione"));
}

bool TDateFieldEdit::ConfirmDate() {
  if (!HoldsWrongDate()) return true;
  WarnWrongDate();
  GiveKeyboardFocus(this, Qt::OtherFocusReason);
  return false;
}

void TDateFieldEdit::keyPressEvent(QKeyEvent* e) {
  if (e->key() == Qt::Key_Up || e->key() == Qt::Key_Down) {
    e->accept();
    return;
  }
  // Enter on a wrong date says what is wrong, here, and goes no further.
  if (IsPlainEnter(e) && HoldsWrongDate()) {
    e->accept();
    WarnWrongDate();
    return;
  }
  QLineEdit::keyPressEvent(e);
}

void TDateFieldEdit::focusOutEvent(QFocusEvent* e) {
  const Qt::FocusReason reason = e->reason();
  QLineEdit::focusOutEvent(e);
  // Another window coming up (a message, a list, another program) is no
  // leaving of the field, nor is a form closing; and a field whose page
  // went away under it is out of the user's sight.
  if (reason == Qt::ActiveWindowFocusReason || reason == Qt::PopupFocusReason) return;
  if (window()->isVisible() && !isVisible()) return;
  if (!HoldsWrongDate()) return;
  WarnWrongDate();
  // The warning asks for a correction: the keyboard comes back here once it
  // is read, instead of staying in the field that Tab or a click reached.
  // Not at once: the focus is still being handed over.
  QMetaObject::invokeMethod(
      this,
      [this] {
        if (isVisible() && isEnabled()) GiveKeyboardFocus(this, Qt::OtherFocusReason);
      },
      Qt::QueuedConnection);
}

void TDateFieldEdit::wheelEvent(QWheelEvent* e) { e->ignore(); }

// ---------------------------------------------------------------------------

TNumberFieldEdit::TNumberFieldEdit(QWidget* parent) : QLineEdit(parent) {
  setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[-+]?[0-9.]*(,[0-9]*)?")), this));
  setAlignment(Qt::AlignRight);
  connect(this, &QLineEdit::textEdited, this, &TNumberFieldEdit::TextEdited);
}

void TNumberFieldEdit::SetDisplayFormat(const QString& AFormat) {
  FDisplayFormat = AFormat;
  ShowValue(hasFocus());
}

void TNumberFieldEdit::SetRange(double AMin, double AMax) {
  FMin = AMin;
  FMax = AMax;
}

void TNumberFieldEdit::SetValue(const Variant& AValue) {
  if (AValue.isEmptyOrNull()) {
    FValue = Variant::null();
  } else if (AValue.isNumeric()) {
    FValue = Variant(AValue.toDouble());
  } else {
    double d = 0;
    FValue = ParseItalianNumber(AValue.toString(), d) ? Variant(d) : Variant::null();
  }
  ShowValue(hasFocus());
}

void TNumberFieldEdit::TextEdited(const QString& AText) {
  double d = 0;
  FValue = ParseItalianNumber(AText, d) ? Variant(d) : Variant::null();
}

void TNumberFieldEdit::ShowValue(bool AEditing) {
  if (FValue.isNull()) {
    setText(QString());
    return;
  }
  const double d = FValue.toDouble();
  if (AEditing || FDisplayFormat.isEmpty())
    setText(FloatToStr(d));
  else
    setText(FormatFloat(FDisplayFormat, d));
}

void TNumberFieldEdit::focusInEvent(QFocusEvent* e) {
  ShowValue(true);
  QLineEdit::focusInEvent(e);
}

void TNumberFieldEdit::focusOutEvent(QFocusEvent* e) {
  // The range holds only when one of its ends is set.
  if (!FValue.isNull() && (FMin != 0 || FMax != 0)) {
    double d = std::max(FValue.toDouble(), FMin);
    if (FMax > FMin) d = std::min(d, FMax);
    FValue = Variant(d);
  }
  ShowValue(false);
  QLineEdit::focusOutEvent(e);
}

void TNumberFieldEdit::wheelEvent(QWheelEvent* e) { e->ignore(); }

// ---------------------------------------------------------------------------

void TFieldComboBox::keyPressEvent(QKeyEvent* e) {
  // The arrows never change the choice by accident; Alt+Down opens the
  // list, as F4 does, and the choice is made there.
  if (e->key() == Qt::Key_Down && e->modifiers() == Qt::AltModifier) {
    showPopup();
    e->accept();
    return;
  }
  if (e->key() == Qt::Key_Up || e->key() == Qt::Key_Down) {
    e->accept();
    return;
  }
  QComboBox::keyPressEvent(e);
}

void TFieldComboBox::wheelEvent(QWheelEvent* e) { e->ignore(); }

// ---------------------------------------------------------------------------

void TPopupTextEdit::keyPressEvent(QKeyEvent* e) {
  const QString t = e->text();
  if (t.size() == 1) {
    const QChar c = t.at(0);
    if ((c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z')) {
      DocMessages::ShowInfo(QStringLiteral("Selezionare un elemento con l'apposito pulsante a destra."),
                            QStringLiteral("Informazioni"));
      e->accept();
      return;
    }
  }
  QPlainTextEdit::keyPressEvent(e);
}
