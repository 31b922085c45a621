#include "gateway/ui/dUpdate.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>

#include "platform/MessageBox.h"
#include "platform/ui/KeyboardUse.h"
#include "store/Global.h"

TdlgUpdate* dlgUpdate = nullptr;

// ------------------------------------------------------------ status bar

TUpdateStatusBar::TUpdateStatusBar(QWidget* parent) : QScrollArea(parent) {
  setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
  setWidgetResizable(true);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  // A Tab stop only while the text does not fit (updateTabStop): then the
  // keyboard must reach it to scroll to the end; a text in sight whole
  // needs no stop of its own.
  setFocusPolicy(Qt::NoFocus);
  FrameTheFocus(this);
  m_text = new QLabel;
  m_text->setObjectName(QStringLiteral("lbStatus"));
  // Reasons quote file names and server answers: shown as they are.
  m_text->setTextFormat(Qt::PlainText);
  m_text->setWordWrap(true);
  m_text->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  m_text->setTextInteractionFlags(Qt::TextSelectableByMouse);
  m_text->setContentsMargins(3, 1, 3, 1);
  setWidget(m_text);
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
  connect(verticalScrollBar(), &QScrollBar::rangeChanged, this, &TUpdateStatusBar::updateTabStop);
}

void TUpdateStatusBar::updateTabStop() {
  const bool scrolls = verticalScrollBar()->maximum() > verticalScrollBar()->minimum();
  setFocusPolicy(scrolls ? Qt::StrongFocus : Qt::NoFocus);
  // Holding the keyboard when the text comes to fit: it moves on to the
  // next control rather than rest where nothing can be done.
  if (!scrolls && hasFocus()) focusNextPrevChild(true);
}

void TUpdateStatusBar::keyPressEvent(QKeyEvent* e) {
  // The arrows and the page keys scroll as in any scrolled area; Home and
  // End (with or without Ctrl) go to the start and the end of the text.
  QScrollBar* bar = verticalScrollBar();
  const Qt::KeyboardModifiers mods = e->modifiers() & ~Qt::KeypadModifier;
  if ((e->key() == Qt::Key_Home || e->key() == Qt::Key_End) &&
      (mods == Qt::NoModifier || mods == Qt::ControlModifier)) {
    bar->setValue(e->key() == Qt::Key_Home ? bar->minimum() : bar->maximum());
    e->accept();
    return;
  }
  QScrollArea::keyPressEvent(e);
}

void TUpdateStatusBar::showMessage(const QString& text) {
  m_text->setText(text);
  verticalScrollBar()->setValue(0);
  updateGeometry();
}

void TUpdateStatusBar::clearMessage() { showMessage(QString()); }

QString TUpdateStatusBar::currentMessage() const { return m_text->text(); }

void TUpdateStatusBar::setMaximumGrowth(int height) {
  if (height == m_maxGrowth) return;
  m_maxGrowth = height;
  updateGeometry();
}

int TUpdateStatusBar::textHeightForWidth(int width) const {
  const int frame = 2 * frameWidth();
  const QMargins m = m_text->contentsMargins();
  // An empty bar keeps the height of one line.
  const int line = m_text->fontMetrics().height() + m.top() + m.bottom();
  const int text = m_text->text().isEmpty() ? line : m_text->heightForWidth(qMax(1, width - frame));
  return qMax(line, text) + frame;
}

int TUpdateStatusBar::heightForWidth(int width) const {
  return qMax(minimumSizeHint().height(), qMin(textHeightForWidth(width), m_maxGrowth));
}

QSize TUpdateStatusBar::minimumSizeHint() const {
  // Narrow: the rest of the dialog decides its width, the text only its
  // height.
  return QSize(fontMetrics().averageCharWidth() * 20, textHeightForWidth(QWIDGETSIZE_MAX));
}

QSize TUpdateStatusBar::sizeHint() const {
  const int width = minimumSizeHint().width();
  return QSize(width, heightForWidth(width));
}

// ------------------------------------------------------------ dialog

TdlgUpdate::TdlgUpdate(QWidget* parent, std::unique_ptr<IWebUpdate> component)
    : QDialog(parent), WebUpdate1(std::move(component)) {
  setObjectName(QStringLiteral("dlgUpdate"));
  setWindowTitle(QStringLiteral("Aggiornamento automatico"));
  ProgramFileName = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
  if (!WebUpdate1) WebUpdate1 = std::make_unique<TWebUpdate>();

  auto* outer = new QVBoxLayout(this);
  auto* top = new QHBoxLayout;
  imgUpdate = new QLabel(this);
  imgUpdate->setObjectName(QStringLiteral("imgUpdate"));
  imgUpdate->setPixmap(style()->standardIcon(QStyle::SP_BrowserReload).pixmap(48, 48));
  imgUpdate->setAlignment(Qt::AlignTop);
  lbInfo = new QLabel(this);
  lbInfo->setObjectName(QStringLiteral("lbInfo"));
  lbInfo->setWordWrap(true);
  lbInfo->setTextFormat(Qt::RichText);
  lbInfo->setText(QStringLiteral(
      "Il programma contatterà il server degli aggiornamenti per verificare se è disponibile una versione "
      "più recente e, in tal caso, scaricarla e installarla.<br><br>"
      "Per iniziare la verifica scegliere &lt;Cerca aggiornamenti&gt; e seguire le istruzioni"));
  lbInfo->setMinimumWidth(360);
  top->addWidget(imgUpdate);
  top->addWidget(lbInfo, 1);
  outer->addLayout(top);

  progressbar1 = new QProgressBar(this);
  progressbar1->setObjectName(QStringLiteral("progressbar1"));
  progressbar1->setTextVisible(false);
  outer->addWidget(progressbar1);

  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  bCercaAgg = new QPushButton(QStringLiteral("Cerca aggiornamenti"), this);
  bCercaAgg->setObjectName(QStringLiteral("bCercaAgg"));
  bCercaAgg->setDefault(true);
  bUscita = new QPushButton(QStringLiteral("Uscita"), this);
  bUscita->setObjectName(QStringLiteral("bUscita"));
  buttons->addWidget(bCercaAgg);
  buttons->addWidget(bUscita);
  outer->addLayout(buttons);

  StatusBar1 = new TUpdateStatusBar(this);
  StatusBar1->setObjectName(QStringLiteral("StatusBar1"));
  outer->addWidget(StatusBar1);

  connect(bCercaAgg, &QPushButton::clicked, this, &TdlgUpdate::bCercaAggClick);
  connect(bUscita, &QPushButton::clicked, this, &QDialog::reject);

  WebUpdate1->OnStatus = [this](const QString& s, int code, int err) { WebUpdate1Status(s, code, err); };
  WebUpdate1->OnFileProgress = [this](const QString& f, qint64 pos, qint64 size) {
    WebUpdate1FileProgress(f, pos, size);
  };
  WebUpdate1->OnCustomValidate = [this](const QString& msg, const QString& param, bool& allow) {
    WebUpdate1CustomValidate(msg, param, allow);
  };
  WebUpdate1->OnAppRestart = [this](bool& allow) { WebUpdate1AppRestart(allow); };
  WebUpdate1->OnThreadUpdateDone = [this] { WebUpdate1ThreadUpdateDone(); };

  // Fixed border: the dialog takes the size of what it shows, and grows
  // with the status text (fitToScreen).
  setSizeGripEnabled(false);
  layout()->setSizeConstraint(QLayout::SetFixedSize);
}

TdlgUpdate::~TdlgUpdate() {
  // The component stops its transfer before the handlers go.
  WebUpdate1.reset();
  if (dlgUpdate == this) dlgUpdate = nullptr;
}

void TdlgUpdate::showEvent(QShowEvent* e) {
  QDialog::showEvent(e);
  FormShow();
  if (!m_activated) {
    m_activated = true;
    QTimer::singleShot(0, this, &TdlgUpdate::FormActivate);
  }
}

void TdlgUpdate::FormShow() {
  // An empty bar (a range of 0 to 0 would show a busy bar instead).
  progressbar1->setRange(0, 1);
  progressbar1->setValue(0);
  showStatus(QString());
}

void TdlgUpdate::showStatus(const QString& text) {
  StatusBar1->showMessage(text);
  fitToScreen();
}

void TdlgUpdate::fitToScreen() {
  const QScreen* shown = screen();
  if (!shown) return;
  const QRect area = shown->availableGeometry();
  // The title bar and borders once the window manager has framed the
  // dialog; before that, room for a title bar all the same.
  int frame = frameGeometry().height() - geometry().height();
  if (frame <= 0) frame = style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, this);
  // The status bar may take what the rest of the dialog leaves of the
  // screen's height; a longer text scrolls inside it.
  QLayout* outer = layout();
  const QMargins m = outer->contentsMargins();
  StatusBar1->setMaximumGrowth(QWIDGETSIZE_MAX);
  const QSize whole = outer->totalSizeHint();
  const int rest = whole.height() - StatusBar1->heightForWidth(whole.width() - m.left() - m.right());
  StatusBar1->setMaximumGrowth(area.height() - frame - rest);
  outer->activate();
  if (!isVisible()) return;
  // Grown past the bottom of the screen: moved up as far as needed.
  QRect placed = frameGeometry();
  if (placed.bottom() > area.bottom()) placed.moveBottom(area.bottom());
  if (placed.top() < area.top()) placed.moveTop(area.top());
  if (placed.topLeft() != frameGeometry().topLeft()) move(placed.topLeft());
}

void TdlgUpdate::FormActivate() {
  if (!Auto) return;
  Auto = false;
  QCoreApplication::processEvents();
  bCercaAggClick();
}

void TdlgUpdate::setWorking(bool working) { bCercaAgg->setEnabled(!working); }

void TdlgUpdate::bCercaAggClick() {
  if (WebUpdate1->Busy()) return;
  if (ProcessCount(ProgramFileName) >= 2) {
    StoreMessages::ShowWarning(
        QStringLiteral("Sono in esecuzione più istanze del programma \"%1\".\rPer poter aggiornare il programma "
                       "è necessario chiudere l'esecuzione delle altre istanze.")
            .arg(ProgramFileName),
        QStringLiteral("Attenzione"));
    return;
  }
  const TUpdateSettings settings = ReadUpdateSettings();
  WebUpdate1->URL = settings.ControlUrl;
  WebUpdate1->User.clear();
  WebUpdate1->Password.clear();
  WebUpdate1->PublicKey = settings.PublicKey;
  WebUpdate1->ConnectTimeoutSec = settings.ConnectTimeoutSec;
  WebUpdate1->TransferTimeoutSec = settings.TransferTimeoutSec;
  WebUpdate1->RequestTimeoutSec = settings.RequestTimeoutSec;
  WebUpdate1->MaxDownloadBytes = settings.MaxDownloadBytes;
  setWorking(true);
  if (!WebUpdate1->DoThreadUpdate()) setWorking(false);
}

void TdlgUpdate::WebUpdate1CustomValidate(const QString& Msg, const QString& Param, bool& Allow) {
  if (Msg != u"VERSION") return;
  Allow = IsUpdateVersionNewer(Param, CurrentVersion);
  if (!Allow)
    StoreMessages::ShowInfo(
        QStringLiteral("Aggiornamento non necessario. Stai già usando la versione più recente di questo software."),
        QStringLiteral("Aggiornamento"));
}

void TdlgUpdate::WebUpdate1Status(const QString& StatusStr, int StatusCode, int ErrCode) {
  Q_UNUSED(ErrCode);
  showStatus(StatusStr);
  if (StatusCode == wusNoNewVersion || StatusCode == wusFileNotFound) {
    StoreMessages::ShowInfo(StatusCode == wusNoNewVersion
                                ? QStringLiteral("Nessuna nuova versione è al momento disponibile")
                                : QStringLiteral("Uno o più file non sono stati trovati sul server."),
                            QStringLiteral("Informazioni"));
    setWorking(false);
    // Closed once the component has finished its run.
    QTimer::singleShot(0, this, &QDialog::reject);
  } else if (StatusCode == wusFailed && m_restarting) {
    // The program goes on running: closing it asks again.
    m_restarting = false;
    SilentRestart = m_silentBefore;
  } else if (StatusCode == wusNotWritable) {
    StoreMessages::ShowInfo(StatusStr, QStringLiteral("Informazioni"));
  }
}

void TdlgUpdate::WebUpdate1FileProgress(const QString& FileName, qint64 Pos, qint64 Size) {
  Q_UNUSED(FileName);
  // The bar counts in int: large files are shown in kilobytes.
  const int shift = Size > 0x7FFFFFFF ? 10 : 0;
  progressbar1->setRange(0, static_cast<int>(qMax<qint64>(1, Size >> shift)));
  progressbar1->setValue(static_cast<int>(qBound<qint64>(0, Pos, Size) >> shift));
}

void TdlgUpdate::WebUpdate1AppRestart(bool& Allow) {
  const bool yes = MessageBoxService::instance().show(
                       QStringLiteral("Si vuole riavviare il programma per rendere effettivo l'aggiornamento?"),
                       QStringLiteral("Conferma"), MsgIcon::Question, MsgButtonSet::YesNo,
                       MsgButton::Yes) == MsgButton::Yes;
  Allow = yes;
  // The main window then closes without its question while the program
  // restarts.
  m_silentBefore = SilentRestart;
  m_restarting = yes;
  SilentRestart = yes;
  setWorking(false);
}

void TdlgUpdate::WebUpdate1ThreadUpdateDone() { setWorking(false); }

void ShowUpdateDialog(QWidget* parent, const QString& currentVersion) {
  TdlgUpdate dlg(parent);
  dlg.Auto = false;
  dlg.CurrentVersion = currentVersion;
  dlgUpdate = &dlg;
  dlg.exec();
  dlgUpdate = nullptr;
}
