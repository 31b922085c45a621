#include "app/Main.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLayout>
#include <QMenuBar>
#include <QPalette>
#include <QPushButton>
#include <QScrollBar>
#include <QSet>
#include <QStackedWidget>
#include <QStatusBar>
#include <QTableView>
#include <QTextDocument>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <exception>

#include "app/AppVersion.h"
#include "app/ArchiveGrid.h"
#include "app/InstanceArchive.h"
#include "app/Splash.h"
#include "app/dProgress.h"
#include "app/dUserLogin.h"
#include "app/uSelectProcVer.h"
#include "documents/uFieldLinks.h"
#include "gateway/ui/dWzTrans.h"
#include "documents/ui/dFormDoc.h"
#include "gateway/GatewayClient.h"
#include "gateway/ui/dUpdate.h"
#include "merge/uDocProduction.h"
#include "merge/ui/uDocMergerForm.h"
#include "merge/ui/uDocViewer.h"
#include "platform/DelphiFormat.h"
#include "platform/DesktopOpen.h"
#include "platform/MessageBox.h"
#include "platform/db/DataSetModel.h"
#include "platform/ui/KeyboardUse.h"
#include "player/uPlayer.h"
#include "player/ui/uGestInstance.h"
#include "store/ConfManager.h"
#include "store/Datamodule.h"
#include "store/Global.h"
#include "store/PackageInstaller.h"
#include "store/ui/dConf.h"

TfrmMain* frmMain = nullptr;
std::function<std::unique_ptr<IGatewayLink>()> CreateGatewayLink;
std::function<TVoPlayer*()> CreateVoPlayer;
std::function<void(TVoPlayer*)> FreeVoPlayer;

namespace {

const QString kAttenzione = QStringLiteral("Attenzione");
const QString kInformazioni = QStringLiteral("Informazioni");

// The panels' texts name their colours by symbolic names (clMaroon, a fixed
// dark red; clHighlight, the palette's highlight), which is what they hold
// and what callers compare; the names become HTML colours only when shown.
QString panelHtml(const QString& markup, const QPalette& pal) {
  QString html = markup;
  html.replace(QStringLiteral("\"clMaroon\""), QStringLiteral("\"#800000\""));
  html.replace(QStringLiteral("\"clHighlight\""), u'"' + pal.color(QPalette::Highlight).name() + u'"');
  return html;
}

QPushButton* bigButton(QWidget* parent, const char* name, const QString& caption, const QString& description) {
  auto* b = new QPushButton(caption, parent);
  b->setObjectName(QString::fromLatin1(name));
  b->setToolTip(description);
  b->setStatusTip(description);
  b->setMinimumHeight(40);
  return b;
}

// The main window's progress window for the gateway's catalogue requests,
// and the wait cursor for its login.
TGatewayProgress gatewayProgress(TfrmMain* w) {
  TGatewayProgress p;
  p.OnStart = [w](const QString& url) { w->WIOnStart(url); };
  p.OnEnd = [w] { w->WIOnEnd(); };
  p.OnProgress = [w](int pos, int tot) { w->WIOnProgress(pos, tot); };
  p.WaitCursor = [](bool on) {
    if (on)
      QApplication::setOverrideCursor(Qt::WaitCursor);
    else
      QApplication::restoreOverrideCursor();
  };
  return p;
}

// A command whose part of the program is not there says so instead of
// doing nothing.
void notAvailable() {
  StoreMessages::ShowInfo(QStringLiteral("Funzione non ancora disponibile."), QStringLiteral("Informazioni"));
}

// A status bar panel: its markup, its design width, and whether it is a
// value panel (the body and the user's data), which may be cut. A cut text
// ends in "…" and shows whole in the tooltip.
class TStatusPanel : public QLabel {
 public:
  TStatusPanel(int width, bool elastic, QWidget* parent) : QLabel(parent), m_width(width), m_elastic(elastic) {
    setTextFormat(Qt::RichText);
  }
  // The panel's markup (bold and colours as the status bar writes them).
  void setMarkup(const QString& html) {
    m_html = html;
    QTextDocument doc;
    doc.setHtml(html);
    m_plain = doc.toPlainText();
    m_bold = html.startsWith(QLatin1String("<b>"));
    if (m_elastic) setToolTip(m_plain);
    fit();
    updateGeometry();
  }
  QSize sizeHint() const override {
    QSize s = QLabel::sizeHint();
    s.setWidth(preferredWidth());
    return s;
  }
  QSize minimumSizeHint() const override {
    QSize s = QLabel::minimumSizeHint();
    s.setWidth(smallestWidth());
    return s;
  }
  // The width the whole text needs.
  int fullWidth() const {
    return textWidth(m_plain) + 2 * margin() + contentsMargins().left() + contentsMargins().right() + 4;
  }
  // Its design width, wider when the text needs it.
  int preferredWidth() const { return std::max(fullWidth(), m_width); }
  // A label panel is never cut; a value panel down to half its design width.
  int smallestWidth() const { return m_elastic ? std::min(fullWidth(), m_width / 2) : fullWidth(); }

 protected:
  void resizeEvent(QResizeEvent* e) override {
    QLabel::resizeEvent(e);
    fit();
  }

 private:
  QFont textFont() const {
    QFont f = font();
    f.setBold(m_bold);
    return f;
  }
  int textWidth(const QString& t) const { return QFontMetrics(textFont()).horizontalAdvance(t); }
  void fit() {
    const int room = contentsRect().width() - 4;
    if (!m_elastic || textWidth(m_plain) <= room) {
      setText(m_html);
      return;
    }
    const QString cut = QFontMetrics(textFont()).elidedText(m_plain, Qt::ElideRight, std::max(0, room));
    setText(m_bold ? QStringLiteral("<b>") + cut.toHtmlEscaped() + QStringLiteral("</b>") : cut.toHtmlEscaped());
  }

  int m_width;
  bool m_elastic;
  bool m_bold = false;
  QString m_html;
  QString m_plain;
};

// Lays the status bar's panels out in a row. With room for every design
// width, each panel has its design width (or its text's, when wider) and
// the last one (the e-mail) takes the rest. With less, the room that short
// texts leave in their panels goes first, so that no text is cut while the
// whole texts fit; only then do the value panels narrow below their text,
// all alike, each down to half of its design width.
class TStatusPanelLayout : public QLayout {
 public:
  explicit TStatusPanelLayout(QWidget* parent) : QLayout(parent) {
    setContentsMargins(0, 0, 0, 0);
    setSpacing(6);
  }
  ~TStatusPanelLayout() override {
    while (!m_items.isEmpty()) delete m_items.takeLast();
  }
  void addPanel(TStatusPanel* panel) {
    addChildWidget(panel);
    m_panels.append(panel);
    m_items.append(new QWidgetItem(panel));
    invalidate();
  }
  void addItem(QLayoutItem* item) override { m_items.append(item); }
  int count() const override { return int(m_items.size()); }
  QLayoutItem* itemAt(int index) const override { return m_items.value(index); }
  QLayoutItem* takeAt(int index) override {
    if (index < 0 || index >= m_items.size()) return nullptr;
    m_panels.removeAt(index);
    return m_items.takeAt(index);
  }
  QSize sizeHint() const override { return total([](const TStatusPanel* p) { return p->preferredWidth(); }); }
  QSize minimumSize() const override { return total([](const TStatusPanel* p) { return p->smallestWidth(); }); }
  void setGeometry(const QRect& r) override {
    QLayout::setGeometry(r);
    const qsizetype n = m_panels.size();
    if (n == 0) return;
    const int room = r.width() - spacing() * int(n - 1);
    std::vector<int> width(n), need(n), floor(n);
    int preferred = 0, needed = 0;
    for (qsizetype i = 0; i < n; ++i) {
      width[i] = m_panels[i]->preferredWidth();
      need[i] = m_panels[i]->fullWidth();
      floor[i] = m_panels[i]->smallestWidth();
      preferred += width[i];
      needed += std::max(need[i], floor[i]);
    }
    if (preferred <= room) {
      width[n - 1] += room - preferred;
    } else {
      // First the room beyond each text, then the value panels' texts.
      shrink(width, need, preferred - room);
      if (needed > room) shrink(width, floor, needed - room);
    }
    int x = r.x();
    for (qsizetype i = 0; i < n; ++i) {
      m_items[i]->setGeometry(QRect(x, r.y(), width[i], r.height()));
      x += width[i] + spacing();
    }
  }

 private:
  // Takes `deficit` pixels from the widths, alike from each, none below its
  // bound.
  static void shrink(std::vector<int>& width, const std::vector<int>& bound, int deficit) {
    while (deficit > 0) {
      int open = 0;
      for (std::size_t i = 0; i < width.size(); ++i)
        if (width[i] > bound[i]) ++open;
      if (open == 0) return;
      const int share = std::max(1, deficit / open);
      for (std::size_t i = 0; i < width.size() && deficit > 0; ++i) {
        const int take = std::min({share, width[i] - bound[i], deficit});
        if (take <= 0) continue;
        width[i] -= take;
        deficit -= take;
      }
    }
  }
  template <class Width>
  QSize total(Width w) const {
    int sum = 0, height = 0;
    for (const TStatusPanel* p : m_panels) {
      sum += w(p);
      height = std::max(height, p->sizeHint().height());
    }
    if (!m_panels.isEmpty()) sum += spacing() * int(m_panels.size() - 1);
    return QSize(sum, height);
  }

  QList<QLayoutItem*> m_items;
  QList<TStatusPanel*> m_panels;
};

// The archive's last column (the subject) takes the width that the others
// leave in the grid, down to kMinSubjectWidth, below which the grid scrolls:
// on a small screen the subject and its title stay in sight instead of
// starting at the screen's edge. Before that, a column whose value has a
// word cut short (a transaction number, say) widens into the room the
// subject can spare. A column the user sized by hand keeps that width until
// the grid's columns change.
class TSubjectColumnFit : public QObject {
 public:
  static constexpr int kMinSubjectWidth = 150;
  explicit TSubjectColumnFit(QTableView* grid) : QObject(grid), m_grid(grid) {
    grid->horizontalHeader()->setStretchLastSection(false);
    grid->viewport()->installEventFilter(this);
    connect(grid->horizontalHeader(), &QHeaderView::sectionResized, this, [this](int index) {
      if (index != last()) {
        if (!m_fitting) m_sizedByHand.insert(index);
        fit();
      } else if (!m_fitting) {
        m_byHand = true;
      }
    });
    connect(grid->horizontalHeader(), &QHeaderView::sectionCountChanged, this, [this] {
      m_byHand = false;
      m_sizedByHand.clear();
    });
    // The rows in sight change with the data and with scrolling.
    const auto later = [this] { QTimer::singleShot(0, this, [this] { fit(); }); };
    if (QAbstractItemModel* m = grid->model()) {
      connect(m, &QAbstractItemModel::modelReset, this, later);
      connect(m, &QAbstractItemModel::rowsInserted, this, later);
      connect(m, &QAbstractItemModel::dataChanged, this, later);
      connect(m, &QAbstractItemModel::layoutChanged, this, later);
    }
    connect(grid->verticalScrollBar(), &QScrollBar::valueChanged, this, later);
    // The record numbers' column widens as rows arrive and narrows the
    // visible width without a resize of the grid: the subject follows once
    // the grid has laid itself out again, so no sideways scroll bar is left
    // over the rows.
    connect(grid->verticalHeader(), &QHeaderView::geometriesChanged, this, [this] {
      QTimer::singleShot(0, this, [this] { fit(); });
    });
  }
  void fit() {
    const int subject = last();
    if (subject < 0 || m_byHand || m_fitting) return;
    int others = 0;
    for (int i = 0; i < subject; ++i) others += m_grid->columnWidth(i);
    m_fitting = true;
    int spare = m_grid->viewport()->width() - others - kMinSubjectWidth;
    for (int i = 0; i < subject && spare > 0; ++i) {
      if (m_sizedByHand.contains(i)) continue;
      const int grow = std::min(WidestWordWidth(*m_grid, i) - m_grid->columnWidth(i), spare);
      if (grow <= 0) continue;
      m_grid->setColumnWidth(i, m_grid->columnWidth(i) + grow);
      others += grow;
      spare -= grow;
    }
    m_grid->setColumnWidth(subject, std::max(kMinSubjectWidth, m_grid->viewport()->width() - others));
    m_fitting = false;
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* e) override {
    if (watched == m_grid->viewport() && e->type() == QEvent::Resize) fit();
    return false;
  }

 private:
  int last() const { return m_grid->model() ? m_grid->model()->columnCount() - 1 : -1; }
  QTableView* m_grid;
  bool m_fitting = false;
  bool m_byHand = false;
  QSet<int> m_sizedByHand;  // columns other than the subject
};

}  // namespace

TfrmMain::TfrmMain(QWidget* parent) : QMainWindow(parent) {
  setObjectName(QStringLiteral("frmMain"));
  OnInstanceDelete = [] { return dm && dm->VoPlayer ? dm->VoPlayer->InstanceDelete() : false; };
  OnInstanceEdit = [this] {
    if (dm && dm->VoPlayer) ::InstanceEdit(*dm, *dm->VoPlayer, this);
  };
  OpenUrl = [](const QUrl& url) { DesktopOpen::OpenUrl(url); };
  // The update dialog, from the menu and from the login.
  OnShowUpdateDialog = [this] { ::ShowUpdateDialog(this, QString::fromLatin1(APP_VERSION)); };
  // "Scarica procedimento": the purchase wizard over this window's purchase.
  OnSelectProc = [this] {
    TWzTransServices services;
    services.dm = dm;
    services.Gateway = m_vgw.get();
    services.StartTrans = [this](int id, QString& trans, int ver) { return StartTrans(id, trans, ver); };
    services.SelectProcVerList = [](const QString& title) { return SelectProcVerList(title); };
    return SelectProc(services);
  };
  // Portal links in the forms' notes carry a sign-on token from the gateway.
  FieldLinks::SetAuthPassTokenProvider([this](const QString& user, const QString& password, QString& error) {
    error.clear();
    return m_vgw ? m_vgw->VGW_GetAuthPassToken(user, password, error) : QString();
  });

  buildMenu();
  auto* central = new QWidget(this);
  central->setObjectName(QStringLiteral("pnlCentral"));
  auto* row = new QHBoxLayout(central);
  row->setContentsMargins(0, 0, 0, 0);
  buildCommandPanel();
  buildWorkSpace();
  row->addWidget(pnlLeft);
  row->addWidget(pgWorkSpace, 1);
  setCentralWidget(central);
  buildStatusBar();

  // FormCreate
  pgWorkSpace->setCurrentIndex(0);
  SetWorkSpace(-1);
  StartNow = true;
  setWindowTitle(QStringLiteral("Vorane"));
  AppSettings.AppStyle = AS_SILVER2007;
  if (dm) dm->SetApplStyle(AS_SILVER2007);
  if (CreateGatewayLink) m_vgw = CreateGatewayLink();
  if (!m_vgw) m_vgw = std::make_unique<TGatewayClient>();
  m_vgw->Configure(AppSettings.VGW.Server, AppSettings.VGW.Resource, PlayerUserAgent());
  m_vgw->SetProgress(gatewayProgress(this));
  if (dm) {
    dm->VoPlayer = CreateVoPlayer ? CreateVoPlayer() : new TVoPlayer(nullptr, dm);
    if (dm->VoPlayer && !dm->VoPlayer->FormFactory) dm->VoPlayer->FormFactory = FormDocHostFactory();
    // Documents are produced with the merge form on the screen and
    // previewed in the preview form.
    if (dm->VoPlayer && !dm->VoPlayer->OnIterRTFFreeze)
      InstallDocumentProduction(*dm->VoPlayer, &RunMergeWithForm,
                                [](const QString& title, QIODevice& stream) { RTFPreview(title, &stream); });
    // The catalogue of a large new instance is written under the progress
    // window.
    if (dm->VoPlayer && !dm->VoPlayer->OnProgressStart) {
      dm->VoPlayer->OnProgressStart = [this](const QString& caption) { StartProgress(this, caption); };
      dm->VoPlayer->OnProgressStep = [](int pos, int tot) { StepBy(pos, tot); };
      dm->VoPlayer->OnProgressEnd = [] { StopProgress(); };
    }
  }
  ShowFocusMarksFromTheStart(this);
  resize(1024, 700);
}

TfrmMain::~TfrmMain() {
  // FormDestroy: the gateway client goes with the window.
  if (dlgUserLogin && dlgUserLogin->Logic.Gateway == m_vgw.get()) dlgUserLogin->Logic.Gateway = nullptr;
  FieldLinks::SetAuthPassTokenProvider(nullptr);
  m_vgw.reset();
  if (dm && dm->VoPlayer) {
    if (FreeVoPlayer)
      FreeVoPlayer(dm->VoPlayer);
    else
      delete dm->VoPlayer;
    dm->VoPlayer = nullptr;
  }
  if (frmMain == this) frmMain = nullptr;
}

void TfrmMain::SetGateway(std::unique_ptr<IGatewayLink> gateway) {
  if (!gateway) gateway = std::make_unique<TUnreachableGateway>();
  gateway->Configure(AppSettings.VGW.Server, AppSettings.VGW.Resource, PlayerUserAgent());
  gateway->SetProgress(gatewayProgress(this));
  if (dlgUserLogin && dlgUserLogin->Logic.Gateway == m_vgw.get()) dlgUserLogin->Logic.Gateway = gateway.get();
  m_vgw = std::move(gateway);
}

// ------------------------------------------------------------ construction

void TfrmMain::buildCommandPanel() {
  pnlLeft = new QWidget(this);
  pnlLeft->setObjectName(QStringLiteral("pnlLeft"));
  pnlLeft->setFixedWidth(190);
  auto* l = new QVBoxLayout(pnlLeft);
  pnlLeftHeader = new QLabel(QStringLiteral("Menu"), pnlLeft);
  pnlLeftHeader->setObjectName(QStringLiteral("pnlLeftHeader"));
  QFont f = pnlLeftHeader->font();
  f.setBold(true);
  pnlLeftHeader->setFont(f);
  l->addWidget(pnlLeftHeader);
  btnConf = bigButton(pnlLeft, "btnConf", QStringLiteral("Impostazione dati ente"),
                      QStringLiteral("Impostazione dati ente"));
  btnDownload = bigButton(pnlLeft, "btnDownload", QStringLiteral("Scarica procedimento"),
                          QStringLiteral("Scarica procedimento"));
  btnEdit = bigButton(pnlLeft, "btnEdit", QStringLiteral("Modifica"), QStringLiteral("Modifica istanza selezionata"));
  btnDelete =
      bigButton(pnlLeft, "btnDelete", QStringLiteral("Elimina"), QStringLiteral("Elimina istanza selezionata"));
  btnEnd = bigButton(pnlLeft, "btnEnd", QStringLiteral("Fine lavoro"), QStringLiteral("Fine sessione di lavoro"));
  for (QPushButton* b : {btnConf, btnDownload, btnEdit, btnDelete, btnEnd}) l->addWidget(b);
  l->addStretch(1);
  connect(btnConf, &QPushButton::clicked, this, &TfrmMain::EditConf);
  connect(btnDownload, &QPushButton::clicked, this, &TfrmMain::DownloadProc);
  connect(btnEdit, &QPushButton::clicked, this, &TfrmMain::InstanceEdit);
  connect(btnDelete, &QPushButton::clicked, this, &TfrmMain::InstanceDelete);
  connect(btnEnd, &QPushButton::clicked, this, &QWidget::close);
}

void TfrmMain::buildMenu() {
  QMenuBar* bar = menuBar();
  bar->setObjectName(QStringLiteral("AdvMainMenu1"));
  mnGestione = bar->addMenu(QStringLiteral("&Gestione"));
  mnGestione->setObjectName(QStringLiteral("mnGestione"));
  acConf = mnGestione->addAction(QStringLiteral("Impostazione dati ente"), this, &TfrmMain::EditConf);
  acConf->setObjectName(QStringLiteral("acConf"));
  acEnd = mnGestione->addAction(QStringLiteral("Fine sessione di lavoro"), this, &QWidget::close);
  acEnd->setObjectName(QStringLiteral("acEnd"));
  mnUtilita = bar->addMenu(QStringLiteral("&Utilità"));
  mnUtilita->setObjectName(QStringLiteral("mnUtilita"));
  acDisconnect = mnUtilita->addAction(QStringLiteral("Disconnetti"), this, &TfrmMain::UserReconnect);
  acDisconnect->setObjectName(QStringLiteral("acDisconnect"));
  acRemoteAssistance = mnUtilita->addAction(QStringLiteral("Software per assistenza remota"), this, [this] {
    if (OpenUrl) OpenUrl(QUrl(QString::fromLatin1(REMOTE_ASSISTANCE_URL)));
  });
  acRemoteAssistance->setObjectName(QStringLiteral("acRemoteAssistance"));
  mnHelp = bar->addMenu(QStringLiteral("&?"));
  mnHelp->setObjectName(QStringLiteral("mnHelp"));
  acAbout = mnHelp->addAction(QStringLiteral("Informazioni..."), this, &TfrmMain::ShowAbout);
  acAbout->setObjectName(QStringLiteral("acAbout"));
  acCheckUpdate =
      mnHelp->addAction(QStringLiteral("Verifica aggiornamenti più recenti"), this, &TfrmMain::ShowUpdateDialog);
  acCheckUpdate->setObjectName(QStringLiteral("acCheckUpdate"));
}

void TfrmMain::buildWorkSpace() {
  pgWorkSpace = new QStackedWidget(this);  // a pager without tabs
  pgWorkSpace->setObjectName(QStringLiteral("pgWorkSpace"));

  tsHome = new QWidget(pgWorkSpace);
  tsHome->setObjectName(QStringLiteral("tsHome"));
  auto* hl = new QVBoxLayout(tsHome);
  auto* homeTitle = new QLabel(QStringLiteral("Home"), tsHome);
  homeTitle->setObjectName(QStringLiteral("lbHomeTitle"));
  hl->addWidget(homeTitle);
  hl->addStretch(1);

  tsInstance = new QWidget(pgWorkSpace);
  tsInstance->setObjectName(QStringLiteral("tsInstance"));
  auto* il = new QVBoxLayout(tsInstance);
  auto* istTitle = new QLabel(QStringLiteral("Archivio istanze"), tsInstance);
  istTitle->setObjectName(QStringLiteral("lbInstanceTitle"));
  QFont f = istTitle->font();
  f.setBold(true);
  f.setPointSize(f.pointSize() + 2);
  istTitle->setFont(f);
  il->addWidget(istTitle);

  dgIst = new QTableView(tsInstance);
  dgIst->setObjectName(QStringLiteral("dgIst"));
  dgIst->setHorizontalHeader(new TTwoLevelHeader(dgIst));
  dgIst->setEditTriggers(QAbstractItemView::NoEditTriggers);
  dgIst->setSelectionBehavior(QAbstractItemView::SelectRows);
  dgIst->setSelectionMode(QAbstractItemView::SingleSelection);
  // Tab leaves the archive; the arrows move between the instances.
  dgIst->setTabKeyNavigation(false);
  FrameTheFocus(dgIst);
  dgIst->setWordWrap(true);
  dgIstModel = new db::DataSetModel(dm ? &dm->IBttProcInstance : nullptr, this);
  dgIstModel->setObjectName(QStringLiteral("dsProcInstance"));
  const struct {
    const char* field;
    const char* title;
    int width;
  } columns[] = {
      {"STATO", " ", 27},
      {"ISTANZA_ID", "#ID", 45},
      {"LK_PROC_CODICE", "PROCEDIMENTO|Codice", 80},
      {"LK_PROC_VER", "PROCEDIMENTO|Ver.", 36},
      {"LK_PROC_VER_DATA", "PROCEDIMENTO|Data", 92},
      {"DATA_UMODIFICA", "TRANSAZIONE|Data", 120},
      {"W_USER_NAME", "TRANSAZIONE|Codice utente", 100},
      {"W_TRANSACTION_NUM", "TRANSAZIONE|Numero/ID", 120},
      {"OGGETTO", "Oggetto", 394},
  };
  QStringList names;
  for (const auto& c : columns) names << QString::fromLatin1(c.field);
  dgIstModel->setColumns(names);
  for (int i = 0; i < int(std::size(columns)); ++i)
    dgIstModel->setColumnTitle(i, QString::fromLatin1(columns[i].title));
  dgIst->setModel(dgIstModel);
  for (int i = 0; i < int(std::size(columns)); ++i) dgIst->setColumnWidth(i, columns[i].width);
  dgIst->setItemDelegateForColumn(0, new TStatusImageDelegate(dgIst));
  dgIst->setItemDelegateForColumn(1, new TCenteredDelegate(dgIst));
  dgIst->verticalHeader()->setVisible(true);  // record numbers
  // Rows grow with a subject of several lines.
  dgIst->verticalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
  (new TSubjectColumnFit(dgIst))->fit();
  // The grid's row and the dataset's current row follow each other.
  connect(dgIst->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
          [this](const QModelIndex& cur) {
            if (cur.isValid() && dgIstModel->currentRow() != cur.row()) dgIstModel->setCurrentRow(cur.row());
          });
  connect(dgIstModel, &db::DataSetModel::currentRowChanged, this, [this](int row) {
    if (row >= 0 && dgIst->currentIndex().row() != row) dgIst->setCurrentIndex(dgIstModel->index(row, 0));
  });
  connect(dgIst, &QTableView::doubleClicked, this, [this](const QModelIndex& idx) {
    if (idx.isValid()) InstanceEdit();
  });
  il->addWidget(dgIst, 1);

  ifTree = new QTreeWidget(tsInstance);
  ifTree->setObjectName(QStringLiteral("ifTree"));
  ifTree->setVisible(false);
  il->addWidget(ifTree);

  pgWorkSpace->addWidget(tsHome);
  pgWorkSpace->addWidget(tsInstance);
}

void TfrmMain::buildStatusBar() {
  sbMain = new QStatusBar(this);
  sbMain->setObjectName(QStringLiteral("sbMain"));
  setStatusBar(sbMain);
  const int widths[12] = {60, 300, 80, 70, 50, 90, 70, 110, 50, 110, 50, 200};
  // Permanent: a command's status tip, shown on the left, never hides the
  // mode, the body and the user.
  auto* panels = new QWidget(sbMain);
  panels->setObjectName(QStringLiteral("sbPanels"));
  auto* row = new TStatusPanelLayout(panels);
  for (int i = 0; i < 12; ++i) {
    // The body and the user's data (panels 1, 5, 7, 9, 11) give way.
    const bool value = i == 1 || (i >= 5 && i % 2 == 1);
    auto* l = new TStatusPanel(widths[i], value, panels);
    l->setObjectName(QStringLiteral("sbPanel") + IntToStr(i));
    if (i == 0) l->setAlignment(Qt::AlignCenter);
    row->addPanel(l);
    sbPanels[i] = l;
  }
  sbMain->addPermanentWidget(panels, 1);
  setPanel(4, QStringLiteral("<b>Utente:</b>"));
  setPanel(6, QStringLiteral("<b>Cognome:</b>"));
  setPanel(8, QStringLiteral("<b>Nome</b>:"));
  setPanel(10, QStringLiteral("<b>email:</b>"));
  // The date and time panels are kept by the status bar itself.
  m_clock = new QTimer(this);
  m_clock->setObjectName(QStringLiteral("sbClock"));
  connect(m_clock, &QTimer::timeout, this, &TfrmMain::tickClock);
  m_clock->start(1000);
  tickClock();
}

void TfrmMain::tickClock() {
  const TDateTime now = Now();
  setPanel(2, FormatDateTime(QStringLiteral("dd/mm/yyyy"), now));
  setPanel(3, FormatDateTime(QStringLiteral("hh:mm:ss"), now));
}

void TfrmMain::setPanel(int index, const QString& markup) {
  m_panels[index] = markup;
  static_cast<TStatusPanel*>(sbPanels[index])->setMarkup(panelHtml(markup, palette()));
}

QString TfrmMain::PanelText(int index) const { return index >= 0 && index < 12 ? m_panels[index] : QString(); }

// ------------------------------------------------------------ operations

void TfrmMain::SetWorkSpace(int Value) {
  if (Value == -1) {
    pgWorkSpace->setVisible(false);
    pnlLeft->setVisible(false);
    return;
  }
  pgWorkSpace->setVisible(true);
  pnlLeft->setVisible(true);
  if (Value >= 0 && Value < pgWorkSpace->count()) pgWorkSpace->setCurrentIndex(Value);
}

void TfrmMain::UpdateStatusBar(bool AClear) {
  const TUser& u = AppSettings.User;
  if (AClear || !u.Logged) {
    for (int i : {0, 1, 5, 7, 9, 11}) setPanel(i, QString());
    return;
  }
  // Names come from the gateway or the settings file: shown as text.
  setPanel(0, IsOffLineMode() ? QStringLiteral("<b><font color=\"clMaroon\">OFFLINE<font></b>")
                              : QStringLiteral("<b><font color=\"clHighlight\">ONLINE<font></b>"));
  setPanel(1, QStringLiteral("<b>") + u.Ente.toHtmlEscaped() + QStringLiteral("</b>"));
  setPanel(5, u.Username.toHtmlEscaped());
  setPanel(7, u.Cognome.toHtmlEscaped());
  setPanel(9, u.Nome.toHtmlEscaped());
  setPanel(11, u.Email.toHtmlEscaped());
}

bool TfrmMain::event(QEvent* e) {
  const bool r = QMainWindow::event(e);
  if (e->type() == QEvent::WindowActivate) FormActivate();
  return r;
}

void TfrmMain::showEvent(QShowEvent* e) {
  QMainWindow::showEvent(e);
  // Where the platform does not activate a window that is shown, its first
  // showing counts as its activation.
  QTimer::singleShot(0, this, [this] {
    if (isVisible()) FormActivate();
  });
}

void TfrmMain::keyPressEvent(QKeyEvent* e) {
  // Enter on a focused command presses it, as in the program's other
  // windows; none of them is a default button.
  if (IsPlainEnter(e) && PressFocusedButton(this)) {
    e->accept();
    return;
  }
  QMainWindow::keyPressEvent(e);
}

void TfrmMain::FormActivate() {
  if (!StartNow) return;
  StartNow = false;
  postLoginRequest();
}

void TfrmMain::postLoginRequest() {
  ++m_loginRequests;
  QMetaObject::invokeMethod(this, &TfrmMain::OnLoginRequest, Qt::QueuedConnection);
}

void TfrmMain::closeEvent(QCloseEvent* e) {
  if (!SilentRestart &&
      !DocMessages::ShowMessageYesNo(QStringLiteral("Chiudere la sessione di lavoro?"), kInformazioni)) {
    e->ignore();
    return;
  }
  try {
    if (dm) dm->DatabaseClose();
  } catch (const std::exception&) {
    // The window closes all the same; the connection goes with the program.
  }
  e->accept();
}

void TfrmMain::OnLoginRequest() {
  SilentRestart = true;
  QCoreApplication::processEvents();
  AppSettings.User.OffLine = false;
  UpdateStatusBar(true);
  if (!dlgUserLogin) return;
  dlgUserLogin->ForceOnlineMode = false;
  if (dlgUserLogin->exec() != QDialog::Accepted) {
    close();
    return;
  }
  SilentRestart = false;
  if (dm) {
    dm->PrepareDir();
    if (dm->Conf) {
      dm->Conf->BindCtrls(&dm->Transaction, &dm->IBttConf,
                         [](TConfManager& m) { return dlgConf && dlgConf->Edit(m); });
      dm->Conf->LoadParams();
    }
  }
  if (!IsOffLineMode() && m_vgw) {
    // Purchases whose confirmation never reached the gateway are confirmed
    // first, with the credentials of this login and no progress window.
    if (dm) ConfirmUnconfirmedPurchases(*dm, *m_vgw);
    m_vgw->VGW_GetProcList();
  }
  UpdateStatusBar(false);
  SetWorkSpace(1);
  // The keyboard starts on the first command, its mark shown from the
  // start rather than after the first Tab.
  GiveKeyboardFocus(btnConf);
}

bool TfrmMain::CheckConnection() {
  if (IsOffLineMode()) {
    if (!dm || !dm->ShowMessageYesNo(QStringLiteral("Attenzione questa operazione non è consentita in modalità "
                                                    "OFFLINE.\rVuoi passare alla modalità ONLINE?"),
                                     kInformazioni))
      return false;
    QString message;
    if (!m_vgw->VGW_UserAuth(AppSettings.User.Username, AppSettings.User.Password, message)) {
      // A server that cannot be reached would refuse the login dialog too:
      // the user stays logged in, offline, and hears why.
      if (GatewayUnreachable()) return false;
      if (!dlgUserLogin) return false;
      dlgUserLogin->ForceOnlineMode = true;
      if (dlgUserLogin->exec() != QDialog::Accepted) {
        UserReconnect();
        return false;
      }
    }
    // Online now: as at an online login.
    if (dm) ConfirmUnconfirmedPurchases(*dm, *m_vgw);
  }
  AppSettings.User.OffLine = false;
  UpdateStatusBar(false);
  return true;
}

void TfrmMain::UserReconnect() {
  try {
    if (dm) dm->DatabaseClose();
  } catch (const std::exception&) {
  }
  SetWorkSpace(-1);
  postLoginRequest();
}

void TfrmMain::DownloadProc() {
  if (!OnSelectProc) {
    notAvailable();
    return;
  }
  if (!CheckConnection()) return;
  AppSettings.User.OffLine = false;
  UpdateStatusBar(false);
  // A gateway that cannot be reached is not asked twice.
  if (!m_vgw->VGW_GetProcList() && GatewayUnreachable()) return;
  if (!m_vgw->VGW_GetIndListExt()) {
    if (GatewayUnreachable()) return;
    const QString msg = m_vgw->GetLastMessage();
    if (dm)
      dm->ShowWarning(msg.isEmpty() ? QStringLiteral("Errore durante la sincronizzazione dei dati.") : msg,
                      kAttenzione);
    return;
  }
  SetWorkSpace(1);
  const int id = OnSelectProc ? OnSelectProc() : 0;
  if (id > 0 && dm) {
    try {
      dm->IBqrLookupProcVer.close();
      dm->IBqrLookupProcVer.open();
    } catch (const std::exception& e) {
      dm->ShowWarning(QString::fromUtf8(e.what()), kAttenzione);
    }
    SetWorkSpace(1);
    InstanceEdit();
  }
}

bool TfrmMain::GatewayUnreachable() {
  if (!m_vgw || !m_vgw->ServerUnreachable()) return false;
  QString msg = m_vgw->GetLastMessage();
  if (msg.isEmpty()) msg = QStringLiteral("Impossibile contattare il server.");
  // Working on is possible without the gateway: the program says so and
  // shows it in the status bar; the next gateway command offers to go
  // online again.
  AppSettings.User.OffLine = true;
  UpdateStatusBar(false);
  if (dm) dm->ShowWarning(msg + QStringLiteral("\rIl programma prosegue in modalità OFFLINE."), kAttenzione);
  return true;
}

void TfrmMain::InstanceEdit() {
  if (OnInstanceEdit)
    OnInstanceEdit();
  else
    notAvailable();
}

void TfrmMain::InstanceDelete() {
  if (OnInstanceDelete)
    OnInstanceDelete();
  else
    notAvailable();
}

void TfrmMain::ShowUpdateDialog() {
  if (OnShowUpdateDialog)
    OnShowUpdateDialog();
  else
    notAvailable();
}

void TfrmMain::EditConf() {
  if (dm && dm->Conf) dm->Conf->Edit();
}

void TfrmMain::ShowAbout() {
  if (OnShowAbout) {
    OnShowAbout();
    return;
  }
  TSplashForm about(this);
  about.OpenUrl = OpenUrl;
  about.exec();
}

void TfrmMain::Terminate() {
  if (OnTerminate) {
    OnTerminate();
    return;
  }
  // Every event loop ends; the login that is waiting then closes the window.
  QCoreApplication::exit(0);
}

bool TfrmMain::UnZip(const QString& AZipFileName, const QString& ADirDest) {
  if (!dm) return false;
  PackageInstaller installer(*dm);
  return installer.UnZip(AZipFileName, ADirDest);
}

bool TfrmMain::BuildProcFromDir(const TContextDataImport& ACDI, QString& XMLTriggerFields) {
  m_installMessage.clear();
  if (!dm) return false;
  PackageInstaller installer(*dm);
  const bool ok = installer.BuildProcFromDir(ACDI, XMLTriggerFields);
  m_installMessage = installer.LastMessage();
  return ok;
}

TPurchaseResult TfrmMain::StartTrans(int WProcID, QString& ATransNo, int AProcVerID) {
  ATransNo.clear();
  if (!dm || !m_vgw) return TPurchaseResult::Failed;
  TPurchase purchase(*dm, *m_vgw);
  purchase.WaitCursor = [](bool on) {
    if (on)
      QApplication::setOverrideCursor(Qt::BusyCursor);
    else
      QApplication::restoreOverrideCursor();
  };
  return purchase.StartTrans(WProcID, ATransNo, AProcVerID);
}

void TfrmMain::WIOnStart(const QString& UrlRequest) {
  StartProgress(this, QStringLiteral("Attendere prego...\r") + UrlRequest);
}

void TfrmMain::WIOnEnd() { StopProgress(); }

void TfrmMain::WIOnProgress(int Pos, int Tot) { StepBy(Pos, Tot); }
