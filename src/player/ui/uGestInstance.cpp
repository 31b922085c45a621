/*
 * The instance management window: a panel of procedure and document commands, the grid of the
 * instance's documents (IBttInstanceIter), and a pager holding the procedure tree and the
 * version's attachments. The window only shows and relays; each command runs in m_logic, whose
 * View() supplies every caption, description, enabled and visible state and the status line, and
 * applyView pushes these onto the widgets. The constructor hooks the iteration dataset's
 * afterScroll and the player's OnPlayFinished, and the destructor puts back the previous handlers.
 * After a command the view is refreshed and the keyboard goes back to the document grid.
 * InstanceEdit opens the window modally for the data module's current instance row.
 */
#include "player/ui/uGestInstance.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QKeyEvent>
#include <QPushButton>
#include <QScrollArea>
#include <QSplitter>
#include <QTextLayout>
#include <QTabWidget>
#include <QTableView>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "platform/db/DataSetModel.h"
#include "platform/ui/KeyboardUse.h"
#include "player/uAttachOpen.h"
#include "player/uPlayer.h"
#include "player/ui/uPlayerDelegates.h"
#include "player/ui/uProcAttach.h"
#include "player/ui/uProcTree.h"
#include "store/Datamodule.h"
#include "store/Global.h"

namespace {

// A closed dataset and an empty one both count as having no current row.
bool hasCurrentRow(const db::DataSet& ds) { return ds.isActive() && !ds.isEmpty(); }

// A field the dataset lacks reads as an empty string instead of failing.
QString fieldText(const db::DataSet& ds, const char* name) {
  const db::Field* f = ds.findField(QString::fromLatin1(name));
  return f ? f->asString() : QString();
}

// A field the dataset lacks reads as 0.
int fieldInt(const db::DataSet& ds, const char* name) {
  const db::Field* f = ds.findField(QString::fromLatin1(name));
  return f ? f->asInteger() : 0;
}

QLabel* sectionHeader(const QString& html, QWidget* parent) {
  auto* l = new QLabel(html, parent);
  l->setTextFormat(Qt::RichText);
  l->setContentsMargins(6, 10, 6, 2);
  return l;
}

// The status pictures of the line: a mark for "to complete" and one for
// "completed".
QString statusLineMarkup(const QString& html) {
  // Only these exact tag spellings, with no space after "idx:", are replaced by character
  // references; any other markup passes through unchanged.
  QString s = html;
  s.replace(QStringLiteral("<img src=\"idx:0\">"), QStringLiteral("&#9998;"));
  s.replace(QStringLiteral("<img src=\"idx:1\">"), QStringLiteral("&#10004;"));
  return s;
}

}  // namespace

// ============================================================ command item

namespace {

// The text cut into at most maxLines lines of the given width, at word
// boundaries where it can; the last line ends in "…" when text is left over.
QString elideToLines(const QString& text, const QFont& font, int width, int maxLines) {
  // A label not laid out yet (width 0) or an empty text gets the text back uncut.
  if (width <= 0 || text.isEmpty()) return text;
  QTextLayout layout(text, font);
  QTextOption option;
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  layout.setTextOption(option);
  QStringList lines;
  layout.beginLayout();
  for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
    line.setLineWidth(width);
    // Once maxLines - 1 lines are filled, everything left is squeezed onto the last line, with
    // whitespace simplified and elided to the width. For example, with maxLines 2 the first line
    // wraps normally and the second holds the rest ending in "…"; with maxLines 1 the whole text
    // is elided on a single line.
    if (lines.size() == maxLines - 1) {
      const QString rest = text.mid(line.textStart()).simplified();
      lines << QFontMetrics(font).elidedText(rest, Qt::ElideRight, width);
      break;
    }
    // Trimmed so that the space at a word wrap does not start or end a line.
    lines << text.mid(line.textStart(), line.textLength()).trimmed();
  }
  layout.endLayout();
  return lines.join(u'\n');
}

// The description of a command: always kDescriptionLines high, its text cut
// to fit the width it has.
class TDescriptionLabel : public QLabel {
 public:
  explicit TDescriptionLabel(QWidget* parent) : QLabel(parent) {
    setTextFormat(Qt::PlainText);  // titles come from the package
    setWordWrap(false);
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // Ignored horizontally, so a long description never widens the fixed-width command panel; the
    // fixed height keeps every command item the same size.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    // Exactly kDescriptionLines lines high, plus 2 pixels.
    setFixedHeight(QFontMetrics(font()).lineSpacing() * TCommandItem::kDescriptionLines + 2);
  }
  void setFullText(const QString& text) {
    m_full = text;
    relayout();
  }
  const QString& fullText() const { return m_full; }

 protected:
  // The cut depends on the width, so it is redone on every resize.
  void resizeEvent(QResizeEvent* e) override {
    QLabel::resizeEvent(e);
    relayout();
  }

 private:
  void relayout() {
    // The text is cut from the full text each time, never from a previous cut, so widening the
    // label brings the text back.
    setText(elideToLines(m_full, font(), contentsRect().width(), TCommandItem::kDescriptionLines));
  }
  QString m_full;
};

}  // namespace

// A command item is a bold, left-aligned button above its description; the object names of both
// children come from AName.
TCommandItem::TCommandItem(const QString& AName, QWidget* AParent) : QFrame(AParent) {
  setObjectName(AName);
  // A hidden document command keeps its place, so the others stay put.
  QSizePolicy sp = sizePolicy();
  sp.setRetainSizeWhenHidden(true);
  setSizePolicy(sp);
  auto* lay = new QVBoxLayout(this);
  lay->setContentsMargins(6, 2, 6, 4);
  lay->setSpacing(1);
  m_button = new QPushButton(this);
  m_button->setObjectName(AName + QStringLiteral("Button"));
  m_button->setStyleSheet(QStringLiteral("text-align: left; font-weight: bold;"));
  // No command is the window's default button: a default button looks
  // focused wherever the keyboard really is, and a command once run would
  // run again at the next Enter. Enter presses a command only while its
  // button has the focus (TfrmGestInstance::keyPressEvent).
  m_button->setAutoDefault(false);
  m_description = new TDescriptionLabel(this);
  m_description->setObjectName(AName + QStringLiteral("Description"));
  lay->addWidget(m_button);
  lay->addWidget(m_description);
  // A click on the button is forwarded as the item's own clicked signal, which the window connects
  // to a command.
  connect(m_button, &QPushButton::clicked, this, &TCommandItem::clicked);
}

// The tooltip carries the full description because the label may show it elided; disabling or
// hiding the frame acts on the button and the label together.
void TCommandItem::Apply(const TGestCommand& c) {
  m_button->setText(c.Caption);
  static_cast<TDescriptionLabel*>(m_description)->setFullText(c.Description);
  setToolTip(c.Description);
  setEnabled(c.Enabled);
  setVisible(c.Visible);
}

QString TCommandItem::Caption() const { return m_button->text(); }
// Gives the full description, not the cut text on screen.
QString TCommandItem::Description() const { return static_cast<TDescriptionLabel*>(m_description)->fullText(); }

// ================================================================= window

TfrmGestInstance::TfrmGestInstance(Tdm& ADm, TVoPlayer& APlayer, QWidget* AParent)
    : QDialog(AParent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      m_dm(ADm),
      m_player(APlayer),
      m_logic(ADm, APlayer),
      m_attachments(std::make_unique<TProcAttachInstaller>()) {
  // buildUi must run first: the tree object, the models and the handlers below all use widgets it
  // creates.
  setObjectName(QStringLiteral("frmGestInstance"));
  setWindowState(Qt::WindowMaximized);
  buildUi();
  m_logic.OnIterChanged = [this] { IBttInstanceIterAfterScroll(); };

  // The window is built for the data module's current instance row; the title and the tree
  // parameters are read from it.
  const db::DataSet& inst = m_dm.IBttProcInstance;
  setWindowTitle(fieldText(inst, "OGGETTO").left(128));

  // The tree of the instance's procedure version.
  TProcParams params;
  params.ProcID = fieldInt(inst, "PROC_ID");
  params.ProcVerID = fieldInt(inst, "PROC_VER_ID");
  params.TransNo = fieldText(inst, "W_TRANSACTION_NUM");
  params.InstanceID = fieldInt(inst, "ISTANZA_ID");
  ProcTreeObj = new TProcTree(this, m_dm, params, pt);
  // The structure tab counts as present only when the tree sync reports at least one node.
  HasProcTree = ProcTreeObj->SyncTree() > 0;
  pgProc->setCurrentIndex(0);

  // The previous afterScroll handler is kept so the destructor can restore it. From now on every
  // move in the document list re-applies the view, and the call below applies it once for the
  // starting row.
  m_prevAfterScroll = m_dm.IBttInstanceIter.afterScroll;
  m_dm.IBttInstanceIter.afterScroll = [this](db::DataSet&) { IBttInstanceIterAfterScroll(); };
  IBttInstanceIterAfterScroll();
  m_prevPlayFinished = m_player.OnPlayFinished;
  m_player.OnPlayFinished = [this](TVoPlayer*) { InstanceFinished(); };

  lbiPlayRollback->setVisible(true);
  // Any open attachment list is closed first, then reopened for this version; the attachments tab
  // counts as present only when this returns more than 0.
  m_dm.CloseProcVerAllegati();
  HasProcAttach = m_dm.OpenProcVerAllegati(params.ProcVerID, params.TransNo) > 0;
  SetupPager();
}

TfrmGestInstance::~TfrmGestInstance() {
  // The data module and the player outlive the window and hold lambdas that capture this;
  // restoring their previous handlers stops them calling into a destroyed window.
  saveGridHeight();
  m_dm.IBttInstanceIter.afterScroll = m_prevAfterScroll;
  m_player.OnPlayFinished = m_prevPlayFinished;
  CloseAttach();
  delete ProcTreeObj;
  ProcTreeObj = nullptr;
  m_dm.CloseProcVerAllegati();
}

void TfrmGestInstance::buildUi() {
  auto* root = new QHBoxLayout(this);
  root->setContentsMargins(0, 0, 0, 0);
  root->setSpacing(0);

  // Command list.
  auto* scroll = new QScrollArea(this);
  scroll->setObjectName(QStringLiteral("pnlCommands"));
  scroll->setWidgetResizable(true);
  scroll->setFixedWidth(250);
  // The panel is no stop of its own for Tab, which would show no mark: the
  // keyboard goes from command to command, and the panel scrolls to it.
  scroll->setFocusPolicy(Qt::NoFocus);
  auto* commands = new QWidget(scroll);
  auto* cl = new QVBoxLayout(commands);
  cl->setContentsMargins(0, 0, 0, 0);
  cl->setSpacing(2);
  cl->addWidget(sectionHeader(QStringLiteral("<b>Procedimento</b>"), commands));
  lbiCompila = new TCommandItem(QStringLiteral("lbiCompila"), commands);
  lbiPlayRollback = new TCommandItem(QStringLiteral("lbiPlayRollback"), commands);
  lbiExport = new TCommandItem(QStringLiteral("lbiExport"), commands);
  lbiImport = new TCommandItem(QStringLiteral("lbiImport"), commands);
  // This is also the order in which placeInitialFocus looks for the first usable command.
  for (TCommandItem* i : {lbiCompila, lbiPlayRollback, lbiExport, lbiImport}) cl->addWidget(i);
  cl->addWidget(sectionHeader(QStringLiteral("<b>Documento</b>"), commands));
  lbiModifica = new TCommandItem(QStringLiteral("lbiModifica"), commands);
  lbiPreview = new TCommandItem(QStringLiteral("lbiPreview"), commands);
  lbiGenera = new TCommandItem(QStringLiteral("lbiGenera"), commands);
  for (TCommandItem* i : {lbiModifica, lbiPreview, lbiGenera}) cl->addWidget(i);
  cl->addStretch(1);
  scroll->setWidget(commands);
  root->addWidget(scroll);

  connect(lbiCompila, &TCommandItem::clicked, this, &TfrmGestInstance::CompileWithWizard);
  connect(lbiPlayRollback, &TCommandItem::clicked, this, &TfrmGestInstance::RipetiCompilazione);
  connect(lbiExport, &TCommandItem::clicked, this, &TfrmGestInstance::EsportaDati);
  connect(lbiImport, &TCommandItem::clicked, this, &TfrmGestInstance::ImportaDati);
  connect(lbiModifica, &TCommandItem::clicked, this, &TfrmGestInstance::ModificaDocumento);
  connect(lbiPreview, &TCommandItem::clicked, this, &TfrmGestInstance::AnteprimaDocumento);
  connect(lbiGenera, &TCommandItem::clicked, this, &TfrmGestInstance::GeneraDocumento);

  // Main panel.
  pnlMain = new QWidget(this);
  pnlMain->setObjectName(QStringLiteral("pnlMain"));
  auto* ml = new QVBoxLayout(pnlMain);
  ml->setContentsMargins(4, 4, 4, 4);
  auto* title = new QLabel(QStringLiteral("Documenti prodotti"), pnlMain);
  title->setObjectName(QStringLiteral("lbTitle"));
  QFont tf = title->font();
  tf.setBold(true);
  tf.setPointSizeF(tf.pointSizeF() * 1.4);
  title->setFont(tf);
  ml->addWidget(title);
  lbInfoCompilazione = new QLabel(pnlMain);
  lbInfoCompilazione->setObjectName(QStringLiteral("lbInfoCompilazione"));
  lbInfoCompilazione->setTextFormat(Qt::RichText);
  // Without an auto-filled background, the Window colour that applyView sets in the palette would
  // not be painted.
  lbInfoCompilazione->setAutoFillBackground(true);
  lbInfoCompilazione->setMinimumHeight(40);
  ml->addWidget(lbInfoCompilazione);

  splitter = new QSplitter(Qt::Vertical, pnlMain);
  splitter->setObjectName(QStringLiteral("splitter"));
  splitter->setChildrenCollapsible(false);
  ml->addWidget(splitter, 1);

  pnlIter = new QWidget(splitter);
  pnlIter->setObjectName(QStringLiteral("pnlIter"));
  auto* il = new QVBoxLayout(pnlIter);
  il->setContentsMargins(0, 0, 0, 0);
  dgIter = new QTableView(pnlIter);
  dgIter->setObjectName(QStringLiteral("dgIter"));
  dgIter->setEditTriggers(QAbstractItemView::NoEditTriggers);
  dgIter->setSelectionBehavior(QAbstractItemView::SelectRows);
  dgIter->setSelectionMode(QAbstractItemView::SingleSelection);
  // Tab leaves the grid for the next control, as everywhere else: walking
  // its cells would keep the keyboard in it, and Shift+Tab would move to
  // another document under the document commands. The arrows move between
  // the rows.
  dgIter->setTabKeyNavigation(false);
  // The keyboard comes back here after each command: the grid shows that it
  // has it even while it lists no document.
  FrameTheFocus(dgIter);
  // The grid shows three columns of the iteration dataset: the status, drawn by
  // TDocStatusDelegate, then the modification date and the title.
  dsInstanceIter = new db::DataSetModel(&m_dm.IBttInstanceIter, this);
  dsInstanceIter->setObjectName(QStringLiteral("dsInstanceIter"));
  dsInstanceIter->setColumns({QStringLiteral("STATUS"), QStringLiteral("DATA_UMODIFICA"), QStringLiteral("TITOLO")});
  dsInstanceIter->setColumnTitle(0, QStringLiteral(" "));
  dsInstanceIter->setColumnTitle(1, QStringLiteral("Modifica"));
  dsInstanceIter->setColumnTitle(2, QStringLiteral("Documento"));
  dgIter->setModel(dsInstanceIter);
  dgIter->setItemDelegateForColumn(0, new TDocStatusDelegate(dgIter));
  dgIter->setColumnWidth(0, 28);
  dgIter->setColumnWidth(1, 146);
  dgIter->setColumnWidth(2, 500);
  dgIter->verticalHeader()->setVisible(false);
  dgIter->horizontalHeader()->setStretchLastSection(true);
  il->addWidget(dgIter);
  // Grid and dataset follow each other's current row. Each side compares rows before moving the
  // other, so the two signals do not set each other off in a loop.
  connect(dgIter->selectionModel(), &QItemSelectionModel::currentRowChanged, this, [this](const QModelIndex& cur) {
    if (cur.isValid() && dsInstanceIter->currentRow() != cur.row()) dsInstanceIter->setCurrentRow(cur.row());
  });
  connect(dsInstanceIter, &db::DataSetModel::currentRowChanged, this, [this](int row) {
    if (row >= 0 && dgIter->currentIndex().row() != row) dgIter->setCurrentIndex(dsInstanceIter->index(row, 0));
  });
  // A double click on a document row hands the current iteration to the logic through
  // IterDoubleClick.
  connect(dgIter, &QTableView::doubleClicked, this, [this](const QModelIndex& idx) {
    if (idx.isValid()) IterDoubleClick();
  });

  pnlPager = new QWidget(splitter);
  pnlPager->setObjectName(QStringLiteral("pnlPager"));
  auto* pl = new QVBoxLayout(pnlPager);
  pl->setContentsMargins(0, 0, 0, 0);
  pgProc = new QTabWidget(pnlPager);
  pgProc->setObjectName(QStringLiteral("pgProc"));
  FrameTheFocus(pgProc->tabBar());
  pl->addWidget(pgProc);

  pgProcStruttura = new QWidget(pgProc);
  pgProcStruttura->setObjectName(QStringLiteral("pgProcStruttura"));
  auto* sl = new QVBoxLayout(pgProcStruttura);
  lbLegenda = new QLabel(pgProcStruttura);
  lbLegenda->setObjectName(QStringLiteral("lbLegenda"));
  lbLegenda->setTextFormat(Qt::RichText);
  lbLegenda->setText(
      QStringLiteral("<font color=\"#009B4E\">&#9632;</font>&nbsp;I nodi <b><font color=\"#009B4E\">contrassegnati in "
                     "verde</font></b> rappresentano i documenti generati durante l'iter del procedimento.<br>"
                     "<font color=\"#808080\">&#9632;</font>&nbsp;I nodi <b><font color=\"#808080\">contrassegnati in "
                     "grigio</font></b> rappresentano i documenti non generati."));
  sl->addWidget(lbLegenda);
  pt = new QTreeWidget(pgProcStruttura);
  pt->setObjectName(QStringLiteral("pt"));
  pt->setHeaderHidden(true);
  FrameTheFocus(pt);
  sl->addWidget(pt, 1);
  // Choosing a tree node asks the logic to select that node's iteration in the document list.
  connect(pt, &QTreeWidget::currentItemChanged, this, [this] { ptChange(); });
  pgProc->addTab(pgProcStruttura, QStringLiteral("STRUTTURA DEL PROCEDIMENTO"));

  pgProcAllegati = new QWidget(pgProc);
  pgProcAllegati->setObjectName(QStringLiteral("pgProcAllegati"));
  auto* al = new QVBoxLayout(pgProcAllegati);
  auto* hint = new QLabel(
      QStringLiteral("Fare <b>doppio clic</b> o premere <b>Invio</b> per scaricare il file desiderato."),
      pgProcAllegati);
  hint->setTextFormat(Qt::RichText);
  al->addWidget(hint);
  DBGridEh1 = new QTableView(pgProcAllegati);
  DBGridEh1->setObjectName(QStringLiteral("DBGridEh1"));
  DBGridEh1->setEditTriggers(QAbstractItemView::NoEditTriggers);
  DBGridEh1->setSelectionBehavior(QAbstractItemView::SelectRows);
  DBGridEh1->setSelectionMode(QAbstractItemView::SingleSelection);
  DBGridEh1->setTabKeyNavigation(false);
  FrameTheFocus(DBGridEh1);
  dsProcVerAllegati = new db::DataSetModel(&m_dm.IBqrProcVerAllegati, this);
  dsProcVerAllegati->setObjectName(QStringLiteral("dsProcVerAllegati"));
  dsProcVerAllegati->setColumns(
      {QStringLiteral("CA_ICON"), QStringLiteral("FTYPE"), QStringLiteral("NOME_FILE"), QStringLiteral("DESCRIZIONE")});
  dsProcVerAllegati->setColumnTitle(0, QStringLiteral(" "));
  dsProcVerAllegati->setColumnTitle(1, QStringLiteral("Tipo"));
  dsProcVerAllegati->setColumnTitle(2, QStringLiteral("File nome"));
  dsProcVerAllegati->setColumnTitle(3, QStringLiteral("Descrizione"));
  DBGridEh1->setModel(dsProcVerAllegati);
  DBGridEh1->setItemDelegateForColumn(0, new TFileIconDelegate(DBGridEh1));
  DBGridEh1->setItemDelegateForColumn(1, new TGreyBoldDelegate(DBGridEh1));
  DBGridEh1->setColumnWidth(0, 20);
  DBGridEh1->setColumnWidth(1, 70);
  DBGridEh1->setColumnWidth(2, 200);
  DBGridEh1->setColumnWidth(3, 500);
  DBGridEh1->verticalHeader()->setVisible(false);
  al->addWidget(DBGridEh1, 1);
  connect(DBGridEh1->selectionModel(), &QItemSelectionModel::currentRowChanged, this, [this](const QModelIndex& cur) {
    if (cur.isValid() && dsProcVerAllegati->currentRow() != cur.row()) dsProcVerAllegati->setCurrentRow(cur.row());
  });
  // The grid marks the attachment that Enter and a double click act on:
  // the dataset's current one, from the first showing on and wherever
  // another view moves it.
  const auto showCurrentAttachment = [this](int row) {
    if (row >= 0 && DBGridEh1->currentIndex().row() != row)
      DBGridEh1->setCurrentIndex(dsProcVerAllegati->index(row, 0));
  };
  connect(dsProcVerAllegati, &db::DataSetModel::currentRowChanged, this, showCurrentAttachment);
  // Called once now, so the first showing already marks the dataset's current attachment.
  showCurrentAttachment(dsProcVerAllegati->currentRow());
  connect(DBGridEh1, &QTableView::doubleClicked, this, [this](const QModelIndex& idx) {
    if (idx.isValid()) DwlSelectedAttachSafely(m_dm);
  });
  // Enter downloads the same attachment a double click would.
  OpenRowsFromTheKeyboard(DBGridEh1, [this](const QModelIndex&) { DwlSelectedAttachSafely(m_dm); });
  pgProc->addTab(pgProcAllegati, QStringLiteral("ALLEGATI DEL PROCEDIMENTO"));
  connect(pgProc, &QTabWidget::currentChanged, this, &TfrmGestInstance::pgProcChange);

  splitter->addWidget(pnlIter);
  splitter->addWidget(pnlPager);
  root->addWidget(pnlMain, 1);
}

// The work below runs only on the first showing, even if the dialog is shown again. The context
// menu for setting a document back to draft exists only in test mode.
void TfrmGestInstance::showEvent(QShowEvent* e) {
  QDialog::showEvent(e);
  if (m_shown) return;
  m_shown = true;
  // FormShow
  if (AppSettings.User.TestMode && !pmIter) {
    pmIter = new QMenu(dgIter);
    pmIter->setObjectName(QStringLiteral("pmIter"));
    QAction* a = pmIter->addAction(QStringLiteral("Imposta come bozza"));
    a->setObjectName(QStringLiteral("miImpostaBozza"));
    connect(a, &QAction::triggered, this, &TfrmGestInstance::ImpostaComeBozza);
    dgIter->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(dgIter, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& pos) { pmIter->popup(dgIter->viewport()->mapToGlobal(pos)); });
  }
  SetupPlayButtons();
  SetupPnlIterGrid();
  // The buttons, grid height and focus are set here, when the window is first shown.
  placeInitialFocus();
}

bool TfrmGestInstance::event(QEvent* e) {
  // The window manager activates the window after it is shown, and the
  // activation may hand the keyboard to another widget: the first
  // activation puts it back where the window placed it.
  const bool done = QDialog::event(e);
  // Only the first activation moves the focus; later activations leave it wherever the user put
  // it.
  if (e->type() == QEvent::WindowActivate && !m_activatedOnce) {
    m_activatedOnce = true;
    placeInitialFocus();
  }
  return done;
}

// Only the four procedure commands are searched; a hidden or disabled command is skipped, and when
// none is usable the document grid gets the keyboard.
void TfrmGestInstance::placeInitialFocus() {
  // The keyboard starts on the first command the user can run (the guided
  // compilation while the instance is in progress), else on the documents.
  // Its focus mark shows from the start, so the user sees where Enter and
  // Space will act.
  TCommandItem* first = nullptr;
  for (TCommandItem* i : {lbiCompila, lbiPlayRollback, lbiExport, lbiImport})
    if (!first && !i->isHidden() && i->isEnabled()) first = i;
  GiveKeyboardFocus(first ? static_cast<QWidget*>(first->Button()) : dgIter);
}

void TfrmGestInstance::keyPressEvent(QKeyEvent* e) {
  // A plain Enter is always consumed here, so QDialog's own Enter handling never runs.
  if (IsPlainEnter(e)) {
    // Enter acts where the focus mark is: on a command button it runs the
    // command; anywhere else it does nothing, since no button is default.
    PressFocusedButton(this);
    e->accept();
    return;
  }
  QDialog::keyPressEvent(e);
}

// Skipped when the window is not visible.
void TfrmGestInstance::commandDone() {
  // A finished command does not keep the keyboard: the focus goes back to
  // the documents, so a further Enter cannot run it again unasked.
  if (isVisible()) dgIter->setFocus(Qt::OtherFocusReason);
}

// The grid height is saved only once, and only after the window has been shown; close, done and
// the destructor all call this, and whichever comes first saves.
void TfrmGestInstance::saveGridHeight() {
  if (m_heightSaved || !m_shown) return;
  m_heightSaved = true;
  AppSettings.HPnlIterGrid = pnlIter->height();
}

void TfrmGestInstance::closeEvent(QCloseEvent* e) {
  saveGridHeight();
  QDialog::closeEvent(e);
}

void TfrmGestInstance::done(int r) {
  saveGridHeight();
  QDialog::done(r);
}

// With neither a tree nor attachments the whole pager is hidden, along with the splitter handle;
// the attachments tab is hidden when the version has none.
void TfrmGestInstance::SetupPager() {
  const bool any = HasProcTree || HasProcAttach;
  pnlPager->setVisible(any);  // the splitter's handle goes with it
  pgProc->setTabVisible(pgProc->indexOf(pgProcAllegati), HasProcAttach);
  SetupPnlIterGrid();
}

// The grid height is worked out from the saved setting and the main panel's current height. With
// the pager hidden, the grid takes the whole splitter and no sizes are set.
void TfrmGestInstance::SetupPnlIterGrid() {
  m_pnlIterHeight = PnlIterGridHeight(AppSettings.HPnlIterGrid, pnlMain->height());
  if (pnlPager->isHidden()) return;
  const int total = splitter->height();
  // The pager gets whatever height remains, but never less than 1 pixel.
  splitter->setSizes({m_pnlIterHeight, qMax(1, total - m_pnlIterHeight)});
}

// The view is kept in m_view; the status line is drawn as white text on the view's StatusColor.
void TfrmGestInstance::applyView() {
  m_view = m_logic.View();
  lbiCompila->Apply(m_view.Compila);
  lbiPlayRollback->Apply(m_view.PlayRollback);
  lbiExport->Apply(m_view.Export);
  lbiImport->Apply(m_view.Import);
  lbiModifica->Apply(m_view.Modifica);
  lbiPreview->Apply(m_view.Preview);
  lbiGenera->Apply(m_view.Genera);
  lbInfoCompilazione->setText(QStringLiteral("<font color=\"#FFFFFF\">") + statusLineMarkup(m_view.StatusHtml) +
                              QStringLiteral("</font>"));
  QPalette pal = lbInfoCompilazione->palette();
  pal.setColor(QPalette::Window, m_view.StatusColor);
  pal.setColor(QPalette::WindowText, Qt::white);
  lbInfoCompilazione->setPalette(pal);
}

// The tree is synced again as well, so produced nodes turn green once a document exists.
void TfrmGestInstance::SetupPlayButtons() {
  applyView();
  if (ProcTreeObj) ProcTreeObj->SyncTree();
}

void TfrmGestInstance::IBttInstanceIterAfterScroll() { applyView(); }

// Re-applies the command view and re-syncs the tree after a command that may have changed the
// documents.
void TfrmGestInstance::refresh() {
  IBttInstanceIterAfterScroll();
  SetupPlayButtons();
}

// Called through the player's OnPlayFinished when the walk completes the instance.
void TfrmGestInstance::InstanceFinished() {
  SetupPlayButtons();
  m_dm.ShowInfo(QStringLiteral("Compilazione del procedimento completata."), QStringLiteral("Informazioni"));
}

void TfrmGestInstance::CompileWithWizard() {
  // When the player reports corrupted data, nothing happens: no compilation, no refresh and no
  // focus change.
  if (m_player.CorruptedData()) return;
  m_logic.CompileWithWizard();
  refresh();
  commandDone();
}

// No commandDone here: the double click came from the grid, which already has the keyboard.
void TfrmGestInstance::IterDoubleClick() {
  m_logic.IterDoubleClick();
  refresh();
}

void TfrmGestInstance::ModificaDocumento() {
  m_logic.ModificaDocumento();
  refresh();
  commandDone();
}

// A preview changes nothing stored, so the view is not refreshed.
void TfrmGestInstance::AnteprimaDocumento() {
  m_logic.AnteprimaDocumento();
  commandDone();
}

void TfrmGestInstance::GeneraDocumento() {
  m_logic.GeneraDocumento();
  refresh();
  commandDone();
}

void TfrmGestInstance::RipetiCompilazione() {
  m_logic.RipetiCompilazione();
  refresh();
  commandDone();
}

// An export changes nothing shown, so the view is not refreshed.
void TfrmGestInstance::EsportaDati() {
  m_logic.EsportaDati();
  commandDone();
}

void TfrmGestInstance::ImportaDati() {
  m_logic.ImportaDati();
  refresh();
  commandDone();
}

// Only the command view is re-applied; the tree is not synced again and the keyboard stays where
// it is.
void TfrmGestInstance::ImpostaComeBozza() {
  m_logic.ImpostaComeBozza();
  IBttInstanceIterAfterScroll();
}

// The attachment list is opened on demand, when its tab is chosen while the dataset is closed and
// an instance row is current.
void TfrmGestInstance::pgProcChange(int AIndex) {
  if (pgProc->widget(AIndex) != pgProcAllegati || m_dm.IBqrProcVerAllegati.isActive()) return;
  const db::DataSet& inst = m_dm.IBttProcInstance;
  if (!hasCurrentRow(inst)) return;
  m_dm.OpenProcVerAllegati(fieldInt(inst, "PROC_VER_ID"), fieldText(inst, "W_TRANSACTION_NUM"));
}

void TfrmGestInstance::ptChange() {
  QTreeWidgetItem* item = pt->currentItem();
  if (!item) return;
  // The value stored under TREE_DATA_ROLE in the chosen item's first column is handed to the
  // logic.
  m_logic.SelectIterOfNode(item->data(0, TREE_DATA_ROLE).toInt());
}

// Returns false, without opening a window, when there is no current instance row; otherwise it
// returns true after the modal window closes, whatever was done in it.
bool InstanceEdit(Tdm& ADm, TVoPlayer& APlayer, QWidget* AParent) {
  if (!hasCurrentRow(ADm.IBttProcInstance)) return false;
  TfrmGestInstance w(ADm, APlayer, AParent);
  w.setWindowTitle(fieldText(ADm.IBttProcInstance, "OGGETTO").left(128));
  // The window is built before the player loads the instance, so the player's state is current by
  // the time exec shows the window.
  APlayer.InstanceInitialize(true);
  w.exec();
  return true;
}
