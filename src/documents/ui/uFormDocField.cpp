/*
 * Turns one field definition into a panel of widgets on the guided form and keeps the two in step.
 * CreateControls builds in a fixed order: note label, panel, input (which loads the stored value
 * through SetInitialValue), then caption, which also arranges the input in the panel's layout.
 * GetValue and CheckData read the input back by field type; CheckData stores its message in the
 * definition and recolours the caption through DrawFieldStatus. UpdatePanelHeight recomputes the
 * panel's height when the note or panel shows, hides or resizes (through eventFilter) and when
 * SetEnable hides or shows the field. Handlers set by the form receive the input widget as sender.
 */
#include "documents/ui/uFormDocField.h"

#include <QApplication>
#include <QCheckBox>
#include <QEvent>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>

#include "documents/uCheckListValue.h"
#include "documents/uDocConst.h"
#include "documents/uDocField.h"
#include "documents/uDocUtils.h"
#include "documents/uFieldLinks.h"
#include "documents/uTableData.h"
#include "documents/ui/VoCheckList.h"
#include "documents/ui/dFieldPopup.h"
#include "documents/ui/uFieldEditors.h"
#include "documents/ui/uTableField.h"
#include "platform/MessageBox.h"

namespace {

// What an empty "99:99; " time field displays: the blank character in each of the four digit
// places, with the colon kept. CheckData treats it like empty text.
const QString kEmptyTimeMask = QStringLiteral("  :  ");

// Sets both Base (the editing area of inputs) and Window (the fill of frames and labels), so one
// call colours either kind of widget.
void setBackground(QWidget* w, const QColor& c) {
  if (!w) return;
  QPalette p = w->palette();
  p.setColor(QPalette::Base, c);
  p.setColor(QPalette::Window, c);
  w->setPalette(p);
}

void setFontSize(QWidget* w) {
  QFont f = w->font();
  f.setPointSize(FONT_SIZE);
  w->setFont(f);
}

// The caption as shown: ":" added unless the label ends with ":" or "?".
QString CaptionText(const QString& ALabel) {
  // Example: "Nome" becomes "Nome:", while "Nome:", "Sei residente?" and "" come back unchanged.
  if (ALabel.isEmpty() || ALabel.endsWith(u':') || ALabel.endsWith(u'?')) return ALabel;
  return ALabel + u':';
}

}  // namespace

// No widgets exist yet; CreateControls builds them.
TFormDocField::TFormDocField(QObject* AOwner, TDocField* ADocField, const Variant& ADocFieldValue)
    : QObject(AOwner), FDocField(ADocField), FValue(ADocFieldValue) {}

TFormDocField::~TFormDocField() {
  // The widgets go first: the grid and its footer follow the table's rows.
  delete FControlPanel.data();
}

// Without a definition the name is empty, so widget names would be only their prefixes.
QString TFormDocField::FieldName() const { return FDocField ? FDocField->FieldName() : QString(); }

// The property is written only once the input exists. CreateInput copies FTag onto the input when
// it builds it, so SetTag may come before or after CreateControls.
void TFormDocField::SetTag(int ATag) {
  FTag = ATag;
  if (FControlInput) FControlInput->setProperty("Tag", ATag);
}

// ---------------------------------------------------------------------------
// Building

void TFormDocField::CreateControls(QWidget* AParent) {
  // A second call does nothing once a panel exists, and nothing is built without a definition.
  if (!FDocField || FControlPanel) return;
  // Order matters: CreatePanel adds the note label to its layout, so the note must exist first.
  // CreateCaption needs the input, or its absence, to arrange the row.
  CreateNoteLabel();
  CreatePanel(AParent);
  // If building the input throws, the field has no input, but its caption and note are still
  // built. CheckData then lets the field pass.
  try {
    CreateInput();
  } catch (const std::exception&) {
    FControlInput = nullptr;
    MessageBoxService::instance().show(
        QStringLiteral("Impossibile creare il campo \"%1\".").arg(FieldName()), QStringLiteral("Vorane"),
        MsgIcon::Information, MsgButtonSet::Ok, MsgButton::Ok);
  }
  CreateCaption();
  // A note with something to say is part of the row as soon as the form
  // shows the panel; an empty one takes no room.
  FControlLabelNote->setVisible(!FControlLabelNote->text().isEmpty());
  // Computed once all children exist; until then eventFilter may already have called it with
  // partial content.
  UpdatePanelHeight();
}

void TFormDocField::CreateNoteLabel() {
  // A link of the note (the portal's page, an address) is a Tab stop of its
  // own, shown selected, that Enter follows; a click on it leaves the
  // keyboard in the field being filled. A note without a link is no stop:
  // the keys would rest there unseen and what is typed next would be lost.
  FControlLabelNote = new LinkLabel(nullptr, Qt::TabFocus);
  FControlLabelNote->setObjectName(QStringLiteral("LBN_") + FieldName());
  FControlLabelNote->setWordWrap(true);
  FControlLabelNote->setOpenExternalLinks(false);
  FControlLabelNote->setContentsMargins(30, 10, 30, 10);
  // The text starts at the top: a note that is momentarily taller than its
  // room (while the page is still being laid out) shows its beginning, not
  // a blank middle.
  FControlLabelNote->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  FControlLabelNote->setAutoFillBackground(true);
  setBackground(FControlLabelNote, Qt::white);
  setFontSize(FControlLabelNote);
  QString html = FDocField->Note();
  // A band's note is replaced entirely in ArrangeBand, so no link is appended to it.
  if (!FDocField->IsBand()) html += FieldLinks::NoteLinkHtml(FDocField->FieldLinkAddr(), FDocField->FieldLinkDescr());
  FControlLabelNote->SetLinkText(html);
  // Hidden until CreateControls decides from the final text whether the note takes room.
  FControlLabelNote->hide();
  connect(FControlLabelNote, &QLabel::linkActivated, this, &TFormDocField::NoteLinkActivated);
  // Lets showing and hiding the note rerun UpdatePanelHeight.
  FControlLabelNote->installEventFilter(this);
}

void TFormDocField::CreatePanel(QWidget* AParent) {
  FControlPanel = new QFrame(AParent);
  FControlPanel->setObjectName(QStringLiteral("PNL_") + FieldName());
  FControlPanel->setFrameShape(QFrame::NoFrame);
  FControlPanel->setAutoFillBackground(true);
  setBackground(FControlPanel, Qt::white);
  FControlPanel->hide();
  auto* layout = new QVBoxLayout(FControlPanel);
  // A 5 px bottom margin separates rows; bands drop it below.
  layout->setContentsMargins(0, 0, 0, 5);
  layout->setSpacing(0);
  layout->addWidget(FControlLabelNote);
  const QString& t = FDocField->FieldType();
  // FHeightOffset is the room for caption and input added to the note's height in
  // UpdatePanelHeight. A plain field gets 28: with no note the panel is 28 + 5 = 33 px.
  if (t == dfTextArea || t == dfPopup)
    FHeightOffset = 80;
  else if (t == dfTable)
    FHeightOffset = 300;
  else if (t == dfCheckList)
    FHeightOffset = 250;
  else if (t == dfBand) {
    FHeightOffset = 20;
    layout->setContentsMargins(0, 0, 0, 0);
  } else
    FHeightOffset = 28;
  // Panel resizes change how the note wraps, so they also trigger a height update through
  // eventFilter.
  FControlPanel->installEventFilter(this);
}

void TFormDocField::CreateInput() {
  TDocField* d = FDocField;
  const QString& t = d->FieldType();
  QWidget* input = nullptr;
  // wire: whether WireInput connects change signals and the focus filter. Tables, check lists and
  // the placeholder button skip it.
  bool wire = true;
  bool withClick = false;
  int width = 0;  // the control's width when it does not fill its row

  if (t == dfText) {
    auto* e = new QLineEdit(FControlPanel);
    if (d->MaxLen() > 0) e->setMaxLength(d->MaxLen());
    e->setValidator(new TWholeCharactersValidator(e));
    // A width of 0 or less becomes wdText and is written back to the definition. CreateCaption
    // reads that width to give the input a fixed width.
    if (d->FieldWidth() <= 0) d->SetFieldWidth(wdText);
    width = d->FieldWidth();
    input = e;
  } else if (t == dfDate) {
    input = new TDateFieldEdit(FControlPanel);
    // Dates always get 120, whatever the definition says.
    d->SetFieldWidth(120);
    width = 120;
  } else if (t == dfCheckBox) {
    input = new QCheckBox(FControlPanel);
    d->SetFieldWidth(16);
    width = 16;
    withClick = true;
  } else if (t == dfComboBox) {
    input = new TFieldComboBox(FControlPanel);
    // For combos, 0 means the default width and a negative width means fill the row. Storing 0
    // makes CreateCaption's FieldWidth() > 0 test fail, so the combo stretches.
    if (d->FieldWidth() == 0) d->SetFieldWidth(wdComboBox);
    if (d->FieldWidth() < 0) d->SetFieldWidth(0);
    width = d->FieldWidth();
  } else if (t == dfPopup) {
    auto* e = new TPopupTextEdit(FControlPanel);
    // Read-only: the text changes only in SetInitialValue and PopupSelect, which show the
    // description matching the stored key.
    e->setReadOnly(true);
    e->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    e->setToolTip(QStringLiteral("Selezionare un elemento con l'apposito pulsante a destra"));
    setBackground(e, QApplication::palette().color(QPalette::Button));
    width = d->FieldWidth() > 0 ? d->FieldWidth() : wdText;
    input = e;
    FBtnPopup = new QPushButton(QStringLiteral(". . ."), FControlPanel);
    FBtnPopup->setObjectName(QStringLiteral("BTP_") + FieldName());
    FBtnPopup->setFixedWidth(35);
    FBtnPopup->setToolTip(QStringLiteral("Seleziona un elemento..."));
    // Without a border of its own the button would show no focus at all:
    // the focus gets a frame the user sees, so Tab never lands on it unseen.
    FBtnPopup->setStyleSheet(QStringLiteral(
        "QPushButton { background-color: #0080C0; color: white; font-weight: bold; border: none; }"
        "QPushButton:focus { border: 2px solid #FFB000; }"));
    // Enter opens the pick list only while the button has the focus; it is
    // never the form's default button.
    FBtnPopup->setAutoDefault(false);
    // The button is the only way to change the value of a pick-list field.
    connect(FBtnPopup, &QPushButton::clicked, this, &TFormDocField::PopupSelect);
  } else if (t == dfNumber) {
    auto* e = new TNumberFieldEdit(FControlPanel);
    e->SetDisplayFormat(d->FieldDisplayFormat());
    e->SetDecimals(d->Decimal());
    // Decimals and range come from the definition; display format first.
    e->SetRange(d->MinValue(), d->MaxValue());
    if (d->FieldWidth() <= 0) d->SetFieldWidth(wdNumber);
    width = d->FieldWidth();
    input = e;
  } else if (t == dfTextArea) {
    auto* e = new QPlainTextEdit(FControlPanel);
    // Tab moves to the next field instead of inserting a tab character.
    e->setTabChangesFocus(true);
    width = d->FieldWidth() > 0 ? d->FieldWidth() : wdTextArea;
    input = e;
  } else if (t == dfCodFis || t == dfCFPI || t == dfPIVA || t == dfTime) {
    auto* e = new QLineEdit(FControlPanel);
    if (t == dfTime) {
      // Two digits, a colon, two digits; blanks where nothing is typed.
      e->setInputMask(QStringLiteral("99:99; "));
      width = 50;
    } else {
      // 13 characters for a P.IVA, 16 for a codice fiscale or the combined CF/P.IVA field.
      e->setMaxLength(t == dfPIVA ? 13 : 16);
      e->setValidator(new TUpperCaseValidator(e));
      width = t == dfPIVA ? 120 : 150;
    }
    // Written back so CreateCaption gives these inputs a fixed width.
    d->SetFieldWidth(width);
    input = e;
  } else if (t == dfTable) {
    // The table's data belongs to this object; its widget belongs to the panel. The grid becomes
    // FControlInput, so the field's name and Tag go onto the grid.
    FTableData = std::make_unique<TTableData>(d);
    FTableWidget = new TTableFieldWidget(d, FTableData.get(), FControlPanel);
    FTableWidget->setContentsMargins(0, 0, 0, 0);
    input = FTableWidget->Grid();
    wire = false;
  } else if (t == dfCheckList) {
    FCheckList = new TVoCheckList(FControlPanel);
    // The list asks for a new panel height when its content height changes.
    FCheckList->OnNewHeight = [this](QObject*, int) { UpdatePanelHeight(); };
    FCheckList->OnClickItems = [this](QObject* ASender) {
      if (OnClickCheckListHandler) OnClickCheckListHandler(ASender);
    };
    input = FCheckList;
    wire = false;
  } else if (t == dfBand) {
    // A band has no input. The code below returns early, so a band gets no name, Tag or initial
    // value.
    input = nullptr;
  } else {
    // For an unknown type: a placeholder button naming the field, plus a warning shown each time
    // such a field is built.
    auto* b = new QPushButton(
        QStringLiteral("Campo: %1 (%2) Tipo: %3").arg(FieldName(), d->FieldLabel(), t), FControlPanel);
    b->setFixedWidth(120);
    b->setAutoDefault(false);
    input = b;
    wire = false;
    DocMessages::ShowWarning(
        QStringLiteral("Il campo \"%1\" di tipo \"%2\" non è supportato dalla versione corrente del programma. "
                       "Per utilizzare il campo, è necessario scaricare l'ultima versione del programma "
                       "facendo clic sull'apposito pulsante nel menu \"?\".")
            .arg(FieldName(), t),
        QStringLiteral("Attenzione"));
  }

  FControlInput = input;
  if (!input) return;
  input->setObjectName(FieldName());
  input->setProperty("Tag", FTag);
  setFontSize(input);
  // Pick lists keep their button colour; tables and check lists keep their own colours.
  if (t != dfPopup && t != dfTable && t != dfCheckList) setBackground(input, Qt::white);
  if (wire) WireInput(input, withClick);
  // The value is loaded after wiring. Setting text, state or index emits the change signals, so
  // OnChangeHandler, if already set, fires during building.
  SetInitialValue();
}

void TFormDocField::WireInput(QWidget* AInput, bool AWithClick) {
  // The filter turns focus-in and focus-out into OnEnterHandler and OnExitHandler (see
  // eventFilter).
  AInput->installEventFilter(this);
  // The first matching Qt class chooses the change signal. A widget of none of these classes gets
  // only the focus filter.
  if (auto* e = qobject_cast<QLineEdit*>(AInput))
    connect(e, &QLineEdit::textChanged, this, &TFormDocField::FireChange);
  else if (auto* cb = qobject_cast<QComboBox*>(AInput))
    connect(cb, &QComboBox::currentIndexChanged, this, &TFormDocField::FireChange);
  else if (auto* te = qobject_cast<QPlainTextEdit*>(AInput))
    connect(te, &QPlainTextEdit::textChanged, this, &TFormDocField::FireChange);
  else if (auto* ck = qobject_cast<QCheckBox*>(AInput)) {
    connect(ck, &QCheckBox::stateChanged, this, &TFormDocField::FireChange);
    // Only the check box branch of CreateInput passes AWithClick. Unlike stateChanged, which also
    // fires from setChecked in SetInitialValue, clicked comes only from the user.
    if (AWithClick)
      connect(ck, &QCheckBox::clicked, this, [this] {
        if (OnClickHandler) OnClickHandler(FControlInput);
      });
  }
}

void TFormDocField::FireChange() {
  if (OnChangeHandler && FControlInput) OnChangeHandler(FControlInput);
}

void TFormDocField::CreateCaption() {
  TDocField* d = FDocField;
  const QString& t = d->FieldType();
  // CreatePanel always gives the panel a QVBoxLayout.
  auto* layout = static_cast<QVBoxLayout*>(FControlPanel->layout());

  FControlLabel = new QLabel(FControlPanel);
  FControlLabel->setObjectName(QStringLiteral("LB_") + FieldName());
  FControlLabel->setContentsMargins(30, 0, 0, 0);
  FControlLabel->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  QFont f = FControlLabel->font();
  f.setPointSize(FONT_SIZE);
  f.setBold(true);
  FControlLabel->setFont(f);
  QPalette p = FControlLabel->palette();
  p.setColor(QPalette::WindowText, QColor(clFieldCaption));
  FControlLabel->setPalette(p);
  // The bare label. Rows other than bands and check boxes replace it below with CaptionText.
  FControlLabel->setText(d->FieldLabel());

  if (t == dfBand) {
    ArrangeBand();
    layout->addWidget(FControlLabel);
    return;
  }

  if (t == dfTable || t == dfCheckList) {
    // Caption above, the grid or the list filling the rest.
    layout->addWidget(FControlLabel);
    QWidget* body = t == dfTable ? static_cast<QWidget*>(FTableWidget) : static_cast<QWidget*>(FCheckList);
    // Stretch 1 gives the grid or list all the height below the caption.
    if (body) layout->addWidget(body, 1);
  } else {
    FInputRow = new QWidget(FControlPanel);
    auto* row = new QHBoxLayout(FInputRow);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    if (t == dfCheckBox) {
      // The box first, the caption beside it reads as its caption.
      row->addSpacing(30);
      if (FControlInput) row->addWidget(FControlInput);
      FControlLabel->setContentsMargins(4, 0, 0, 0);
      row->addWidget(FControlLabel, 1);
    } else {
      FControlLabel->setText(CaptionText(d->FieldLabel()));
      row->addWidget(FControlLabel, 0, Qt::AlignVCenter);
      if (FControlInput) {
        FControlLabel->setContentsMargins(30, 0, 8, 0);
        // The input gets a fixed width when the definition has a positive width (after
        // CreateInput's defaults), or always for dates. Otherwise it stretches with factor 1.
        const bool fixed = d->FieldWidth() > 0 || t == dfDate;
        if (fixed) {
          FControlInput->setFixedWidth(d->IsDate() ? 120 : d->FieldWidth());
          row->addWidget(FControlInput, 0, Qt::AlignLeft | Qt::AlignVCenter);
        } else {
          row->addWidget(FControlInput, 1);
        }
        if (FBtnPopup) {
          row->addSpacing(4);
          row->addWidget(FBtnPopup, 0, Qt::AlignTop);
          row->addSpacing(10);
        }
        // With a fixed width the trailing stretch keeps the input next to its caption.
        if (fixed) row->addStretch(1);
        // A 30 px right margin matches the caption's left indent; pick lists end with the 10 px
        // after their button instead.
        if (!FBtnPopup) row->addSpacing(30);
      }
    }
    layout->addWidget(FInputRow, 1);
  }

  // Required fields get a caption background in the focus colour, on top of the normal caption
  // colour.
  if (d->Required()) {
    FControlLabel->setAutoFillBackground(true);
    QPalette rp = FControlLabel->palette();
    rp.setColor(QPalette::Window, QColor(clFieldFocused));
    FControlLabel->setPalette(rp);
  }
}

void TFormDocField::ArrangeBand() {
  TDocField* d = FDocField;
  const bool asNote = d->IsFieldBAndAsNote();
  // The band's caption takes no height and stays hidden; the band's text is shown by the note
  // label instead.
  FControlLabel->setFixedHeight(0);
  FControlLabel->setAlignment(Qt::AlignCenter);
  QFont f = FControlLabel->font();
  f.setBold(!asNote);
  FControlLabel->setFont(f);
  FControlLabel->hide();

  const QString note = d->Note();
  QString html;
  // The note is used if it has any non-blank text, otherwise the label. In the as-note form either
  // text goes through nl2br; in the plain form the label is inserted as it is.
  if (!note.trimmed().isEmpty())
    html = asNote ? QStringLiteral("<img src=\"idx: 9\">&nbsp;<b>Nota informativa</b><hr><br>%1").arg(nl2br(note))
                  : QStringLiteral("<b>%1</b>").arg(nl2br(note));
  else
    html = asNote ? QStringLiteral("<img src=\"idx: 9\">&nbsp;<b>Nota informativa</b><hr><br>%1").arg(nl2br(d->FieldLabel()))
                  : QStringLiteral("<b>%1</b>").arg(d->FieldLabel());
  FControlLabelNote->SetLinkText(html);
  FControlLabelNote->setAutoFillBackground(false);
  FControlLabelNote->setToolTip(note);
  // A band shown as a note takes the tooltip colour of the application palette; other bands take
  // clFieldBand.
  const QColor panelColour =
      asNote ? QApplication::palette().color(QPalette::ToolTipBase) : QColor(clFieldBand);
  setBackground(FControlPanel, panelColour);
}

// ---------------------------------------------------------------------------
// Values

void TFormDocField::SetInitialValue() {
  TDocField* d = FDocField;
  const QString& t = d->FieldType();
  // A null or empty value becomes the empty string, so text is "" for missing values.
  const Variant value = FValue.isEmptyOrNull() ? Variant(QString()) : FValue;
  const QString text = FieldAsString(value);

  if (t == dfText || t == dfCodFis || t == dfPIVA || t == dfCFPI || t == dfTime) {
    if (auto* e = qobject_cast<QLineEdit*>(FControlInput)) {
      // Typed-in capitals apply to stored values too.
      e->setText(t == dfText || t == dfTime ? text : text.toUpper());
    }
  } else if (t == dfDate) {
    if (auto* e = qobject_cast<TDateFieldEdit*>(FControlInput)) e->SetDate(value);
  } else if (t == dfCheckBox) {
    // Checked only for exactly "S"; any other text, the empty one included, leaves it unchecked.
    if (auto* c = qobject_cast<QCheckBox*>(FControlInput)) c->setChecked(text == QLatin1String("S"));
  } else if (t == dfComboBox) {
    auto* cb = qobject_cast<QComboBox*>(FControlInput);
    if (!cb) return;
    // The items are rebuilt from the data source: each row's Description is the shown text and its
    // Value is the item data that GetValue returns.
    cb->clear();
    int selected = -1;
    if (db::MemTable* ds = d->DataSourceDefs(); ds && ds->isActive()) {
      const db::Field* fv = ds->findField(QStringLiteral("Value"));
      const db::Field* fd = ds->findField(QStringLiteral("Description"));
      for (int r = 0; fv && fd && r < ds->recordCount(); ++r) {
        const QString key = db::toVariant(ds->valueAt(r, fv)).toString();
        cb->addItem(db::toVariant(ds->valueAt(r, fd)).toString(), key);
        // There is one item per row, so the row number is the item index. The first matching row
        // wins. With no match, no data source or a missing column, the index stays -1 and nothing
        // is selected.
        if (selected < 0 && key == text) selected = r;
      }
    }
    cb->setCurrentIndex(selected);
  } else if (t == dfPopup) {
    auto* e = qobject_cast<QPlainTextEdit*>(FControlInput);
    if (!e) return;
    QString descr;
    if (db::MemTable* ds = d->DataSourceDefs(); ds && ds->isActive()) {
      const db::Field* fv = ds->findField(QStringLiteral("Value"));
      const db::Field* fd = ds->findField(QStringLiteral("Description"));
      // The last row whose Value matches gives the description. With no match the editor stays
      // empty while FValue keeps the key.
      for (int r = 0; fv && fd && r < ds->recordCount(); ++r)
        if (db::toVariant(ds->valueAt(r, fv)).toString() == text) descr = db::toVariant(ds->valueAt(r, fd)).toString();
    }
    e->setPlainText(descr);
  } else if (t == dfNumber) {
    // Only a missing value shows empty; a stored 0 is a number like any other.
    if (auto* e = qobject_cast<TNumberFieldEdit*>(FControlInput)) e->SetValue(FValue.isEmptyOrNull() ? Variant::null() : FValue);
  } else if (t == dfTextArea) {
    if (auto* e = qobject_cast<QPlainTextEdit*>(FControlInput)) {
      QString s = text;
      // CRLF and lone CR both become LF; GetValue turns LF back into CRLF. Example: "a\r\nb\rc"
      // shows as three lines "a", "b", "c".
      s.replace(QLatin1String("\r\n"), QLatin1String("\n")).replace(u'\r', u'\n');
      e->setPlainText(s);
    }
  } else if (t == dfTable) {
    LoadTableDataset(text);
  } else if (t == dfCheckList) {
    LoadCheckListDataset(text);
  }
}

QString TFormDocField::InputText() const {
  if (auto* e = qobject_cast<QLineEdit*>(FControlInput)) {
    // displayText keeps the mask's blanks, so an empty time reads as kEmptyTimeMask, which
    // CheckData recognises.
    if (FDocField->IsTime()) return e->displayText();
    return e->text();
  }
  if (auto* te = qobject_cast<QPlainTextEdit*>(FControlInput)) return te->toPlainText();
  // Other widgets, and no input at all, give the empty text.
  return QString();
}

Variant TFormDocField::GetValue(const QDomElement& ANode) {
  if (!FDocField) return Variant::null();
  const QString& t = FDocField->FieldType();
  if (t == dfText || t == dfCodFis || t == dfPIVA || t == dfCFPI || t == dfTime) {
    if (!FControlInput) return Variant::null();
    // A time left with its empty mask is stored empty, not as the mask.
    return Variant(t == dfTime ? TimeFieldText(InputText()) : InputText());
  }
  if (t == dfDate) {
    auto* e = qobject_cast<TDateFieldEdit*>(FControlInput);
    if (!e) return Variant::null();
    const Variant d = e->Date();
    // A null date gives the empty text; otherwise the date is formatted as day/month/year.
    return Variant(d.isNull() ? QString() : FormatDateTime(QStringLiteral("dd/mm/yyyy"), d.toDouble()));
  }
  if (t == dfCheckBox) {
    auto* c = qobject_cast<QCheckBox*>(FControlInput);
    if (!c) return Variant::null();
    return Variant(c->isChecked() ? QStringLiteral("S") : QStringLiteral("N"));
  }
  if (t == dfComboBox) {
    auto* cb = qobject_cast<QComboBox*>(FControlInput);
    if (!cb) return Variant::null();
    // Returns the Value column of the chosen row, or "" when nothing is selected.
    return Variant(cb->currentIndex() >= 0 ? cb->currentData().toString() : QString());
  }
  if (t == dfPopup) {
    if (!FControlInput) return Variant::null();
    // A pick list returns the key held in FValue (from the constructor or PopupSelect), not the
    // description shown.
    return FValue.isEmptyOrNull() ? Variant(QString()) : FValue;
  }
  if (t == dfNumber) {
    auto* e = qobject_cast<TNumberFieldEdit*>(FControlInput);
    if (!e) return Variant::null();
    const Variant v = e->Value();
    // An empty number is returned as 0.0, while CheckData counts the same empty number as not
    // filled.
    return v.isNull() ? Variant(0.0) : Variant(v.toDouble());
  }
  if (t == dfTextArea) {
    auto* e = qobject_cast<QPlainTextEdit*>(FControlInput);
    if (!e) return Variant::null();
    QString s = e->toPlainText();
    s.replace(u'\n', QLatin1String("\r\n"));
    return Variant(s);
  }
  if (t == dfTable) {
    SaveTableDataSet(ANode);
    // The rows go into ANode; the returned false is not the field's value.
    return Variant(false);
  }
  if (t == dfCheckList) {
    SaveCheckListDataSet(ANode);
    return Variant(false);
  }
  return Variant::null();
}

// ---------------------------------------------------------------------------
// Check

bool TFormDocField::CheckData() {
  // Flags and messages are cleared on every run, so a field corrected since the last check loses
  // its error.
  FRequiredError = false;
  FWarning = false;
  if (FDocField) {
    FDocField->SetFieldLastError(QString());
    FDocField->SetFieldLastWarning(QString());
  }
  // A field with no input, disabled through SetEnable, or whose widget was disabled explicitly
  // passes. DrawFieldStatus then restores the normal caption colour, since FRequiredError is now
  // false.
  if (!FDocField || !FControlInput || !FControlEnable || FControlInput->testAttribute(Qt::WA_ForceDisabled)) {
    DrawFieldStatus();
    return true;
  }
  const QString& t = FDocField->FieldType();
  const bool required = FDocField->Required();
  QString error;
  const QString notFilled = QStringLiteral("Campo obbligatorio non compilato");

  if (t == dfText || t == dfTextArea) {
    if (required && InputText().isEmpty()) error = notFilled;
  } else if (t == dfDate) {
    auto* e = qobject_cast<TDateFieldEdit*>(FControlInput);
    const Variant d = e ? e->Date() : Variant::null();
    // typed means the editor holds text; together with a null date it means text that does not
    // parse.
    const bool typed = e && !e->text().isEmpty();
    if (typed && d.isNull())
      // Text that is no date (31/02/2027): kept in the editor, never taken.
      error = required ? QStringLiteral("Campo obbligatorio non valido") : QStringLiteral("Campo non valido");
    else if (required && (d.isNull() || d.toDouble() == 0))
      error = notFilled;
  } else if (t == dfComboBox) {
    auto* cb = qobject_cast<QComboBox*>(FControlInput);
    if (required && (!cb || cb->currentIndex() < 0)) error = notFilled;
  } else if (t == dfPopup) {
    // Checks the stored key, not the description shown.
    if (required && FieldAsString(FValue).isEmpty()) error = notFilled;
  } else if (t == dfNumber) {
    auto* e = qobject_cast<TNumberFieldEdit*>(FControlInput);
    if (required && (!e || e->Value().isNull())) error = notFilled;
  } else if (t == dfTime) {
    const QString s = InputText();
    // Either form of an empty time counts as not filled; an optional empty time passes.
    if (s.isEmpty() || s == kEmptyTimeMask) {
      if (required) error = notFilled;
    } else if (!CheckTIME(s)) {
      error = required ? QStringLiteral("Campo obbligatorio non valido") : QStringLiteral("Campo non valido");
    }
  } else if (t == dfCodFis) {
    const QString s = InputText();
    // A non-empty code is validated even when the field is optional.
    if (s.isEmpty()) {
      if (required) error = QStringLiteral("Codice Fiscale non compilato");
    } else if (!CheckCF(s)) {
      error = QStringLiteral("Codice Fiscale non valido");
    }
  } else if (t == dfPIVA) {
    const QString s = InputText();
    if (s.isEmpty()) {
      if (required) error = QStringLiteral("P.Iva non compilata");
    } else if (!CheckPIVA(s)) {
      error = QStringLiteral("P.Iva non valida");
    }
  } else if (t == dfCFPI) {
    const QString s = InputText();
    if (s.isEmpty()) {
      if (required) error = QStringLiteral("Campo non compilato");
    } else if (!CheckCFPI(s)) {
      error = QStringLiteral("Campo non valido");
    }
  }

  // Any error, including an invalid code in an optional field, sets FRequiredError.
  if (!error.isEmpty()) {
    FRequiredError = true;
    FDocField->SetFieldLastError(error);
  }
  DrawFieldStatus();
  return error.isEmpty();
}

void TFormDocField::DrawFieldStatus() {
  if (!FControlLabel) return;
  QPalette p = FControlLabel->palette();
  // Red only in fmErrorCheck mode; a check in normal mode records the error without recolouring.
  p.setColor(QPalette::WindowText,
             QColor(FRequiredError && FFieldMode == fmErrorCheck ? clFieldCaptionError : clFieldCaption));
  FControlLabel->setPalette(p);
}

// ---------------------------------------------------------------------------
// Enabling, focus, heights

void TFormDocField::SetEnable(bool AEnable) {
  FControlEnable = AEnable;
  // A hidden field's panel keeps one pixel of height: the links of its note
  // must not stay Tab stops there, out of sight.
  if (FControlLabelNote) FControlLabelNote->setEnabled(AEnable);
  if (FControlInput) {
    FControlInput->setEnabled(AEnable);
    // A disabled input is also hidden, so it can be neither seen nor reached with Tab while the
    // panel shrinks to 1 px.
    FControlInput->setVisible(AEnable);
  }
  if (FTableWidget) FTableWidget->setVisible(AEnable);
  if (FBtnPopup) FBtnPopup->setVisible(AEnable);
  // A band's caption stays hidden, as ArrangeBand left it.
  if (FControlLabel && !FDocField->IsBand()) FControlLabel->setVisible(AEnable);
  UpdatePanelHeight();
}

void TFormDocField::SetExprEnable(bool AEnable) {
  // ORed over the IF blocks governing the field: it ends up enabled if any block enables it. The
  // count records how many blocks reported. ResetExprEnable starts a new round.
  FIFCondControlEnable = FIFCondControlEnable || AEnable;
  ++FIFCondControlCount;
}

void TFormDocField::ResetExprEnable() {
  FIFCondControlEnable = false;
  FIFCondControlCount = 0;
}

void TFormDocField::SetControlFocused(bool AFocused) {
  if (!FControlInput || !FDocField) return;
  QColor c = Qt::white;
  // Focused: the focus colour. Unfocused: the button colour for an optional pick list, white for
  // everything else, required pick lists included.
  if (AFocused)
    c = QColor(clFieldFocused);
  else if (!FDocField->Required() && FDocField->IsPopup())
    c = QApplication::palette().color(QPalette::Button);
  setBackground(FControlInput, c);
}

void TFormDocField::UpdatePanelHeight() {
  // Reentry guard: setFixedHeight sends the panel a Resize, which eventFilter routes back here.
  if (!FControlPanel || FUpdatingHeight) return;
  FUpdatingHeight = true;
  int h = 0;
  if (!FControlEnable) {
    h = 1;
  } else {
    const bool noteVisible = FControlLabelNote && !FControlLabelNote->isHidden();
    if (noteVisible) {
      // The note's height at the panel's current width (at least 1). heightForWidth returns -1 for
      // widgets without height-for-width, so sizeHint is used instead.
      int nh = FControlLabelNote->heightForWidth(qMax(1, FControlPanel->width()));
      if (nh < 0) nh = FControlLabelNote->sizeHint().height();
      // Example: a note wrapping to 40 px gives a text field 40 + 28 + 25 = 93 px, and a band 40 +
      // 20 = 60 px.
      h = nh + FHeightOffset + (FDocField->IsBand() ? 0 : 25);
    } else {
      h = FHeightOffset + 5;
    }
    // For a check list, CheckListPanelHeight replaces the value worked out above.
    if (FCheckList) h = CheckListPanelHeight(noteVisible);
  }
  // The height is set only when it differs, so resize events caused by this call end the cycle.
  if (FControlPanel->height() != h || FControlPanel->minimumHeight() != h) {
    FControlPanel->setFixedHeight(h);
    // The height may change while the panel handles its own first resize
    // (when it is shown): Qt then drops the resize that setFixedHeight asks
    // for, and the panel's layout would keep the sizes of the stale one, a
    // note label taller than its panel with its text out of sight. Laying
    // the panel out again at its real size keeps the note readable from
    // the first paint.
    if (QLayout* l = FControlPanel->layout()) l->setGeometry(FControlPanel->rect());
  }
  FUpdatingHeight = false;
}

int TFormDocField::CheckListPanelHeight(bool ANoteVisible) const {
  // The panel fits its statements: a short list leaves no empty band under
  // it, so the fields that follow (one revealed by an IF block too) stand
  // right below the last statement. A long list grows its panel the same
  // way; the page scrolls.
  const int width = qMax(1, FControlPanel->width());
  int h = FControlLabel ? FControlLabel->sizeHint().height() : 0;
  if (ANoteVisible) {
    const int nh = FControlLabelNote->heightForWidth(width);
    h += nh >= 0 ? nh : FControlLabelNote->sizeHint().height();
  }
  // Caption plus note plus the list's content at the panel's width, plus the panel's 5 px bottom
  // margin.
  return h + FCheckList->ContentHeight(width) + 5;
}

bool TFormDocField::eventFilter(QObject* AWatched, QEvent* AEvent) {
  const QEvent::Type type = AEvent->type();
  // Note and panel events drive the height; focus events of the input drive the enter and exit
  // handlers.
  if (AWatched == FControlLabelNote || AWatched == FControlPanel.data()) {
    if (type == QEvent::Show || type == QEvent::Hide || type == QEvent::ShowToParent ||
        type == QEvent::HideToParent || (type == QEvent::Resize && AWatched == FControlPanel.data()))
      UpdatePanelHeight();
  } else if (AWatched == FControlInput) {
    if (type == QEvent::FocusIn && OnEnterHandler) OnEnterHandler(FControlInput);
    if (type == QEvent::FocusOut && OnExitHandler) OnExitHandler(FControlInput);
  }
  // No event is consumed; the watched widgets handle every event as usual.
  return QObject::eventFilter(AWatched, AEvent);
}

// ---------------------------------------------------------------------------
// Pick list, links

void TFormDocField::PopupSelect() {
  if (!FDocField || !FControlInput) return;
  db::MemTable* ds = FDocField->DataSourceDefs();
  // With nothing to pick from, no list opens.
  if (!ds || !ds->isActive() || ds->isEmpty()) return;
  QString value = FieldAsString(FValue);
  QString descr = InputText();
  const QString title = FControlLabel ? FControlLabel->text() : FDocField->FieldLabel();
  // value and descr go in as the current choice and come back changed only when the user confirms.
  // Cancelling leaves the key and the shown text as they were.
  if (!SelectFromPopup(title, ds, value, descr, FControlPanel)) return;
  FValue = Variant(value);
  if (auto* e = qobject_cast<QPlainTextEdit*>(FControlInput)) e->setPlainText(descr);
}

void TFormDocField::NoteLinkActivated(const QString& ALink) {
  if (!FDocField) return;
  // The wait cursor stays for as long as following the link takes.
  QGuiApplication::setOverrideCursor(Qt::WaitCursor);
  FieldLinks::FollowNoteLink(ALink, FDocField->FieldLinkAddr());
  QGuiApplication::restoreOverrideCursor();
}

// ---------------------------------------------------------------------------
// Check lists and tables

void TFormDocField::LoadCheckListDataset(const QString& AValue) {
  if (!FCheckList || !FDocField) return;
  QStringList captions;
  if (db::MemTable* ds = FDocField->DataSourceDefs(); ds && ds->isActive()) {
    const db::Field* fd = ds->findField(QStringLiteral("Description"));
    for (int r = 0; fd && r < ds->recordCount(); ++r) captions.append(db::toVariant(ds->valueAt(r, fd)).toString());
  }
  // The items are added in the data source's order, each with the state read from the stored value
  // at the same position.
  const QList<bool> states = CheckListStates(AValue, captions.size());
  for (int i = 0; i < captions.size(); ++i) FCheckList->AddItem(captions.at(i), states.at(i));
}

bool TFormDocField::SaveCheckListDataSet(const QDomElement& ANode) {
  // Without a node nothing is written.
  if (FCheckList && !ANode.isNull()) WriteCheckListItems(ANode, FCheckList->States());
  return false;
}

void TFormDocField::LoadTableDataset(const QString& AValue) {
  if (FTableData) FTableData->LoadTableDataset(AValue);
}

bool TFormDocField::SaveTableDataSet(const QDomElement& ANode) {
  if (FTableData && !ANode.isNull()) FTableData->SaveTableDataSet(ANode);
  return false;
}

void TFormDocField::UpdateValue() {
  if (!FCheckList || !FDocField) return;
  // Rebuilt from the current item states; CheckListItemValue reads these states back from
  // ValueAsString.
  FDocField->ValueAsString = CheckListValueMarkup(FieldName(), FCheckList->States());
}

QString TFormDocField::CheckListItemValue(const TDocField* ACheckListField, int AIndex) {
  if (!ACheckListField) return QString();
  const QStringList states = CheckListStoredStates(ACheckListField->ValueAsString);
  // One-based: with three stored states, index 1 gives the first and index 0 or 4 gives the empty
  // text.
  return AIndex >= 1 && AIndex <= states.size() ? states.at(AIndex - 1) : QString();
}

QString TFormDocField::DataGrid_GetColProperty(const QString& AColName, const QString& AProperty) const {
  // Without table data, as for any non-table field, the property is empty.
  return FTableData ? FTableData->ColProperty(AColName, AProperty) : QString();
}
