/*
 * Builds the purchase wizard's three pages (index and search, summary, outcome) on one stacked
 * widget and drives them all from the single forward button, while TWzTransLogic and the injected
 * services do the reading, checking and buying. BtnNext moves from page 0 to 1 only after the
 * logic reports a selected procedure and a successful credit check, fills the summary from the
 * stored TRecTransInfo, then on page 1 runs the purchase and shows its outcome on page 2; a third
 * press accepts or rejects. Tree items carry indexes into Logic.Nodes() under TREE_DATA_ROLE (the
 * root carries -1), which tvChange and the tree menu hand back to the logic. The search grid shows
 * the data module's IBqrProcFind through a DataSetModel, and that query is closed when the wizard
 * is destroyed.
 */
#include "gateway/ui/dWzTrans.h"

#include <QApplication>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QStackedWidget>
#include <QStyle>
#include <QTabWidget>
#include <QTableView>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <memory>

#include "platform/DelphiFormat.h"
#include "platform/db/DataSetModel.h"
#include "store/Datamodule.h"
#include "store/Global.h"
#include "store/ui/TreeHelpers.h"

namespace {

// The image index of a tree item, kept beside its picture.
constexpr int kImageRole = Qt::UserRole + 1;

// The colours below are numbers laid out 0x00BBGGRR, red in the lowest byte
// (12615680 = 0xC08000 is red 0, green 128, blue 192).
QColor fromTColor(int c) { return QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF); }

const int kHeadingColour = 12615680;
const int kSuccessColour = 8421376;  // teal
const int kFailureColour = 255;      // red

// Only the WindowText role of the label's own palette is changed, so the text takes the colour and
// the other roles still come from the style.
void setColour(QLabel* l, int tcolor) {
  QPalette p = l->palette();
  p.setColor(QPalette::WindowText, fromTColor(tcolor));
  l->setPalette(p);
}

// The label is parented to the page, so the page owns and frees it.
QLabel* heading(const QString& text, QWidget* parent) {
  auto* l = new QLabel(text, parent);
  QFont f = l->font();
  f.setBold(true);
  l->setFont(f);
  setColour(l, kHeadingColour);
  return l;
}

// Plain text keeps codes and titles that come from the data shown literally, never read as rich
// text; the object name lets the label be found by name.
QLabel* value(const char* name, QWidget* parent) {
  auto* l = new QLabel(parent);
  l->setObjectName(QString::fromLatin1(name));
  l->setTextFormat(Qt::PlainText);
  return l;
}

// Maps a node's image index to a standard style icon; any index other than 0, 1 or 2 falls back to
// the file icon, so every node gets some picture.
QIcon imageIcon(int image) {
  QStyle* s = QApplication::style();
  switch (image) {
    case 0:
      return s->standardIcon(QStyle::SP_DirHomeIcon);
    case 1:
      return s->standardIcon(QStyle::SP_DirIcon);
    case 2:
      return s->standardIcon(QStyle::SP_DialogApplyButton);
    default:
      return s->standardIcon(QStyle::SP_FileIcon);
  }
}

}  // namespace

// Logic is bound to the same data module that data() returns, the services' one or else the global
// dm, so the logic and the search grid work on the same IBqrProcFind.
TdlgWzTrans::TdlgWzTrans(const TWzTransServices& AServices, QWidget* parent)
    : QDialog(parent), Logic(*(AServices.dm ? AServices.dm : dm), AServices.Gateway), FServices(AServices) {
  setObjectName(QStringLiteral("dlgWzTrans"));
  setWindowTitle(QStringLiteral("Procedura guidata"));
  resize(784, 561);
  // The callbacks are copied into the logic because BtnNext and the version choice call them
  // through Logic; an empty StartTrans is tolerated later and counts as a failed purchase.
  Logic.StartTrans = FServices.StartTrans;
  Logic.SelectProcVerList = FServices.SelectProcVerList;

  auto* main = new QVBoxLayout(this);
  lbInfo = new QLabel(this);
  lbInfo->setObjectName(QStringLiteral("lbInfo"));
  lbInfo->setTextFormat(Qt::PlainText);
  lbInfo->setWordWrap(true);
  QFont big = lbInfo->font();
  big.setBold(true);
  big.setPointSizeF(big.pointSizeF() * 1.4);
  lbInfo->setFont(big);
  main->addWidget(lbInfo);

  pgMain = new QStackedWidget(this);
  pgMain->setObjectName(QStringLiteral("pgMain"));
  // Pages are added in this order, and BtnNext, SelectTab and the default branch rely on indexes
  // 0, 1 and 2 meaning selection, summary and outcome.
  pgMain->addWidget(buildPage0());
  pgMain->addWidget(buildPage1());
  pgMain->addWidget(buildPage2());
  main->addWidget(pgMain, 1);

  auto* bottom = new QWidget(this);
  bottom->setObjectName(QStringLiteral("pnlBottom"));
  bottom->setFixedHeight(60);
  auto* row = new QHBoxLayout(bottom);
  const auto button = [bottom](const char* name, const QString& caption) {
    auto* b = new QPushButton(caption, bottom);
    b->setObjectName(QString::fromLatin1(name));
    b->setFixedSize(138, 38);
    return b;
  };
  bCanc = button("bCanc", QStringLiteral("Annulla"));
  bPrev = button("bPrev", QStringLiteral("Indietro"));
  bNext = button("bNext", QStringLiteral("Avanti"));
  // There is no backward step: the button stays hidden and BtnPrev does nothing.
  bPrev->hide();
  // Enter goes forward on every page; it never cancels the purchase, not
  // even when "Annulla" was last clicked or tabbed to.
  bCanc->setAutoDefault(false);
  bPrev->setAutoDefault(false);
  bNext->setAutoDefault(true);
  bNext->setDefault(true);
  row->addWidget(bCanc);
  row->addStretch(1);
  row->addWidget(bPrev);
  row->addWidget(bNext);
  main->addWidget(bottom);
  connect(bCanc, &QPushButton::clicked, this, &QDialog::reject);
  connect(bPrev, &QPushButton::clicked, this, [this] { BtnPrev(); });
  connect(bNext, &QPushButton::clicked, this, [this] { BtnNext(); });

  // These menus and their connections must come after buildPage0, which creates tv and dgFind;
  // they pop up only while FormShow has set the custom context-menu policy.
  pmTree = new QMenu(this);
  pmTree->setObjectName(QStringLiteral("pmTree"));
  pmTree->addAction(QStringLiteral("Seleziona versione..."), this, [this] { Selezionaversione1Click(); });
  pmGrid = new QMenu(this);
  pmGrid->setObjectName(QStringLiteral("pmGrid"));
  pmGrid->addAction(QStringLiteral("Seleziona versione..."), this, [this] { MenuItem1Click(); });
  connect(tv, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& p) { pmTree->popup(tv->viewport()->mapToGlobal(p)); });
  connect(dgFind, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& p) { pmGrid->popup(dgFind->viewport()->mapToGlobal(p)); });

  // FormCreate
  edSearch->clear();
  // The browse tab is selected first, so GetProcSelected later reads the tree unless the user
  // switched to the search tab.
  pgProcFind->setCurrentIndex(0);
  pgMain->setCurrentIndex(0);
  SelectTab(0);
  // FormShow runs here as well as on every show, so the menu policy is right from construction.
  FormShow();
  // The keyboard starts in the index, where arrows choose and Enter goes on.
  tv->setFocus();
}

TdlgWzTrans::~TdlgWzTrans() {
  // FormDestroy: the search is closed with the wizard.
  try {
    // Errors from closing are swallowed because a destructor must not throw.
    data().IBqrProcFind.close();
  } catch (const std::exception&) {
  }
}

// Same fallback as the constructor: the services' data module, the global dm when that is null.
Tdm& TdlgWzTrans::data() const { return *(FServices.dm ? FServices.dm : dm); }

QWidget* TdlgWzTrans::buildPage0() {
  auto* page = new QWidget;
  page->setObjectName(QStringLiteral("tsProcedimento"));
  auto* l = new QVBoxLayout(page);
  pgProcFind = new QTabWidget(page);
  pgProcFind->setObjectName(QStringLiteral("pgProcFind"));
  l->addWidget(pgProcFind);

  tv = new QTreeWidget;
  tv->setObjectName(QStringLiteral("tv"));
  tv->setHeaderHidden(true);
  tv->setEditTriggers(QAbstractItemView::NoEditTriggers);
  tv->setUniformRowHeights(true);
  // The style sheet fixes each row at 20 pixels, which agrees with uniform row heights so the view
  // need not measure each item.
  tv->setStyleSheet(QStringLiteral("QTreeView::item { height: 20px; }"));
  connect(tv, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* cur) { tvChange(cur); });
  pgProcFind->addTab(tv, QStringLiteral("Sfoglia..."));

  auto* find = new QWidget;
  find->setObjectName(QStringLiteral("tsCerca"));
  auto* fl = new QVBoxLayout(find);
  auto* searchRow = new QHBoxLayout;
  edSearch = new QLineEdit(find);
  edSearch->setObjectName(QStringLiteral("edSearch"));
  edSearchButton = new QToolButton(find);
  edSearchButton->setObjectName(QStringLiteral("edSearchButton"));
  edSearchButton->setIcon(QApplication::style()->standardIcon(QStyle::SP_FileDialogContentsView));
  searchRow->addWidget(edSearch, 1);
  searchRow->addWidget(edSearchButton);
  fl->addLayout(searchRow);
  // Both Enter and the button search for the trimmed text; keyPressEvent keeps that Enter from
  // also pressing the default button.
  connect(edSearch, &QLineEdit::returnPressed, this, [this] { ProcFind(edSearch->text().trimmed()); });
  connect(edSearchButton, &QToolButton::clicked, this, [this] { ProcFind(edSearch->text().trimmed()); });

  dgFind = new QTableView(find);
  dgFind->setObjectName(QStringLiteral("dgFind"));
  dgFind->setSelectionBehavior(QAbstractItemView::SelectRows);
  dgFind->setSelectionMode(QAbstractItemView::SingleSelection);
  dgFind->setEditTriggers(QAbstractItemView::NoEditTriggers);
  // The model reads the query itself; column titles are set by position and match the order of the
  // field names given to setColumns.
  dgFindModel = new db::DataSetModel(&data().IBqrProcFind, this);
  dgFindModel->setObjectName(QStringLiteral("dgFindModel"));
  dgFindModel->setColumns({QStringLiteral("W_CODICE"), QStringLiteral("W_VER_NUM"), QStringLiteral("W_VER_DATA"),
                           QStringLiteral("W_TITOLO")});
  dgFindModel->setColumnTitle(0, QStringLiteral("Codice"));
  dgFindModel->setColumnTitle(1, QStringLiteral("Ver."));
  dgFindModel->setColumnTitle(2, QStringLiteral("Data"));
  dgFindModel->setColumnTitle(3, QStringLiteral("Titolo"));
  dgFind->setModel(dgFindModel);
  // Only the version, date and title columns get fixed widths; the code column keeps the view's
  // default.
  dgFind->setColumnWidth(1, 47);
  dgFind->setColumnWidth(2, 99);
  dgFind->setColumnWidth(3, 611);
  // Moving the dataset's current row with the highlighted grid row is what lets MenuItem1Click and
  // the logic read the fields of the row the user chose; an invalid index leaves the previous row
  // current.
  connect(dgFind->selectionModel(), &QItemSelectionModel::currentRowChanged, this, [this](const QModelIndex& cur) {
    if (cur.isValid()) dgFindModel->setCurrentRow(cur.row());
  });
  fl->addWidget(dgFind, 1);
  pgProcFind->addTab(find, QStringLiteral("Cerca..."));
  return page;
}

QWidget* TdlgWzTrans::buildPage1() {
  auto* page = new QWidget;
  page->setObjectName(QStringLiteral("tsRiepilogo"));
  auto* l = new QVBoxLayout(page);
  l->addWidget(heading(QStringLiteral("Codice di attivazione utilizzato per la transazione"), page));
  auto* f1 = new QFormLayout;
  // Each row assignment also stores the new label in its member pointer, which BtnNext fills
  // later.
  f1->addRow(QStringLiteral("Codice:"), lbToken1 = value("lbToken1", page));
  f1->addRow(QStringLiteral("Descrizione:"), lbToken2 = value("lbToken2", page));
  f1->addRow(QStringLiteral("Identificativo:"), lbToken3 = value("lbToken3", page));
  f1->addRow(QStringLiteral("Credito iniziale:"), lbToken4 = value("lbToken4", page));
  l->addLayout(f1);
  l->addWidget(heading(QStringLiteral("Procedimento che si intende scaricare"), page));
  auto* f2 = new QFormLayout;
  f2->addRow(QStringLiteral("Codice:"), lbProcCodice = value("lbProcCodice", page));
  f2->addRow(QStringLiteral("Descrizione:"), lbProcTitolo = value("lbProcTitolo", page));
  f2->addRow(QStringLiteral("Costo procedimento:"), lbProcCosto = value("lbProcCosto", page));
  l->addLayout(f2);
  l->addWidget(heading(QStringLiteral("Transazione"), page));
  auto* f3 = new QFormLayout;
  // Amounts appear in read-only, right-aligned line edits, so they can be selected but not
  // changed.
  const auto number = [page](const char* name) {
    auto* e = new QLineEdit(page);
    e->setObjectName(QString::fromLatin1(name));
    e->setReadOnly(true);
    e->setAlignment(Qt::AlignRight);
    return e;
  };
  f3->addRow(QStringLiteral("Credito corrente:"), edCreditCurrent = number("edCreditCurrent"));
  f3->addRow(QStringLiteral("Costo procedimento:"), edProcCost = number("edProcCost"));
  auto* remainRow = new QHBoxLayout;
  edCreditRemain = number("edCreditRemain");
  remainRow->addWidget(edCreditRemain);
  lbCreditWarning = new QLabel(QStringLiteral("Credito insufficiente per acquistare questo procedimento."), page);
  lbCreditWarning->setObjectName(QStringLiteral("lbCreditWarning"));
  QFont bold = lbCreditWarning->font();
  bold.setBold(true);
  lbCreditWarning->setFont(bold);
  setColour(lbCreditWarning, kFailureColour);
  // Hidden at first; BtnNext shows it exactly when the credit does not cover the cost.
  lbCreditWarning->hide();
  remainRow->addWidget(lbCreditWarning, 1);
  f3->addRow(QStringLiteral("Credito rimanente:"), remainRow);
  l->addLayout(f3);
  l->addStretch(1);
  return page;
}

QWidget* TdlgWzTrans::buildPage2() {
  auto* page = new QWidget;
  page->setObjectName(QStringLiteral("tsCommit"));
  auto* l = new QVBoxLayout(page);
  lbMessage = value("lbMessage", page);
  QFont f = lbMessage->font();
  f.setBold(true);
  lbMessage->setFont(f);
  lbMessage->setWordWrap(true);
  l->addWidget(lbMessage);
  auto* form = new QFormLayout;
  form->addRow(QStringLiteral("Identificativo transazione:"), lbTransNo = value("lbTransNo", page));
  form->addRow(QStringLiteral("Data transazione:"), lbTransDate = value("lbTransDate", page));
  form->addRow(QStringLiteral("Costo della transazione:"), lbTransCost = value("lbTransCost", page));
  l->addLayout(form);
  l->addWidget(new QLabel(QStringLiteral("Codice attivazione su cui \u00E8 stata eseguita la transazione:"), page));
  l->addWidget(lbTransVor = value("lbTransVor", page));
  l->addWidget(new QLabel(QStringLiteral("Procedimento acquistato:"), page));
  l->addWidget(lbTransProc = value("lbTransProc", page));
  l->addStretch(1);
  return page;
}

void TdlgWzTrans::showEvent(QShowEvent* e) {
  // Repeated on every show so the context menus follow the current test mode.
  FormShow();
  QDialog::showEvent(e);
}

void TdlgWzTrans::keyPressEvent(QKeyEvent* e) {
  // Enter in the search box runs the search (returnPressed); it must not
  // also go on to the summary with whatever row came first.
  if ((e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) && focusWidget() == edSearch) {
    // Accepting the event stops QDialog from treating Enter as a press of the default button.
    e->accept();
    return;
  }
  QDialog::keyPressEvent(e);
}

void TdlgWzTrans::FormShow() {
  // Only test mode makes the version-choosing menus reachable; otherwise right-clicks open
  // nothing.
  const Qt::ContextMenuPolicy policy = Logic.TestMode() ? Qt::CustomContextMenu : Qt::NoContextMenu;
  tv->setContextMenuPolicy(policy);
  dgFind->setContextMenuPolicy(policy);
}

void TdlgWzTrans::SelectTab(int TabID) {
  // Each page names its own forward button; the summary asks for a click
  // on "Acquista" only when the purchase is possible.
  switch (TabID) {
    case 0:
      lbInfo->setText(QStringLiteral("Selezionare il procedimento desiderato e fare clic sul pulsante \"<Avanti>\""));
      break;
    case 1:
      // The wording depends on bNext's enabled state, so BtnNext sets that state before calling
      // SelectTab(1).
      lbInfo->setText(bNext->isEnabled()
                          ? QStringLiteral("Verificare i dati della transazione e fare clic sul pulsante \"<Acquista>\"")
                          : QStringLiteral("Verificare i dati della transazione"));
      break;
    case 2:
      lbInfo->setText(QStringLiteral("Esito della transazione"));
      break;
    default:
      break;
  }
}

void TdlgWzTrans::BuildProcIndex() {
  // Repainting is held off while the old items are freed and the whole tree is rebuilt from the
  // logic's freshly built index.
  tv->setUpdatesEnabled(false);
  FreeTree(tv);
  Logic.BuildProcIndex();
  Root = new QTreeWidgetItem(tv, QStringList(QString::fromLatin1(kWzRootCaption)));
  Root->setIcon(0, imageIcon(kWzRootImage));
  Root->setData(0, kImageRole, kWzRootImage);
  // -1 marks the root as no node, so tvChange and the tree menu treat it as nothing selected.
  Root->setData(0, TREE_DATA_ROLE, -1);
  addItems(Root, Logic.TopNodes(), 0);
  Root->setExpanded(true);
  tv->setUpdatesEnabled(true);
  tv->setCurrentItem(Root);
  // tvChange is also called directly so the logic's selection starts from the root.
  tvChange(Root);
}

void TdlgWzTrans::addItems(QTreeWidgetItem* parent, const std::vector<int>& nodes, int depth) {
  // Depth-first: each node's children are added under it right away, each item storing its node
  // index for later lookup.
  for (int n : nodes) {
    const TWzIndexNode& node = Logic.Nodes()[static_cast<size_t>(n)];
    auto* item = new QTreeWidgetItem(parent, QStringList(node.Caption));
    item->setIcon(0, imageIcon(node.Image));
    item->setData(0, kImageRole, node.Image);
    item->setData(0, TREE_DATA_ROLE, n);
    addItems(item, node.Children, depth + 1);
  }
}

void TdlgWzTrans::tvChange(QTreeWidgetItem* Node) {
  // A null item, as when the tree is empty, is passed as -1, the same as the root.
  Logic.TreeChange(Node ? Node->data(0, TREE_DATA_ROLE).toInt() : -1);
}

void TdlgWzTrans::ProcFind(const QString& ATermine) {
  Logic.ProcFind(ATermine);
  // After a search the first row is selected, so the grid and the dataset have a current row
  // before "Avanti" is pressed.
  if (dgFindModel->rowCount() > 0) dgFind->selectRow(0);
}

void TdlgWzTrans::Selezionaversione1Click() {
  QTreeWidgetItem* item = tv->currentItem();
  if (!item) return;
  const int n = item->data(0, TREE_DATA_ROLE).toInt();
  // The range check rejects the root's -1 and any index outside the logic's node list; nodes
  // without a positive ProcID offer no versions.
  if (n < 0 || n >= static_cast<int>(Logic.Nodes().size())) return;
  const TWzIndexNode& node = Logic.Nodes()[static_cast<size_t>(n)];
  if (node.Info.ProcID <= 0) return;
  Logic.SelectVer(node.Info.ProcID, item->text(0));
}

void TdlgWzTrans::MenuItem1Click() {
  db::DbDataSet& ds = data().IBqrProcFind;
  // An inactive or empty query means nothing was searched or found, so there is no row to read.
  if (!ds.isActive() || ds.isEmpty()) return;
  Logic.SelectVer(ds.field(QStringLiteral("W_PROC_ID"))->asInteger(), ds.field(QStringLiteral("W_TITOLO"))->asString());
}

void TdlgWzTrans::BtnNext() {
  // Each press starts from "Avanti"; the page reached then sets its own caption.
  bNext->setText(QStringLiteral("Avanti"));
  switch (pgMain->currentIndex()) {
    case 0: {
      // The argument tells the logic where to look: true when the search tab (index 1) is current,
      // false for the tree.
      if (Logic.GetProcSelected(pgProcFind->currentIndex() == 1) <= 0) {
        data().ShowInfo(QStringLiteral("Selezionare un procedimento."), QStringLiteral("Informazioni"));
        return;
      }
      Logic.FTRansInfo = Logic.CheckTrans();
      const TRecTransInfo& t = Logic.FTRansInfo;
      // A failed check leaves the wizard on the first page.
      if (!t.Result) return;
      bNext->setEnabled(false);
      pgMain->setCurrentIndex(1);
      bNext->setText(QStringLiteral("Acquista"));
      const QString dd = QStringLiteral("dd/mm/yyyy");
      lbToken1->setText(t.vor_codice);
      lbToken2->setText(t.vor_titolo);
      lbToken3->setText(QStringLiteral("%1 validit\u00E0 dal %2 al %3")
                            .arg(MaskToken(t.token), FormatDateTime(dd, t.decorrenza), FormatDateTime(dd, t.scadenza)));
      lbToken4->setText(QString::number(t.credito_quantita));
      lbProcCodice->setText(t.proc_codice);
      lbProcTitolo->setText(t.proc_titolo);
      lbProcCosto->setText(QString::number(t.proc_cost));
      edProcCost->setText(QString::number(t.proc_cost));
      edCreditCurrent->setText(QString::number(t.credito_residuo));
      // For example credit 10 and cost 12 show -2, disable "Acquista" and show the warning; credit
      // 12 and cost 12 show 0 and allow the purchase.
      edCreditRemain->setText(QString::number(t.credito_residuo - t.proc_cost));
      bNext->setEnabled(t.credito_residuo >= t.proc_cost);
      lbCreditWarning->setVisible(!bNext->isEnabled());
      SelectTab(1);
      // The focus was on the first page; Enter now means "Acquista" (and
      // does nothing while the credit is short).
      (bNext->isEnabled() ? bNext : bCanc)->setFocus();
      return;
    }
    case 1: {
      // Once the purchase starts, cancelling is no longer offered; bNext alone closes the wizard
      // from the outcome page.
      bCanc->hide();
      // Clears any outcome left from an earlier attempt before the new one is shown.
      for (QLabel* l : {lbTransNo, lbTransDate, lbTransCost, lbTransVor, lbTransProc}) l->clear();
      QString transNo;
      // The purchase's number comes back through transNo.
      Logic.FTransOutcome = Logic.StartTrans ? Logic.StartTrans(Logic.FProcSelected, transNo, Logic.FTestVerSelected)
                                             : TPurchaseResult::Failed;
      // A purchase that the gateway did not confirm still installed the
      // procedure and made its instance: the user keeps them.
      Logic.FTransResult = Logic.FTransOutcome != TPurchaseResult::Failed;
      const TRecTransInfo& t = Logic.FTRansInfo;
      if (Logic.FTransResult) {
        if (Logic.FTransOutcome == TPurchaseResult::Done) {
          lbMessage->setText(QStringLiteral("Transazione eseguita con successo."));
          setColour(lbMessage, kSuccessColour);
        } else {
          lbMessage->setText(QStringLiteral(
              "Il procedimento \u00E8 stato installato, ma non \u00E8 stato possibile confermare l'acquisto con il "
              "gateway."));
          setColour(lbMessage, kFailureColour);
        }
        bNext->setText(QStringLiteral("Fine"));
        lbTransNo->setText(transNo);
        // The date shown is the local current date at display time, not one returned by the
        // purchase.
        lbTransDate->setText(FormatDateTime(QStringLiteral("dd/mm/yyyy"), Date()));
        lbTransCost->setText(QString::number(t.proc_cost));
        lbTransVor->setText(QStringLiteral("%1 - %2").arg(t.vor_codice, t.vor_titolo));
        lbTransProc->setText(QStringLiteral("%1 - %2").arg(t.proc_codice, t.proc_titolo));
      } else {
        lbMessage->setText(QStringLiteral("Errore durante l'esecuzione della transazione."));
        setColour(lbMessage, kFailureColour);
        // "Chiudi" leads to the default branch, which rejects because FTransResult is false.
        bNext->setText(QStringLiteral("Chiudi"));
      }
      pgMain->setCurrentIndex(2);
      SelectTab(2);
      bNext->setFocus();
      return;
    }
    default:
      // Only the outcome page reaches here; accepting makes SelectProc return FProcSelected, also
      // when the gateway did not confirm.
      if (Logic.FTransResult)
        accept();
      else
        reject();
  }
}

// The tree selection fields are reset before the index is built; the unique_ptr frees the wizard
// on return, and any rejection (cancel, close, failed purchase) yields 0.
int SelectProc(const TWzTransServices& AServices) {
  auto wizard = std::make_unique<TdlgWzTrans>(AServices);
  wizard->Logic.FTreeSelected = 0;
  wizard->Logic.FTreeCodice.clear();
  wizard->Logic.FTreeTitolo.clear();
  wizard->BuildProcIndex();
  const int result = wizard->exec() == QDialog::Accepted ? wizard->Logic.FProcSelected : 0;
  return result;
}
