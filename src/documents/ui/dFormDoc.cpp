#include "documents/ui/dFormDoc.h"

#include <QAbstractItemView>
#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QSplitter>
#include <QStackedWidget>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QTabWidget>
#include <QTextDocument>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <QWheelEvent>

#include "documents/uDocConst.h"
#include "documents/uDocField.h"
#include "documents/ui/VoCheckList.h"
#include "documents/ui/uFieldEditors.h"
#include "documents/ui/uFormDocField.h"
#include "documents/ui/uTableField.h"
#include "platform/MessageBox.h"
#include "platform/ui/KeyboardUse.h"

namespace {

constexpr int kRoleHtml = Qt::UserRole + 1;
constexpr int kRoleField = Qt::UserRole + 2;
constexpr int kRoleSection = Qt::UserRole + 3;

const QString kReportImage = QStringLiteral("<img src=\"idx: 1\">");

// A report line as Qt's rich text shows it: the image becomes the item's
// icon, the colour name its value.
QString displayHtml(const QString& AHtml) {
  QString html = AHtml;
  html.remove(kReportImage);
  html.replace(QStringLiteral("color=\"clRed\""), QStringLiteral("color=\"#FF0000\""));
  return html;
}

// The report lines are rich text; the image of an error line becomes the
// item's icon.
class ReportDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;

  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    const QString html = displayHtml(index.data(kRoleHtml).toString());
    opt.text.clear();
    QStyle* style = opt.widget ? opt.widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, opt.widget);
    const QRect textRect = style->subElementRect(QStyle::SE_ItemViewItemText, &opt, opt.widget);
    QTextDocument doc;
    doc.setDefaultFont(opt.font);
    doc.setHtml(html);
    painter->save();
    painter->translate(textRect.topLeft());
    const QRect clip(0, 0, textRect.width(), textRect.height());
    painter->setClipRect(clip);
    const qreal dy = (textRect.height() - doc.size().height()) / 2;
    painter->translate(0, qMax<qreal>(0, dy));
    QAbstractTextDocumentLayout::PaintContext ctx;
    doc.documentLayout()->draw(painter, ctx);
    painter->restore();
  }

  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    QSize s = QStyledItemDelegate::sizeHint(option, index);
    return QSize(s.width(), qMax(s.height(), 24));
  }
};

// Plain text of a report line, for the item's own text.
QString plainOf(const QString& AHtml) {
  QTextDocument doc;
  doc.setHtml(displayHtml(AHtml));
  return doc.toPlainText().trimmed();
}

QString appTitle() {
  const QString t = QGuiApplication::applicationDisplayName();
  return t.isEmpty() ? QCoreApplication::applicationName() : t;
}

}  // namespace

// ---------------------------------------------------------------------------
// one rendered field as the logic sees it

class TdlgFormDoc::FieldView : public TFormFieldView {
 public:
  explicit FieldView(TFormDocField* AField) : F(AField) {}

  TDocField* DocField() const override { return F->DocField(); }
  bool GetEnable() const override { return F->GetEnable(); }
  void GetValue(QDomElement& ANode) const override { F->GetValue(ANode); }
  Variant CurrentValue() const override { return F->GetValue(); }
  void SetEnable(bool AEnable) override { F->SetEnable(AEnable); }
  bool CheckData() override { return F->CheckData(); }
  bool RequiredError() const override { return F->RequiredError(); }
  void SetRequiredError(bool AValue) override { F->SetRequiredError(AValue); }
  void SetErrorCheckMode(bool AOn) override { F->SetFieldMode(AOn ? fmErrorCheck : fmNormal); }
  QString PendingText() const override {
    auto* date = qobject_cast<TDateFieldEdit*>(F->ControlInput());
    return date && date->HoldsWrongDate() ? date->text() : QString();
  }
  bool HasCheckBox() const override { return CheckBox() != nullptr; }
  bool IsChecked() const override {
    QCheckBox* box = CheckBox();
    return box && box->isChecked();
  }
  void SetCheckedQuiet(bool AChecked) override {
    if (QCheckBox* box = CheckBox()) {
      // The other boxes of a group run no handlers of their own.
      const QSignalBlocker block(box);
      box->setChecked(AChecked);
    }
  }

  TFormDocField* F;

 private:
  QCheckBox* CheckBox() const { return qobject_cast<QCheckBox*>(F->ControlInput()); }
};

// ---------------------------------------------------------------------------

TdlgFormDoc::TdlgFormDoc(QWidget* AParent) : QDialog(AParent), FModel(new TFormDocModel(this)) {
  setObjectName(QStringLiteral("dlgFormDoc"));
  setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
  setWindowTitle(QString());
  setAttribute(Qt::WA_DeleteOnClose, false);
  BuildWindow();
  SetupFormSize();
  // The form places the keyboard in a field itself; a combo box shows it
  // only by its focus frame.
  ShowFocusMarksFromTheStart(this);
  FModel->OnSectionChanged = [this](int AIndex) { SectionChanged(AIndex); };
  // The wheel must never change a combo box or a date edit.
  qApp->installEventFilter(this);
}

TdlgFormDoc::~TdlgFormDoc() {
  qApp->removeEventFilter(this);
  if (TFormDocAttachments* att = FormDocAttachments()) att->CloseAttach();
  // An input losing the focus while it goes must not call back into the
  // form; the field objects go before the definitions they point to.
  for (TFormDocField* f : FFields) {
    f->OnEnterHandler = nullptr;
    f->OnExitHandler = nullptr;
    f->OnClickHandler = nullptr;
    f->OnChangeHandler = nullptr;
    f->OnClickCheckListHandler = nullptr;
  }
  for (TFormDocField* f : FFields) delete f;
  FFields.clear();
  FViews.clear();
}

void TdlgFormDoc::BuildWindow() {
  QFont f(QStringLiteral("Tahoma"));
  f.setPointSize(8);
  setFont(f);

  auto* main = new QVBoxLayout(this);
  main->setContentsMargins(0, 0, 0, 0);
  main->setSpacing(0);

  FTitle = new QLabel(this);
  FTitle->setObjectName(QStringLiteral("lbTitle"));
  FTitle->setTextFormat(Qt::PlainText);
  FTitle->setWordWrap(true);
  QFont tf = FTitle->font();
  tf.setPixelSize(21);
  FTitle->setFont(tf);
  FTitle->setContentsMargins(10, 6, 10, 2);
  main->addWidget(FTitle);

  FSubTitle = new QLabel(this);
  FSubTitle->setObjectName(QStringLiteral("lbSubTitle"));
  FSubTitle->setTextFormat(Qt::PlainText);
  FSubTitle->setWordWrap(true);
  QFont sf = FSubTitle->font();
  sf.setPixelSize(16);
  sf.setBold(true);
  FSubTitle->setFont(sf);
  FSubTitle->setContentsMargins(10, 2, 10, 2);
  FSubTitle->setVisible(false);
  main->addWidget(FSubTitle);

  FStepBar = new QWidget(this);
  FStepBar->setObjectName(QStringLiteral("stepBar"));
  FStepBar->setFixedHeight(39);
  auto* stepLayout = new QHBoxLayout(FStepBar);
  stepLayout->setContentsMargins(4, 2, 4, 2);
  stepLayout->setSpacing(4);
  main->addWidget(FStepBar);

  FSplitter = new QSplitter(Qt::Vertical, this);
  FSplitter->setObjectName(QStringLiteral("splitter"));
  FSplitter->setChildrenCollapsible(false);
  FPager = new QStackedWidget(FSplitter);
  FPager->setObjectName(QStringLiteral("pager"));
  FReportPanel = new QTabWidget(FSplitter);
  FReportPanel->setObjectName(QStringLiteral("pnlReport"));
  FReportTree = new QTreeWidget(FReportPanel);
  FReportTree->setObjectName(QStringLiteral("tvReport"));
  FReportTree->setHeaderHidden(true);
  FReportTree->setColumnCount(1);
  FReportTree->setItemDelegate(new ReportDelegate(FReportTree));
  FReportPanel->addTab(FReportTree, QStringLiteral("SEGNALAZIONI"));
  FReportPanel->setVisible(false);
  FSplitter->addWidget(FPager);
  FSplitter->addWidget(FReportPanel);
  FSplitter->setStretchFactor(0, 1);
  FSplitter->setSizes({400, 251});
  main->addWidget(FSplitter, 1);
  connect(FReportTree, &QTreeWidget::itemClicked, this, [this](QTreeWidgetItem* AItem) { ReportItemClicked(AItem); });
  // Wherever the keys come from (Tab wrapping round from the buttons,
  // Shift+Tab back into the page, a report line), the field or link they
  // reach on a page is scrolled into sight; a page scrolls by itself only
  // for moves inside it.
  connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* ANow) {
    if (!ANow || ANow->window() != this || !FPager->isAncestorOf(ANow)) return;
    for (QWidget* p = ANow->parentWidget(); p && p != FPager; p = p->parentWidget())
      if (auto* page = qobject_cast<QScrollArea*>(p)) {
        page->ensureWidgetVisible(ANow);
        return;
      }
  });
  // A keyboard user reaches the field of a report line as a click does.
  OpenRowsFromTheKeyboard(FReportTree, [this](const QModelIndex&) { ReportItemClicked(FReportTree->currentItem()); });

  auto* buttons = new QWidget(this);
  buttons->setObjectName(QStringLiteral("pnlButtons"));
  buttons->setFixedHeight(54);
  auto* bl = new QHBoxLayout(buttons);
  bl->setContentsMargins(8, 8, 8, 8);
  // The buttons that move through the document are reached with Tab after
  // the last field and with their mnemonics, so a user without a mouse can
  // finish a document. They take the focus from the keyboard only: a click
  // leaves the focus in the field being filled, as before. None is ever the
  // dialog's default button, so none looks pressed by Enter while the focus
  // is elsewhere; Enter is handled by keyPressEvent.
  auto makeButton = [buttons](const char* AName, const QString& ACaption, int AWidth, bool AKeyboard) {
    auto* b = new QPushButton(ACaption, buttons);
    b->setObjectName(QLatin1String(AName));
    b->setFixedWidth(AWidth);
    b->setFocusPolicy(AKeyboard ? Qt::TabFocus : Qt::NoFocus);
    b->setAutoDefault(false);
    return b;
  };
  // The attachments button is reached with Tab too: a page that points to
  // an attachment must leave a keyboard user a way to open it.
  FPreview = makeButton("bPreview", QStringLiteral("Anteprima"), 120, true);
  FPreviewBadge = new QLabel(FPreview);
  FPreviewBadge->setObjectName(QStringLiteral("lbAttachBadge"));
  FPreviewBadge->setTextFormat(Qt::PlainText);
  FPreviewBadge->setStyleSheet(QStringLiteral("background:#C00000;color:white;border-radius:7px;padding:0 4px;"));
  FPreviewBadge->setVisible(false);
  FCheck = makeButton("bCheck", QStringLiteral("Verifica"), 120, false);
  FCheck->setVisible(false);
  FPrev = makeButton("bPrev", QStringLiteral("&Indietro"), 140, true);
  FClose = makeButton("bClose", QStringLiteral("&Esci"), 140, true);
  FNext = makeButton("bNext", QStringLiteral("&Continua"), 140, true);
  bl->addWidget(FPreview);
  bl->addWidget(FCheck);
  bl->addStretch(1);
  bl->addWidget(FPrev);
  bl->addWidget(FClose);
  bl->addWidget(FNext);
  main->addWidget(buttons);

  connect(FNext, &QPushButton::clicked, this, [this] { NextClick(); });
  connect(FPrev, &QPushButton::clicked, this, [this] { PrevClick(); });
  connect(FClose, &QPushButton::clicked, this, [this] { CloseClick(); });
  connect(FPreview, &QPushButton::clicked, this, [this] { PreviewClick(); });
  connect(FCheck, &QPushButton::clicked, this, [this] { CheckClick(); });
  WizardButtonsEnable();
}

void TdlgFormDoc::SetupFormSize() {
  QScreen* screen = QGuiApplication::primaryScreen();
  if (screen) setGeometry(screen->availableGeometry());
}

void TdlgFormDoc::SetupAttachButton() {
  TFormDocAttachments* att = FormDocAttachments();
  const int count = att ? att->AttachCount() : 0;
  if (FModel->DebugMode) {
    FPreview->setText(QStringLiteral("Anteprima"));
    FPreview->setVisible(true);
    FCheck->setVisible(true);
    return;
  }
  if (count > 0) {
    FPreview->setText(QStringLiteral("&Allegati"));
    FPreview->setVisible(true);
    FPreviewBadge->setText(QString::number(count));
    FPreviewBadge->adjustSize();
    FPreviewBadge->move(FPreview->width() - FPreviewBadge->width() - 2, 2);
    FPreviewBadge->setVisible(true);
  } else {
    FPreview->setVisible(false);
  }
}

// ---------------------------------------------------------------------------
// creation

void TdlgFormDoc::CreateFormDoc(const QString& ATitle, const QString& ASubTitle, TConfManager* AConfVar,
                                GuidedFormPlayer* APlayer, bool ADebugMode, int AIterID) {
  FModel->SetConfVar(AConfVar);
  FModel->Player = APlayer;
  FModel->QuestionnaireMode = false;
  FModel->DebugMode = ADebugMode;
  FModel->OwnerIterID = AIterID;
  FTitle->setText(ATitle);
  FSubTitle->setText(ASubTitle);
  FSubTitle->setVisible(!ASubTitle.isEmpty());
  setWindowTitle(QString());
  FStepBar->setVisible(true);
  FPrev->setVisible(true);
  FClose->setText(QStringLiteral("&Esci"));
  SetupAttachButton();
}

void TdlgFormDoc::CreateFormQuestionnaire(const QString& ATitle) {
  FModel->SetConfVar(nullptr);
  FModel->Player = nullptr;
  FModel->QuestionnaireMode = true;
  FModel->DebugMode = false;
  FModel->OwnerIterID = 0;
  FTitle->setText(ATitle);
  FSubTitle->setVisible(false);
  setWindowTitle(QString());
  FStepBar->setVisible(false);
  FPrev->setVisible(false);
  FPreview->setVisible(false);
  FCheck->setVisible(false);
  FClose->setText(QStringLiteral("&Annulla"));
}

TdlgFormDoc* CreateFormDoc(const QString& ATitle, const QString& ASubTitle, TConfManager* AConfVar,
                           GuidedFormPlayer* APlayer, bool ADebugMode, int AIterID) {
  auto* form = new TdlgFormDoc();
  form->CreateFormDoc(ATitle, ASubTitle, AConfVar, APlayer, ADebugMode, AIterID);
  return form;
}

TdlgFormDoc* CreateFormQuestionnaire(const QString& ATitle) {
  auto* form = new TdlgFormDoc();
  form->CreateFormQuestionnaire(ATitle);
  return form;
}

GuidedFormHostFactory FormDocHostFactory() {
  return [] { return std::unique_ptr<GuidedFormHost>(new TdlgFormDoc()); };
}

// ---------------------------------------------------------------------------
// host operations

void TdlgFormDoc::SetOnLoadFormFieldValue(TOnLoadFormFieldValue AHandler) {
  FModel->OnLoadFormFieldValue = std::move(AHandler);
}

void TdlgFormDoc::SetOnSaveFormFieldValue(TOnSaveFormFieldValue AHandler) {
  FModel->OnSaveFormFieldValue = std::move(AHandler);
}

void TdlgFormDoc::AddFieldDef(TDocField* ADocField) { FModel->AddFieldDef(ADocField); }
void TdlgFormDoc::AddSection(const QString& ASectionName) { FModel->AddSection(ASectionName); }
int TdlgFormDoc::SectionCount() const { return FModel->SectionCount(); }

bool TdlgFormDoc::LoadFieldDefsFromXMLFile(const QString& AFileName) {
  QGuiApplication::setOverrideCursor(Qt::WaitCursor);
  const bool ok = FModel->LoadFieldDefsFromXMLFile(AFileName);
  QGuiApplication::restoreOverrideCursor();
  return ok;
}

void TdlgFormDoc::BuildSectionPage(int AIndex) {
  auto* scroller = new QScrollArea(FPager);
  scroller->setFrameShape(QFrame::NoFrame);
  // Only the fields are Tab stops; the page scrolls to the focused field by
  // itself.
  scroller->setFocusPolicy(Qt::NoFocus);
  scroller->setWidgetResizable(true);
  scroller->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  auto* content = new QWidget(scroller);
  content->setObjectName(QStringLiteral("pageContent"));
  content->setAutoFillBackground(true);
  QPalette pal = content->palette();
  pal.setColor(QPalette::Window, Qt::white);
  content->setPalette(pal);
  auto* layout = new QVBoxLayout(content);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addStretch(1);
  scroller->setWidget(content);
  FPager->insertWidget(AIndex, scroller);
  FPages.insert(FPages.begin() + AIndex, Page{scroller, layout});
}

bool TdlgFormDoc::RenderControls(bool AShowAllIterFields, int APlayStepCount, int APlayQueryCount) {
  QGuiApplication::setOverrideCursor(Qt::WaitCursor);
  setUpdatesEnabled(false);
  FModel->BeginRender();
  for (const Page& p : FPages) delete p.Scroller;
  FPages.clear();
  for (int i = 0; i < FModel->SectionCount(); ++i) BuildSectionPage(i);

  for (TDocField* def : FModel->FieldDefsList()) {
    if (!FModel->IsCandidate(def)) continue;
    Variant initial;
    if (!FModel->PrepareField(def, AShowAllIterFields, APlayStepCount, APlayQueryCount, initial)) continue;
    const int section = FModel->PlaceField(def->FieldSection());
    const int index = int(FFields.size());
    auto* field = new TFormDocField(nullptr, def, initial);
    field->OnEnterHandler = [this, index](QObject*) { FieldEnter(index); };
    field->OnExitHandler = [this, index](QObject*) { FieldExit(index); };
    field->OnClickHandler = [this, index](QObject*) { FieldClick(index); };
    field->OnChangeHandler = [this, index](QObject*) { FieldChange(index); };
    field->OnClickCheckListHandler = [this, index](QObject*) { FieldCheckListClick(index); };
    const Page& page = FPages[section];
    field->CreateControls(page.Scroller->widget());
    if (QFrame* panel = field->ControlPanel()) {
      page.Layout->insertWidget(page.Layout->count() - 1, panel, 0, Qt::AlignTop);
      panel->setVisible(true);
    }
    field->SetSecionIndex(section);
    field->SetTag(index);
    FFields.push_back(field);
    FViews.push_back(std::make_unique<FieldView>(field));
    FModel->AddRenderedField(FViews.back().get(), section);
  }

  for (int removed : FModel->RemoveEmptySections()) {
    delete FPages[removed].Scroller;
    FPages.erase(FPages.begin() + removed);
  }
  for (int i = 0; i < int(FPages.size()); ++i)
    FPages[i].Scroller->setObjectName(QStringLiteral("page_%1").arg(i));
  for (int i = 0; i < int(FFields.size()); ++i) FFields[i]->SetSecionIndex(FModel->FieldSectionIndex(i));
  RebuildStepBar();
  // The buttons come after the last field in the Tab order: the form
  // opens with the keyboard in its first field, and Tab from the last
  // field reaches "Allegati", "Indietro", "Esci" and "Continua", left to
  // right, before it goes round.
  // (Qt places a widget only after one that takes the focus.)
  QWidget* last = nullptr;
  for (QWidget* w = nextInFocusChain(); w != this; w = w->nextInFocusChain())
    if (w->focusPolicy() != Qt::NoFocus) last = w;
  for (QPushButton* b : {FPreview, FPrev, FClose, FNext}) {
    if (!last) break;
    if (b == last) continue;
    QWidget::setTabOrder(last, b);
    last = b;
  }
  FModel->WizardInit();
  setUpdatesEnabled(true);
  QGuiApplication::restoreOverrideCursor();
  return true;
}

void TdlgFormDoc::LoadExprFromXMLFile(const QString& AFileName) { FModel->LoadExprFromXMLFile(AFileName); }
void TdlgFormDoc::doTreeExpr() { FModel->doTreeExpr(); }
void TdlgFormDoc::RefreshControls() { FModel->RefreshControls(); }
int TdlgFormDoc::FormFieldControlCount() const { return FModel->FormFieldControlCount(); }
bool TdlgFormDoc::SectionHasFieldsEnabled(int ASectionIndex) const {
  return FModel->SectionHasFieldsEnabled(ASectionIndex);
}
TDocStatus TdlgFormDoc::DocStatus() const { return FModel->DocStatus(); }
int TdlgFormDoc::ShowModal() { return exec(); }

void TdlgFormDoc::SaveFormFieldControlValueToFieldValueList(bool AEnableEventSave) {
  FModel->SaveFormFieldControlValueToFieldValueList(AEnableEventSave);
}

TFormDocField* TdlgFormDoc::FindFormFieldControlByTag(int ATag) const {
  if (ATag < 0 || ATag >= int(FFields.size())) return nullptr;
  return FFields[ATag];
}

TFormDocField* TdlgFormDoc::FindFormFieldByName(const QString& AFieldName) const {
  return FindFormFieldControlByTag(FModel->FindFormFieldIndexByName(AFieldName));
}

QScrollArea* TdlgFormDoc::PageScroller(int ASectionIndex) const {
  if (ASectionIndex < 0 || ASectionIndex >= int(FPages.size())) return nullptr;
  return FPages[ASectionIndex].Scroller;
}

namespace {

// Where a widget is on the screen.
QRect ScreenRect(const QWidget* AWidget) { return QRect(AWidget->mapToGlobal(QPoint(0, 0)), AWidget->size()); }

}  // namespace

QRect TdlgFormDoc::PageArea() const {
  const auto* page = qobject_cast<const QScrollArea*>(FPager->currentWidget());
  return page && page->isVisible() ? ScreenRect(page->viewport()) : QRect();
}

QList<QRect> TdlgFormDoc::FieldAreas() const {
  QList<QRect> areas;
  const QRect page = PageArea();
  if (page.isEmpty()) return areas;
  const int current = FPager->currentIndex();
  for (const TFormDocField* f : FFields) {
    if (f->SecionIndex() != current || !f->ControlPanel() || !f->ControlPanel()->isVisible()) continue;
    const QWidget* parts[] = {f->ControlLabel(),      f->ControlInput(), f->BtnPopup(),
                              f->ControlLabelNote(),  f->CheckList(),    f->TableWidget()};
    for (const QWidget* part : parts) {
      if (!part || !part->isVisible()) continue;
      QRect r = ScreenRect(part);
      // A caption on one line is as wide as its text, whatever room its
      // row gives it.
      if (const auto* caption = qobject_cast<const QLabel*>(part);
          caption && !caption->wordWrap() && (caption->alignment() & Qt::AlignLeft))
        r.setWidth(qMin(r.width(), caption->sizeHint().width()));
      r &= page;
      if (!r.isEmpty()) areas.append(r);
    }
  }
  return areas;
}

// ---------------------------------------------------------------------------
// steps and buttons

void TdlgFormDoc::RebuildStepBar() {
  for (QLabel* l : FSteps) delete l;
  FSteps.clear();
  auto* layout = static_cast<QHBoxLayout*>(FStepBar->layout());
  while (QLayoutItem* item = layout->takeAt(0)) delete item;
  for (int i = 0; i < FModel->SectionCount(); ++i) {
    auto* step = new QLabel(FStepBar);
    step->setObjectName(QStringLiteral("step_%1").arg(i + 1));
    step->setTextFormat(Qt::PlainText);
    step->setText(FModel->StepCaption(i) + QLatin1Char('\n') + FModel->StepDescription(i));
    step->setToolTip(FModel->StepDescription(i));
    step->setAlignment(Qt::AlignCenter);
    step->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    layout->addWidget(step, 1);
    FSteps.push_back(step);
  }
}

void TdlgFormDoc::SectionChanged(int AIndex) {
  if (AIndex >= 0 && AIndex < FPager->count()) FPager->setCurrentIndex(AIndex);
  if (!FKeepReport) ShowReport(false);
  // Four steps are visible: the current one with its neighbours.
  const int n = int(FSteps.size());
  const int first = qBound(0, AIndex - 1, qMax(0, n - 4));
  for (int i = 0; i < n; ++i) {
    QLabel* step = FSteps[i];
    step->setVisible(i >= first && i < first + 4);
    QString style;
    if (i == AIndex)
      style = QStringLiteral("background:#0060A0;color:white;font-weight:bold;");
    else if (i < AIndex)
      style = QStringLiteral("background:#C8E2FC;color:#000080;");
    else
      style = QStringLiteral("background:#F0F0F0;color:#404040;");
    step->setStyleSheet(style);
  }
  WizardButtonsEnable();
  // The keyboard goes with the page, to its first field the user can fill:
  // after "Continua" or "Indietro" from the keyboard, typing goes on in the
  // new page instead of landing on a button.
  if (AIndex >= 0 && AIndex < int(FPages.size())) {
    // The page's widgets lie along the window's Tab order, not next to the
    // page itself. A link in a note is a Tab stop too, but what the user
    // types must land in a field.
    QWidget* content = FPages[AIndex].Scroller->widget();
    for (QWidget* w = nextInFocusChain(); w != this; w = w->nextInFocusChain())
      if (content->isAncestorOf(w) && (w->focusPolicy() & Qt::TabFocus) && w->isEnabled() &&
          w->isVisibleTo(content) && !qobject_cast<QLabel*>(w)) {
        GiveKeyboardFocus(w, Qt::TabFocusReason);
        break;
      }
  }
}

void TdlgFormDoc::WizardButtonsEnable() {
  FPrev->setEnabled(false);
  FNext->setEnabled(false);
  const bool last = FModel->IsLastSection();
  FNext->setText(QStringLiteral("&Continua"));
  FNext->setProperty("Tag", last ? 1 : 0);
  FNext->setEnabled(true);
  FPrev->setEnabled(FModel->WizardPageCurr() > 0);
}

void TdlgFormDoc::ShowReport(bool AShow) { FReportPanel->setVisible(AShow); }

void TdlgFormDoc::FillReportTree() {
  FReportTree->clear();
  const QIcon errorIcon = style()->standardIcon(QStyle::SP_MessageBoxCritical);
  for (const TReportRoot& root : FModel->Report()) {
    auto* rootItem = new QTreeWidgetItem(FReportTree);
    rootItem->setText(0, plainOf(root.Html));
    rootItem->setData(0, kRoleHtml, root.Html);
    for (const auto& line : root.Lines) {
      auto* item = new QTreeWidgetItem(rootItem);
      item->setText(0, plainOf(line.first));
      item->setData(0, kRoleHtml, line.first);
      item->setData(0, kRoleField, line.second.FieldIndex);
      item->setData(0, kRoleSection, line.second.SectionIndex);
      item->setIcon(0, errorIcon);
    }
  }
  FReportTree->expandAll();
}

void TdlgFormDoc::NextClick() {
  const TNextOutcome outcome = FModel->NextClicked();
  FillReportTree();
  if (outcome == TNextOutcome::Completed) {
    done(1);
    return;
  }
  if (outcome == TNextOutcome::Problems) {
    ShowReport(true);
    MessageBoxService::instance().show(
        QStringLiteral("Sono state rilevate alcune segnalazioni.\rPer posizionarsi sul campo che ha provocato la "
                       "segnalazione selezionare nel riquadro in basso la relativa segnalazione."),
        appTitle(), MsgIcon::Information, MsgButtonSet::Ok, MsgButton::Ok);
    GoToFirstProblem();
  }
}

void TdlgFormDoc::GoToFirstProblem() {
  // Once the problems are told, the keyboard is in a field to correct, as a
  // click on its line of the report would put it, so that a user without a
  // mouse types the correction at once: the field it is in when that one is
  // flagged, else the first flagged on the page shown, else the first of
  // all.
  const TFormDocField* current = FieldOfWidget(focusWidget());
  QTreeWidgetItem* first = nullptr;
  QTreeWidgetItem* onThisPage = nullptr;
  QTreeWidgetItem* here = nullptr;
  for (int r = 0; r < FReportTree->topLevelItemCount(); ++r) {
    QTreeWidgetItem* root = FReportTree->topLevelItem(r);
    for (int k = 0; k < root->childCount(); ++k) {
      QTreeWidgetItem* line = root->child(k);
      if (!first) first = line;
      if (!onThisPage && line->data(0, kRoleSection).toInt() == FModel->WizardPageCurr()) onThisPage = line;
      if (current && line->data(0, kRoleField).toInt() == current->Tag()) here = line;
    }
  }
  QTreeWidgetItem* target = here ? here : onThisPage ? onThisPage : first;
  if (!target) return;
  FReportTree->setCurrentItem(target);
  ReportItemClicked(target);
}

void TdlgFormDoc::PrevClick() {
  // A wrong date where the keyboard is would go out of sight with its page:
  // it is told now, and the keyboard stays in it to correct it.
  if (auto* date = qobject_cast<TDateFieldEdit*>(focusWidget()); date && !date->ConfirmDate()) return;
  FModel->WizardPrev();
}

void TdlgFormDoc::CloseClick() {
  // A table cell being typed into keeps its text in its editor until the
  // cell is left, and "Esci" clicked with the mouse leaves the keyboard
  // there: the text is taken into the table first, so it counts as a
  // change and is kept with the rest.
  QWidget* focused = focusWidget();
  for (QWidget* w = focused; w && w != this; w = w->parentWidget())
    if (auto* view = qobject_cast<QAbstractItemView*>(w)) {
      if (focused != view)
        if (QAbstractItemDelegate* delegate = view->itemDelegateForIndex(view->currentIndex()))
          emit delegate->commitData(focused);
      break;
    }
  const int result = FModel->ExitClicked();
  if (result == 8 && !ConfirmDatesBeforeSaving()) return;
  if (result != 0) done(result);
}

bool TdlgFormDoc::ConfirmDatesBeforeSaving() {
  // A date that does not read is stored empty, over the date stored
  // before: the user sees which one and corrects it (or leaves without
  // saving) before anything is kept.
  for (TFormDocField* field : FFields) {
    auto* date = qobject_cast<TDateFieldEdit*>(field->ControlInput());
    if (!date || !field->GetEnable() || !date->HoldsWrongDate()) continue;
    ShowFieldPage(field->SecionIndex(), date);
    date->ConfirmDate();
    return false;
  }
  return true;
}

void TdlgFormDoc::ShowFieldPage(int ASection, QWidget* AInput) {
  // Another page is shown with the report kept.
  if (ASection != FModel->WizardPageCurr()) {
    FKeepReport = true;
    FModel->GoToSection(ASection);
    FKeepReport = false;
  }
  if (!AInput) return;
  if (QScrollArea* page = PageScroller(ASection)) page->ensureWidgetVisible(AInput);
}

void TdlgFormDoc::PreviewClick() {
  if (TFormDocAttachments* att = FormDocAttachments()) att->ToggleAttach();
}

void TdlgFormDoc::CheckClick() {
  int errors = 0;
  if (FModel->CheckAll(errors)) {
    DocMessages::ShowInfo(QStringLiteral("Controllo dei dati avvenuto con successo. \rNessun messaggio da segnalare."),
                          QStringLiteral("Informazioni"));
    return;
  }
  FillReportTree();
  ShowReport(true);
}

void TdlgFormDoc::ReportItemClicked(QTreeWidgetItem* AItem) {
  if (!AItem) return;
  const QVariant fieldData = AItem->data(0, kRoleField);
  if (!fieldData.isValid()) return;
  TFormDocField* field = FindFormFieldControlByTag(fieldData.toInt());
  if (!field) return;
  // On the page shown the keyboard goes straight to the field, not through
  // the page's first one.
  const int section = AItem->data(0, kRoleSection).toInt();
  QWidget* input = field->ControlInput();
  const bool reachable = input && input->isEnabled() && input->focusPolicy() != Qt::NoFocus;
  ShowFieldPage(section, reachable ? input : nullptr);
  if (reachable) input->setFocus(Qt::OtherFocusReason);
}

// ---------------------------------------------------------------------------
// field events

void TdlgFormDoc::FieldEnter(int AIndex) {
  if (TFormDocField* f = FindFormFieldControlByTag(AIndex)) f->SetControlFocused(true);
}

void TdlgFormDoc::FieldExit(int AIndex) {
  TFormDocField* f = FindFormFieldControlByTag(AIndex);
  if (!f) return;
  if (FModel->IsExprVar(f->DocField()->FieldName())) FModel->RerunIF();
  f->SetControlFocused(false);
  FModel->CheckFieldData(AIndex);
}

void TdlgFormDoc::FieldClick(int AIndex) {
  TFormDocField* f = FindFormFieldControlByTag(AIndex);
  if (!f) return;
  FModel->ProcessFieldGroup(AIndex);
  if (FModel->IsExprVar(f->DocField()->FieldName())) FModel->RerunIF();
  FModel->CheckFieldData(AIndex);
}

void TdlgFormDoc::FieldChange(int AIndex) {
  TFormDocField* f = FindFormFieldControlByTag(AIndex);
  if (!f) return;
  // A choice in a combo box re-runs the IF blocks at once.
  if (qobject_cast<QComboBox*>(f->ControlInput())) FieldExit(AIndex);
}

void TdlgFormDoc::FieldCheckListClick(int AIndex) {
  GuidedFormPlayer* player = FModel->Player;
  if (!player || !player->GetEditMode()) return;
  TFormDocField* f = FindFormFieldControlByTag(AIndex);
  if (!f) return;
  f->UpdateValue();
  FModel->ProcessFieldGroup(AIndex);
  if (FModel->IsExprVar(f->DocField()->FieldName())) FModel->RerunIF();
  FModel->CheckFieldData(AIndex);
}

// ---------------------------------------------------------------------------
// window events

void TdlgFormDoc::showEvent(QShowEvent* AEvent) {
  QDialog::showEvent(AEvent);
  if (FShownOnce) return;
  FShownOnce = true;
  // What the user sees before touching anything: "Esci" asks about saving
  // only when something differs from it.
  FModel->RememberShownValues();
  if (FModel->ShowSkipsFirstSection()) {
    // Told once the form is on the screen.
    QMetaObject::invokeMethod(
        this, [this] { FModel->ShowMessageSectionEmpty(0); }, Qt::QueuedConnection);
  }
}

void TdlgFormDoc::reject() { CloseClick(); }

TFormDocField* TdlgFormDoc::FieldOfWidget(QWidget* AWidget) const {
  for (QWidget* w = AWidget; w && w != this; w = w->parentWidget())
    for (TFormDocField* f : FFields)
      if (f->ControlInput() == w) return f;
  return nullptr;
}

namespace {

// Fields whose input is one line: Enter there means "done with this page".
// In a text area Enter is a new line, in a table it ends a cell, and a pick
// list, a check list or a band has no line to finish.
bool enterMovesOn(const QString& AType) {
  return AType == dfText || AType == dfNumber || AType == dfDate || AType == dfTime || AType == dfCheckBox ||
         AType == dfComboBox || AType == dfCodFis || AType == dfPIVA || AType == dfCFPI;
}

}  // namespace

void TdlgFormDoc::keyPressEvent(QKeyEvent* AEvent) {
  if (!IsPlainEnter(AEvent)) {
    QDialog::keyPressEvent(AEvent);
    return;
  }
  // Enter reaches the form when the focused widget leaves it alone.
  AEvent->accept();
  // A focused button is pressed: none of the form's buttons is a default
  // button, so Enter acts where the focus mark is.
  if (PressFocusedButton(this)) return;
  // The same path as a click on "Continua", with its checks.
  const TFormDocField* field = FieldOfWidget(focusWidget());
  if (field && enterMovesOn(field->DocField()->FieldType()) && FNext->isVisible() && FNext->isEnabled())
    FNext->click();
}

void TdlgFormDoc::closeEvent(QCloseEvent* AEvent) {
  // Closing the window is leaving it with "Esci".
  AEvent->ignore();
  CloseClick();
}

bool TdlgFormDoc::eventFilter(QObject* AWatched, QEvent* AEvent) {
  if (AEvent->type() != QEvent::Wheel) return false;
  auto* w = qobject_cast<QWidget*>(AWatched);
  if (!w || w->window() != this) return false;
  QWidget* valueWidget = nullptr;
  for (QWidget* p = w; p && p != this; p = p->parentWidget())
    if (qobject_cast<QComboBox*>(p) || qobject_cast<QDateTimeEdit*>(p)) {
      valueWidget = p;
      break;
    }
  if (!valueWidget) return false;
  // The page scrolls instead of the value changing.
  if (QScrollArea* page = PageScroller(FModel->WizardPageCurr())) {
    const auto* wheel = static_cast<QWheelEvent*>(AEvent);
    const int dy = wheel->angleDelta().y();
    if (dy != 0)
      page->verticalScrollBar()->triggerAction(dy < 0 ? QAbstractSlider::SliderSingleStepAdd
                                                      : QAbstractSlider::SliderSingleStepSub);
  }
  return true;
}
