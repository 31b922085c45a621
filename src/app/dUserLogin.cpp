/*
 * Builds the modal login dialog and passes its entries to the Logic member, which does the checks.
 * Every show by the program (showEvent, then FormShow) clears the offline choice, reloads the
 * remembered credentials from AppSettings.User, places the focus and fixes the height to the rows
 * now shown. bConnettiClick asks Logic to connect. On success it writes the entries back to
 * AppSettings and accepts; on failure it keeps the dialog open with the focus where the entry was
 * refused. The link labels and the two picture labels open pages through OpenUrl, and the update
 * link calls Logic.ShowUpdateDialog.
 */
#include "app/dUserLogin.h"

#include <QCheckBox>
#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/AppVersion.h"
#include "platform/DesktopOpen.h"
#include "platform/ui/KeyboardUse.h"
#include "store/Global.h"

TdlgUserLogin* dlgUserLogin = nullptr;

namespace {

// A link that Tab and Shift+Tab reach in one stop, shown selected at once,
// and that Enter follows as a click does.
QLabel* linkLabel(QWidget* parent, const char* name, const QString& text) {
  auto* l = new LinkLabel(parent, Qt::StrongFocus);
  l->setObjectName(QString::fromLatin1(name));
  // The text is HTML-escaped so that any markup characters show as written; the href is never
  // read, because each handler opens its own address.
  l->SetLinkText(QStringLiteral("<a href=\"#\">") + text.toHtmlEscaped() + QStringLiteral("</a>"));
  l->setCursor(Qt::PointingHandCursor);
  l->setWordWrap(true);
  return l;
}

}  // namespace

TdlgUserLogin::TdlgUserLogin(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("dlgUserLogin"));
  setModal(true);
  // Keeps the fixed-size hint and drops the context help button from the title bar.
  setWindowFlags((windowFlags() | Qt::MSWindowsFixedSizeDialogHint) & ~Qt::WindowContextHelpButtonHint);
  OpenUrl = [](const QUrl& url) { DesktopOpen::OpenUrl(url); };

  // FormCreate
  ForceOnlineMode = false;
  setWindowTitle(QStringLiteral("Vorane - VER. ") + QString::fromLatin1(APP_VERSION));

  AdvPanel2 = new QLabel(this);
  AdvPanel2->setObjectName(QStringLiteral("AdvPanel2"));
  AdvPanel2->setTextFormat(Qt::RichText);
  // The title is escaped because the label shows rich text.
  AdvPanel2->setText(QStringLiteral("<b>") + windowTitle().toHtmlEscaped() + QStringLiteral("</b>"));

  // No pictures are shipped: the two clickable areas show plain text.
  Panel1 = new QWidget(this);
  Panel1->setObjectName(QStringLiteral("Panel1"));
  Image3 = new QLabel(QStringLiteral("Vorane"), Panel1);
  Image3->setObjectName(QStringLiteral("Image3"));
  // The portal host from the settings, or the built-in default host when none is set.
  Image4 = new QLabel(AppSettings.Site.PortalHost.isEmpty() ? QString::fromLatin1(DEFAULT_PORTAL_HOST)
                                                           : AppSettings.Site.PortalHost,
                      Panel1);
  Image4->setObjectName(QStringLiteral("Image4"));
  for (QLabel* img : {Image3, Image4}) {
    img->setTextFormat(Qt::PlainText);  // the host comes from the settings
    img->setCursor(Qt::PointingHandCursor);
    img->installEventFilter(this);
  }
  auto* pics = new QHBoxLayout(Panel1);
  pics->addWidget(Image3);
  pics->addStretch(1);
  pics->addWidget(Image4);

  Label1 = new QLabel(QStringLiteral("Nome utente:"), this);
  Label1->setObjectName(QStringLiteral("Label1"));
  edUserName = new QLineEdit(this);
  edUserName->setObjectName(QStringLiteral("edUserName"));
  Label1->setBuddy(edUserName);
  Label2 = new QLabel(QStringLiteral("Password:"), this);
  Label2->setObjectName(QStringLiteral("Label2"));
  edUserPasswd = new QLineEdit(this);
  edUserPasswd->setObjectName(QStringLiteral("edUserPasswd"));
  edUserPasswd->setEchoMode(QLineEdit::Password);
  Label2->setBuddy(edUserPasswd);

  cbRememberMe = new QCheckBox(QStringLiteral("Ricordami"), this);
  cbRememberMe->setObjectName(QStringLiteral("cbRememberMe"));
  cbOfflineMode = new QCheckBox(QStringLiteral("Lavora in modalità OFFLINE"), this);
  cbOfflineMode->setObjectName(QStringLiteral("cbOfflineMode"));
  // toggled fires on a user click and on a programmatic change alike, so the button's look follows
  // both.
  connect(cbOfflineMode, &QCheckBox::toggled, this, &TdlgUserLogin::cbOfflineModeClick);

  // "Entra" is the dialog's default button: Enter logs in from either box
  // and from either check box alike, wherever the user happens to be.
  bConnetti = new QPushButton(QStringLiteral("Entra"), this);
  bConnetti->setObjectName(QStringLiteral("bConnetti"));
  bConnetti->setAutoDefault(false);
  bConnetti->setDefault(true);
  connect(bConnetti, &QPushButton::clicked, this, &TdlgUserLogin::bConnettiClick);
  AdvSmoothButton1 = new QPushButton(QStringLiteral("Annulla"), this);
  AdvSmoothButton1->setObjectName(QStringLiteral("AdvSmoothButton1"));
  // Enter on "Annulla" while it has the focus cancels, as its focus mark
  // says; from anywhere else Enter stays with "Entra".
  AdvSmoothButton1->setAutoDefault(true);
  connect(AdvSmoothButton1, &QPushButton::clicked, this, &QDialog::reject);

  lbLogin = linkLabel(this, "lbLogin", QStringLiteral("Non riesci ad accedere al tuo account?"));
  // The connected lambdas ignore the link text; each one opens the address built by its own
  // function.
  connect(lbLogin, &QLabel::linkActivated, this, [this] { openUrl(PortalLoginHelpUrl()); });
  lbReg = linkLabel(this, "lbReg", QStringLiteral("Non sei ancora registrato?"));
  connect(lbReg, &QLabel::linkActivated, this, [this] { openUrl(PortalRegistrationUrl()); });
  lbCheckSWUpdate = linkLabel(
      this, "lbCheckSWUpdate",
      QStringLiteral("Fai clic qui per verificare se esiste una versione più recente del programma."));
  connect(lbCheckSWUpdate, &QLabel::linkActivated, this, &TdlgUserLogin::lbCheckSWUpdateClick);

  auto* grid = new QGridLayout;
  grid->addWidget(Label1, 0, 0);
  grid->addWidget(edUserName, 0, 1);
  grid->addWidget(Label2, 1, 0);
  grid->addWidget(edUserPasswd, 1, 1);
  grid->addWidget(cbRememberMe, 2, 1);
  grid->addWidget(cbOfflineMode, 3, 1);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(bConnetti);
  buttons->addWidget(AdvSmoothButton1);
  auto* outer = new QVBoxLayout(this);
  outer->addWidget(AdvPanel2);
  outer->addWidget(Panel1);
  outer->addLayout(grid);
  outer->addLayout(buttons);
  outer->addWidget(lbLogin);
  outer->addWidget(lbReg);
  outer->addWidget(lbCheckSWUpdate);
  // Gives the button the unchecked look before the first show.
  cbOfflineModeClick();
  // Only the width is fixed here; FormShow fixes the height once it knows which rows are visible.
  setFixedWidth(420);
}

void TdlgUserLogin::showEvent(QShowEvent* e) {
  QDialog::showEvent(e);
  // Show events from the window system (such as a restore from minimised) are spontaneous and skip
  // FormShow, so the entries typed so far survive them.
  if (!e->spontaneous()) FormShow();
}

void TdlgUserLogin::FormShow() {
  // setChecked(false) emits toggled only when the box was checked, hence the explicit
  // cbOfflineModeClick below.
  cbOfflineMode->setChecked(false);
  // Offered only while OffLineEnabled holds: a remembered user name and password, and
  // ForceOnlineMode unset.
  cbOfflineMode->setVisible(OffLineEnabled());
  cbOfflineModeClick();
  ParamsToForm();
  // With the user name already filled in from the settings, the password box gets the focus.
  if (!edUserName->text().isEmpty())
    edUserPasswd->setFocus();
  else
    edUserName->setFocus();
  // A fixed border: the height follows the rows shown and the user cannot
  // change it.
  layout()->invalidate();
  layout()->activate();  // also the nested rows, so the hidden check box counts
  const int h = layout()->totalHeightForWidth(width());
  // A non-positive result falls back to the height of the size hint.
  setFixedHeight(h > 0 ? h : sizeHint().height());
}

// The colour is kept in m_buttonColor, where ConnectButtonColor can read it, and the style sheet
// is rebuilt on each call: dark red for offline, blue for online.
void TdlgUserLogin::cbOfflineModeClick() {
  if (cbOfflineMode->isChecked()) {
    bConnetti->setText(QStringLiteral("Entra in modalità OFFLINE"));
    m_buttonColor = QColor(166, 0, 0);
  } else {
    bConnetti->setText(QStringLiteral("Entra"));
    m_buttonColor = QColor(0, 128, 192);
  }
  bConnetti->setStyleSheet(QStringLiteral("QPushButton { background-color: %1; color: white; padding: 4px 12px; }")
                               .arg(m_buttonColor.name()));
}

// The boxes are filled only when RememberMe was set; otherwise they are cleared, whatever user
// name the settings hold.
void TdlgUserLogin::ParamsToForm() {
  cbRememberMe->setChecked(AppSettings.User.RememberMe);
  if (AppSettings.User.RememberMe) {
    edUserName->setText(AppSettings.User.Username);
    edUserPasswd->setText(AppSettings.User.Password);
  } else {
    edUserName->clear();
    edUserPasswd->clear();
  }
}

// Name and password are stored whatever the check box says; ParamsToForm shows them again only
// when RememberMe is set.
void TdlgUserLogin::FormToParams() {
  AppSettings.User.RememberMe = cbRememberMe->isChecked();
  AppSettings.User.Username = edUserName->text();
  AppSettings.User.Password = edUserPasswd->text();
}

bool TdlgUserLogin::gwConnect(bool AOffLineMode) {
  return Logic.gwConnect(edUserName->text(), edUserPasswd->text(), AOffLineMode);
}

void TdlgUserLogin::bConnettiClick() {
  // A hidden box counts as unchecked even when it is checked, and ForceOnlineMode overrides the
  // box in any case.
  const bool offline = !cbOfflineMode->isHidden() && cbOfflineMode->isChecked();
  if (gwConnect(offline && !ForceOnlineMode)) {
    FormToParams();
    // Logged is set only after a successful connection and after the entries have been stored.
    AppSettings.User.Logged = true;
    accept();
    return;
  }
  // The next try starts where the entry was refused: a missing user name,
  // or the password selected, so that typing it again replaces it instead
  // of being appended to the refused one.
  if (edUserName->text().isEmpty()) {
    edUserName->setFocus(Qt::OtherFocusReason);
  } else {
    edUserPasswd->setFocus(Qt::OtherFocusReason);
    edUserPasswd->selectAll();
  }
}

void TdlgUserLogin::lbCheckSWUpdateClick() {
  // The update link does nothing when no ShowUpdateDialog has been supplied.
  if (Logic.ShowUpdateDialog) Logic.ShowUpdateDialog();
}

void TdlgUserLogin::openUrl(const QString& url) {
  // Does nothing when OpenUrl has been cleared.
  if (OpenUrl) OpenUrl(QUrl(url));
}

bool TdlgUserLogin::eventFilter(QObject* watched, QEvent* event) {
  // Either picture opens the portal home page; the release is consumed so the label does not also
  // handle it.
  if ((watched == Image3 || watched == Image4) && event->type() == QEvent::MouseButtonRelease) {
    openUrl(PortalHomeUrl());
    return true;
  }
  return QDialog::eventFilter(watched, event);
}
