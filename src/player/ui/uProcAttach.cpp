#include "player/ui/uProcAttach.h"

#include <QApplication>
#include <QGuiApplication>
#include <QHeaderView>
#include <QPlainTextEdit>
#include <QScreen>
#include <QTableView>
#include <QVBoxLayout>

#include "documents/uFormDocModel.h"
#include "platform/db/DataSetModel.h"
#include "platform/ui/KeyboardUse.h"
#include "player/uAttachOpen.h"
#include "player/ui/uPlayerDelegates.h"
#include "store/Datamodule.h"

QPointer<TdlgProcAttach> dlgProcAttach;

TdlgProcAttach::TdlgProcAttach(Tdm& ADm, QWidget* AParent)
    : QDialog(AParent, Qt::Tool | Qt::WindowStaysOnTopHint), m_dm(ADm) {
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

void ShowAttach() {
  if (!dm) return;
  if (!dlgProcAttach) {
    // Parented to the modal window in front (the guided form), so that it
    // stays usable while that window is modal; it goes with it at the latest.
    dlgProcAttach = new TdlgProcAttach(*dm, QApplication::activeModalWidget());
    dlgProcAttach->setAttribute(Qt::WA_DeleteOnClose, false);
  }
  if (!dlgProcAttach->isVisible()) {
    const QScreen* screen = QGuiApplication::primaryScreen();
    const QRect area = screen ? screen->geometry() : QRect(0, 0, 1024, 768);
    dlgProcAttach->show();
    // The frame is known once the window is shown.
    dlgProcAttach->move(area.left() + area.width() - dlgProcAttach->frameGeometry().width(), area.top());
  }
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
