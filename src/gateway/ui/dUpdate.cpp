#include "gateway/ui/dUpdate.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QStatusBar>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>

#include "platform/MessageBox.h"
#include "store/Global.h"

TdlgUpdate* dlgUpdate = nullptr;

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

  StatusBar1 = new QStatusBar(this);
  StatusBar1->setObjectName(QStringLiteral("StatusBar1"));
  StatusBar1->setSizeGripEnabled(false);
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

  // Fixed border.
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
  StatusBar1->clearMessage();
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
  StatusBar1->showMessage(StatusStr);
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
