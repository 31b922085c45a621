#include "player/ui/uProcAttach.h"

#include <QApplication>
#include <QGuiApplication>
#include <QHeaderView>
#include <QPlainTextEdit>
#include <QScreen>
#include <QStyle>
#include <QTableView>
#include <QVBoxLayout>
#include <QWindow>
#include <algorithm>

#include "documents/uFormDocModel.h"
#include "documents/ui/dFormDoc.h"
#include "platform/db/DataSetModel.h"
#include "platform/ui/KeyboardUse.h"
#include "player/uAttachOpen.h"
#include "player/ui/uPlayerDelegates.h"
#include "store/Datamodule.h"

QPointer<TdlgProcAttach> dlgProcAttach;

namespace {

// The frame that the window manager drew around an attachments window,
// once one was shown in a frame.
QMargins g_knownFrame;
bool g_frameKnown = false;

}  // namespace

QPoint PlaceAttachWindow(const QSize& AFrame, const QRect& AScreen, const QRect& AForm, const QRect& APage,
                         const QList<QRect>& AFields) {
  const int w = AFrame.width(), h = AFrame.height();
  const auto inScreen = [&](const QPoint& p) {
    return QPoint(qBound(AScreen.left(), p.x(), qMax(AScreen.left(), AScreen.right() - w + 1)),
                  qBound(AScreen.top(), p.y(), qMax(AScreen.top(), AScreen.bottom() - h + 1)));
  };
  const QPoint topRight = inScreen(QPoint(AScreen.right() - w + 1, AScreen.top()));
  if (AForm.isEmpty()) return topRight;
  // Beside the form: right, left, below, above.
  if (AScreen.right() - AForm.right() >= w) return inScreen(QPoint(AForm.right() + 1, AForm.top()));
  if (AForm.left() - AScreen.left() >= w) return inScreen(QPoint(AForm.left() - w, AForm.top()));
  if (AScreen.bottom() - AForm.bottom() >= h) return inScreen(QPoint(AForm.right() - w + 1, AForm.bottom() + 1));
  if (AForm.top() - AScreen.top() >= h) return inScreen(QPoint(AForm.right() - w + 1, AForm.top() - h));
  // Nothing known of the form's page: the top right corner.
  const QRect room = APage & AScreen;
  if (room.isEmpty()) return topRight;
  if (room.width() < w || room.height() < h) return inScreen(QPoint(room.right() - w + 1, room.bottom() - h + 1));
  // Over the page, along its right-hand side: the highest place that no
  // field reaches into. Fields are laid out from the left, so what is
  // free is mostly on the right.
  const int left = room.right() - w + 1;
  QList<QRect> inStrip;
  for (const QRect& f : AFields)
    if (f.right() >= left && f.left() <= room.right() && f.bottom() >= room.top() && f.top() <= room.bottom())
      inStrip.append(f);
  std::sort(inStrip.begin(), inStrip.end(), [](const QRect& a, const QRect& b) { return a.top() < b.top(); });
  int top = room.top();
  for (const QRect& f : inStrip) {
    if (f.top() - top >= h) break;
    top = qMax(top, f.bottom() + 1);
  }
  if (room.bottom() - top + 1 >= h) return QPoint(left, top);
  // The page is full: its bottom right corner, where the page's first
  // fields, the title, the steps and the buttons stay in sight.
  return QPoint(left, room.bottom() - h + 1);
}

TdlgProcAttach::TdlgProcAttach(Tdm& ADm, QWidget* AParent)
    // A tool window of its form: above that form, but not above other
    // programs, so that a document opened from it shows in front of it.
    : QDialog(AParent, Qt::Tool), m_dm(ADm) {
  setObjectName(QStringLiteral("dlgProcAttach"));
  setWindowTitle(QStringLiteral("ALLEGATI"));
  setModal(false);
  setSizeGripEnabled(true);
  auto* lay = new QVBoxLayout(this);
  lay->setContentsMargins(0, 0, 0, 0);
  lay->setSpacing(2);

  dgProcAttach = new QTableView(this);
  dgProcAttach->setObjectName(QStringLiteral("dgProcAttach"));
  dgProcAttach->setEditTriggers(QAbstractItemView::NoEditTriggers);
  dgProcAttach->setSelectionBehavior(QAbstractItemView::SelectRows);
  dgProcAttach->setSelectionMode(QAbstractItemView::SingleSelection);
  dgProcAttach->setTabKeyNavigation(false);
  FrameTheFocus(dgProcAttach);
  dsProcVerAllegati = new db::DataSetModel(&m_dm.IBqrProcVerAllegati, this);
  dsProcVerAllegati->setObjectName(QStringLiteral("dsProcVerAllegati"));
  dsProcVerAllegati->setColumns({QStringLiteral("CA_ICON"), QStringLiteral("NOME_FILE")});
  dsProcVerAllegati->setColumnTitle(0, QStringLiteral(" "));
  dsProcVerAllegati->setColumnTitle(1, QStringLiteral("File nome"));
  dgProcAttach->setModel(dsProcVerAllegati);
  dgProcAttach->setItemDelegateForColumn(0, new TFileIconDelegate(dgProcAttach));
  dgProcAttach->setColumnWidth(0, 20);
  dgProcAttach->setColumnWidth(1, 230);
  dgProcAttach->verticalHeader()->setVisible(false);
  lay->addWidget(dgProcAttach, 1);

  mmDescrizione = new QPlainTextEdit(this);
  mmDescrizione->setObjectName(QStringLiteral("mmDescrizione"));
  mmDescrizione->setReadOnly(true);
  mmDescrizione->setMaximumHeight(60);
  lay->addWidget(mmDescrizione);

  connect(dgProcAttach->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
          [this](const QModelIndex& cur) {
            if (cur.isValid() && dsProcVerAllegati->currentRow() != cur.row())
              dsProcVerAllegati->setCurrentRow(cur.row());
            showDescription();
          });
  connect(dsProcVerAllegati, &db::DataSetModel::currentRowChanged, this, [this](int row) {
    if (row >= 0 && dgProcAttach->currentIndex().row() != row)
      dgProcAttach->setCurrentIndex(dsProcVerAllegati->index(row, 0));
    showDescription();
  });
  connect(dgProcAttach, &QTableView::doubleClicked, this, [this](const QModelIndex& idx) {
    if (idx.isValid()) OpenCurrent();
  });
  OpenRowsFromTheKeyboard(dgProcAttach, [this](const QModelIndex&) { OpenCurrent(); });
  resize(296, 217);
  showDescription();
}

void TdlgProcAttach::showDescription() {
  const db::DataSet& q = m_dm.IBqrProcVerAllegati;
  const db::Field* f = q.isActive() && !q.isEmpty() ? q.findField(QStringLiteral("DESCRIZIONE")) : nullptr;
  mmDescrizione->setPlainText(f ? f->asString() : QString());
}

void TdlgProcAttach::OpenCurrent() { ShowSelectedAttachSafely(m_dm); }

void TdlgProcAttach::place(const QMargins& AFrame) {
  const QWidget* form = parentWidget() ? parentWidget()->window() : nullptr;
  if (form && !form->isVisible()) form = nullptr;
  const QScreen* shown = form ? form->screen() : QGuiApplication::primaryScreen();
  const QRect area = shown ? shown->availableGeometry() : QRect(0, 0, 1024, 768);
  QRect formFrame, page;
  QList<QRect> fields;
  if (form) {
    formFrame = form->frameGeometry();
    if (const auto* doc = qobject_cast<const TdlgFormDoc*>(form)) {
      page = doc->PageArea();
      fields = doc->FieldAreas();
    }
  }
  const QSize frame(width() + AFrame.left() + AFrame.right(), height() + AFrame.top() + AFrame.bottom());
  const QPoint at = PlaceAttachWindow(frame, area, formFrame, page, fields);
  // The position of the frame, title bar included: a window placed by its
  // inside would have its title bar pushed off the top of the screen.
  QWindow* handle = windowHandle();
  if (!handle)
    move(at);
  else if (isVisible())
    handle->setFramePosition(at);
  else
    // Shown again after Esc or its title bar's button: showing a window
    // puts it back where the widget last was, wherever the user dragged
    // it, so the widget itself is placed, its inside within the frame.
    setGeometry(QRect(at + QPoint(AFrame.left(), AFrame.top()), size()));
}

void TdlgProcAttach::PlaceAndShow() {
  // Until the window manager has framed the window, its frame is guessed:
  // the one an earlier window got, else a title bar.
  m_guess = g_frameKnown ? g_knownFrame
                         : QMargins(0, style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, this), 0, 0);
  place(m_guess);
  m_frameGuessed = true;
  show();
  takeFrame();
  raise();
  activateWindow();
  // The keyboard on the current attachment: Enter opens it, the arrows
  // choose another, Esc closes the window.
  const int row = dsProcVerAllegati->currentRow();
  if (!dgProcAttach->currentIndex().isValid() && row >= 0)
    dgProcAttach->setCurrentIndex(dsProcVerAllegati->index(row, 0));
  GiveKeyboardFocus(dgProcAttach, Qt::ActiveWindowFocusReason);
}

void TdlgProcAttach::takeFrame() {
  if (!m_frameGuessed || !isVisible()) return;
  const QRect outer = frameGeometry(), inner = geometry();
  const QMargins frame(inner.left() - outer.left(), inner.top() - outer.top(), outer.right() - inner.right(),
                       outer.bottom() - inner.bottom());
  if (frame.isNull()) return;
  // Framed: placed again by the real frame when the guess was wrong.
  m_frameGuessed = false;
  g_knownFrame = frame;
  g_frameKnown = true;
  if (frame != m_guess) place(frame);
}

bool TdlgProcAttach::event(QEvent* AEvent) {
  const bool done = QDialog::event(AEvent);
  // The window manager tells the frame when it has drawn it.
  if (AEvent->type() == QEvent::Move || AEvent->type() == QEvent::Resize) takeFrame();
  return done;
}

void TdlgProcAttach::done(int AResult) {
  // Closed (Esc, its title bar) while the user worked in it: the keyboard
  // goes back to the form, in the field it was in.
  const bool active = isActiveWindow();
  QDialog::done(AResult);
  QWidget* form = parentWidget() ? parentWidget()->window() : nullptr;
  if (active && form && form->isVisible()) form->activateWindow();
}

void ShowAttach() {
  if (!dm) return;
  if (!dlgProcAttach) {
    // Parented to the modal window in front (the guided form), so that it
    // stays usable while that window is modal; it goes with it at the latest.
    dlgProcAttach = new TdlgProcAttach(*dm, QApplication::activeModalWidget());
    dlgProcAttach->setAttribute(Qt::WA_DeleteOnClose, false);
  }
  if (!dlgProcAttach->isVisible()) dlgProcAttach->PlaceAndShow();
}

void CloseAttach() {
  if (!dlgProcAttach) return;
  TdlgProcAttach* w = dlgProcAttach.data();
  if (w->isVisible()) w->close();
  dlgProcAttach = nullptr;
  delete w;
}

void ToggleAttach() {
  if (dlgProcAttach && dlgProcAttach->isVisible())
    CloseAttach();
  else
    ShowAttach();
}

int AttachCount() {
  if (!dm) return 0;
  const db::DataSet& q = dm->IBqrProcVerAllegati;
  // The dataset holds every row once open.
  return q.isActive() ? q.recordCount() : 0;
}

class TProcAttachInstaller::Service : public TFormDocAttachments {
 public:
  int AttachCount() override { return ::AttachCount(); }
  void ToggleAttach() override { ::ToggleAttach(); }
  void CloseAttach() override { ::CloseAttach(); }
};

TProcAttachInstaller::TProcAttachInstaller() : m_service(new Service), m_previous(FormDocAttachments()) {
  SetFormDocAttachments(m_service);
}

TProcAttachInstaller::~TProcAttachInstaller() {
  if (FormDocAttachments() == m_service) SetFormDocAttachments(m_previous);
  delete m_service;
}
