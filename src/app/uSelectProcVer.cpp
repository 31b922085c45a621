/*
 * Shows the procedure versions held in dm->mmProcVerList in a read-only grid with single-row
 * selection, and returns the id of the row chosen. The grid's model wraps that table, and two
 * connections keep the grid's current row and the table's current record the same.
 * SelectProcVerList therefore reads proc_ver_id from whatever record the table is on when the
 * dialog is accepted. dlgSelectProcVer points at the chooser only while exec runs.
 */
#include "app/uSelectProcVer.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>
#include <memory>

#include "platform/db/DataSetModel.h"
#include "store/Datamodule.h"

TdlgSelectProcVer* dlgSelectProcVer = nullptr;

TdlgSelectProcVer::TdlgSelectProcVer(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("dlgSelectProcVer"));
  setWindowFlags(Qt::Tool);
  setWindowTitle(QStringLiteral("Selezionare una versione..."));
  resize(635, 387);

  dgPopup = new QTableView(this);
  dgPopup->setObjectName(QStringLiteral("dgPopup"));
  dgPopup->setSelectionBehavior(QAbstractItemView::SelectRows);
  dgPopup->setSelectionMode(QAbstractItemView::SingleSelection);
  dgPopup->setEditTriggers(QAbstractItemView::NoEditTriggers);
  // With no data module the model is given no table.
  model = new db::DataSetModel(dm ? &dm->mmProcVerList : nullptr, this);
  model->setObjectName(QStringLiteral("dgPopupModel"));
  model->setColumns({QStringLiteral("ver"), QStringLiteral("data"), QStringLiteral("note")});
  model->setColumnTitle(0, QStringLiteral("Ver."));
  model->setColumnTitle(1, QStringLiteral("Data"));
  model->setColumnTitle(2, QStringLiteral("Note"));
  dgPopup->setModel(model);
  dgPopup->setColumnWidth(0, 45);
  dgPopup->setColumnWidth(1, 83);
  dgPopup->setColumnWidth(2, 430);
  // The grid's row is the table's current row, both ways.
  connect(dgPopup->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
          [this](const QModelIndex& cur) {
            // Invalid indexes, such as the one sent when the grid loses its current row, leave the
            // table's record where it is.
            if (cur.isValid()) model->setCurrentRow(cur.row());
          });
  connect(model, &db::DataSetModel::currentRowChanged, this, [this](int row) {
    // The check stops the two connections from setting each other over and over.
    if (row >= 0 && dgPopup->currentIndex().row() != row)
      dgPopup->setCurrentIndex(model->index(row, 0));
  });
  // The grid starts on the table's current record.
  if (model->currentRow() >= 0) dgPopup->setCurrentIndex(model->index(model->currentRow(), 0));

  bSeleziona = new QPushButton(QStringLiteral("Seleziona"), this);
  bSeleziona->setObjectName(QStringLiteral("bSeleziona"));
  connect(bSeleziona, &QPushButton::clicked, this, &QDialog::accept);
  bAnnulla = new QPushButton(QStringLiteral("Annulla"), this);
  bAnnulla->setObjectName(QStringLiteral("bAnnulla"));
  connect(bAnnulla, &QPushButton::clicked, this, &QDialog::reject);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(bSeleziona);
  buttons->addWidget(bAnnulla);
  auto* l = new QVBoxLayout(this);
  l->addWidget(dgPopup);
  l->addLayout(buttons);
}

int SelectProcVerList(const QString& ATitle) {
  // The dialog has no parent and is freed by the unique_ptr when the function returns.
  auto dlg = std::make_unique<TdlgSelectProcVer>(nullptr);
  dlg->setWindowTitle(ATitle);
  dlgSelectProcVer = dlg.get();
  const int r = dlg->exec();
  dlgSelectProcVer = nullptr;
  // A rejected dialog, a missing data module, or an inactive or empty table all give 0.
  if (r != QDialog::Accepted || !dm) return 0;
  db::MemTable& t = dm->mmProcVerList;
  if (!t.isActive() || t.isEmpty()) return 0;
  // The current record is the row last made current in the grid, through the connection set up in
  // the constructor.
  return t.field(QStringLiteral("proc_ver_id"))->asInteger();
}
