/*
 * Builds the frameless, fixed-size About dialog: text labels in place of pictures, the program and
 * database version numbers, and the support contacts. The constructor fills a boxed frame and
 * installs the dialog as event filter on the frame, the large title label and the two bottom
 * labels. eventFilter sends their mouse releases either to OpenUrl, for the two bottom labels, or
 * to accept, for the title and the frame. A release that reaches the dialog itself also accepts,
 * through mouseReleaseEvent. OpenUrl starts as the desktop opener and may be replaced before the
 * dialog is shown.
 */
#include "app/Splash.h"

#include <QEvent>
#include <QFrame>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/AppVersion.h"
#include "platform/DelphiFormat.h"
#include "platform/DesktopOpen.h"
#include "store/Global.h"

namespace {
// Creates a word-wrapped label owned by parent, with the given object name; for bold it edits a
// copy of the inherited font, so size and family stay as they were.
QLabel* text(QWidget* parent, const char* name, const QString& s, bool bold = false) {
  auto* l = new QLabel(s, parent);
  l->setObjectName(QString::fromLatin1(name));
  if (bold) {
    QFont f = l->font();
    f.setBold(true);
    l->setFont(f);
  }
  l->setWordWrap(true);
  return l;
}
}  // namespace

TSplashForm::TSplashForm(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("SplashForm"));
  setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
  setFixedSize(572, 479);
  // eventFilter tests OpenUrl before calling it, so a caller may also clear it to make the bottom
  // labels do nothing.
  OpenUrl = [](const QUrl& url) { DesktopOpen::OpenUrl(url); };

  auto* frame = new QFrame(this);
  frame->setObjectName(QStringLiteral("pnlBackground"));
  frame->setFrameShape(QFrame::Box);
  // The frame fills the whole dialog (the outer layout has no margins), so this filter is what
  // lets a click on the background close the dialog.
  frame->installEventFilter(this);
  auto* l = new QVBoxLayout(frame);

  // No pictures are shipped: plain text stands in for them.
  Image2 = text(frame, "Image2", QStringLiteral("Vorane"), true);
  QFont big = Image2->font();
  // Twice the inherited point size, e.g. 9 pt becomes 18 pt.
  big.setPointSize(big.pointSize() * 2);
  Image2->setFont(big);
  Image2->installEventFilter(this);
  l->addWidget(Image2);
  l->addWidget(text(frame, "lbTitle", QStringLiteral("Software per la compilazione dei procedimenti")));
  l->addSpacing(8);
  l->addWidget(text(frame, "lbVersione", QStringLiteral("Versione"), true));
  // The program's compile-time version string, appended directly after the colon.
  lbVersion = text(frame, "lbVersion", QStringLiteral("Software ver.:") + QString::fromLatin1(APP_VERSION));
  l->addWidget(lbVersion);
  // The database version constant, turned into text with IntToStr.
  lbDBVersion = text(frame, "lbDBVersion", QStringLiteral("Database ver.:") + IntToStr(DBVERSIONE));
  l->addWidget(lbDBVersion);
  l->addSpacing(8);
  l->addWidget(text(frame, "lbAssCommerciale", QStringLiteral("Assistenza commerciale"), true));
  l->addWidget(text(frame, "lbAssCommercialeInfo", QStringLiteral("www.vorane.it")));
  l->addWidget(text(frame, "lbAssContenuti", QStringLiteral("Assistenza ai contenuti"), true));
  l->addWidget(text(frame, "lbAssContenutiNote",
                    QStringLiteral("(guida all'utilizzo del software e supporto informatico)")));
  l->addWidget(text(frame, "lbAssContenutiInfo", QStringLiteral("www.kavendo.it")));
  l->addWidget(text(frame, "lbAssTecnica", QStringLiteral("Assistenza tecnica"), true));
  l->addWidget(text(frame, "lbAssTecnicaInfo", QStringLiteral("www.vorane.it")));
  l->addStretch(1);

  auto* pics = new QHBoxLayout;
  Image3 = text(frame, "Image3", QStringLiteral("Vorane"));
  Image4 = text(frame, "Image4", QStringLiteral("Kavendo"));
  // Both labels get the hand cursor and the filter; eventFilter sends either one to the same page.
  for (QLabel* img : {Image3, Image4}) {
    img->setCursor(Qt::PointingHandCursor);
    img->installEventFilter(this);
    pics->addWidget(img);
  }
  pics->addStretch(1);
  bChiudi = new QPushButton(QStringLiteral("CHIUDI"), frame);
  bChiudi->setObjectName(QStringLiteral("bChiudi"));
  connect(bChiudi, &QPushButton::clicked, this, &QDialog::accept);
  pics->addWidget(bChiudi);
  l->addLayout(pics);

  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->addWidget(frame);
}

// Only mouse button releases are handled here; every other event, and releases on other objects,
// go on to the base class.
bool TSplashForm::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::MouseButtonRelease) {
    if (watched == Image3 || watched == Image4) {
      if (OpenUrl) OpenUrl(QUrl(QString::fromLatin1(MAKER_HOME_URL)));
      // Consuming the release keeps it from reaching the frame or the dialog, which would close
      // the dialog while the page opens.
      return true;
    }
    // The title closes the dialog only while bChiudi is not hidden; otherwise this branch is
    // skipped and the release goes on to the next checks.
    if (watched == Image2 && !bChiudi->isHidden()) {
      accept();
      return true;
    }
    // The frame is matched by its object name because no member keeps a pointer to it.
    if (watched->objectName() == QLatin1String("pnlBackground")) {
      accept();
      return true;
    }
  }
  return QDialog::eventFilter(watched, event);
}

// A release on the dialog itself is handled by the base class first, then closes the dialog.
void TSplashForm::mouseReleaseEvent(QMouseEvent* e) {
  QDialog::mouseReleaseEvent(e);
  accept();
}
