/*
 * Shows a dataset's rows in a read-only grid with single-row selection, through a DataSetModel
 * that shows only the description column. The grid's current row and the model's current row
 * follow each other both ways, so the highlighted row is the record the dataset stands on.
 * Seleziona or a double click ends the dialog with 1, and Annulla ends it with 2. SelectFromPopup
 * first moves the dataset to the row whose value matches, runs the dialog, and on 1 reads value
 * and description from the current record.
 */
#include "documents/ui/dFieldPopup.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>

#include "platform/db/DataSet.h"
#include "platform/db/DataSetModel.h"

TdlgFieldPopup::TdlgFieldPopup(QWidget* parent) : QDialog(parent, Qt::Tool) {
  setObjectName(QStringLiteral("dlgFieldPopup"));
  setWindowTitle(QStringLiteral("Seleziona..."));
  setSizeGripEnabled(true);
  resize(611, 346);

  auto* layout = new QVBoxLayout(this);
  FGrid = new QTableView(this);
  FGrid->setObjectName(QStringLiteral("DBGrid"));
  FGrid->setSelectionBehavior(QAbstractItemView::SelectRows);
  FGrid->setSelectionMode(QAbstractItemView::SingleSelection);
  FGrid->setEditTriggers(QAbstractItemView::NoEditTriggers);
  FGrid->verticalHeader()->setDefaultSectionSize(20);
  FGrid->verticalHeader()->setSectionResizeMode(QHeaderView::Interactive);
  FGrid->horizontalHeader()->setStretchLastSection(true);
  layout->addWidget(FGrid, 1);

  auto* buttons = new QHBoxLayout();
  FBtnSeleziona = new QPushButton(QStringLiteral("Seleziona"), this);
  FBtnSeleziona->setObjectName(QStringLiteral("btnSeleziona"));
  FBtnSeleziona->setFixedWidth(141);
  FBtnAnnulla = new QPushButton(QStringLiteral("Annulla"), this);
  FBtnAnnulla->setObjectName(QStringLiteral("btnAnnulla"));
  FBtnAnnulla->setFixedWidth(130);
  buttons->addWidget(FBtnSeleziona);
  buttons->addWidget(FBtnAnnulla);
  buttons->addStretch(1);
  layout->addLayout(buttons);

  // The model is created without a dataset; SetDataSet attaches one later.
  FModel = new db::DataSetModel(nullptr, this);
  FGrid->setModel(FModel);

  connect(FBtnSeleziona, &QPushButton::clicked, this, [this] { done(1); });
  connect(FBtnAnnulla, &QPushButton::clicked, this, [this] { done(2); });
  connect(FGrid, &QTableView::doubleClicked, this, [this](const QModelIndex& index) {
    // The clicked row becomes current before closing, so the caller reads that record.
    if (index.isValid()) FModel->setCurrentRow(index.row());
    done(1);
  });
  connect(FModel, &db::DataSetModel::currentRowChanged, this, [this](int row) {
    // Row -1 and a row that is already current are skipped. This also stops the two syncing
    // handlers from calling each other without end.
    if (row >= 0 && FGrid->currentIndex().row() != row) FGrid->setCurrentIndex(FModel->index(row, 0));
  });
}

TdlgFieldPopup::~TdlgFieldPopup() = default;

void TdlgFieldPopup::SetDataSet(db::DataSet* ADataSet) {
  FModel->setDataSet(ADataSet);
  FModel->setColumns({QStringLiteral("description")});
  FModel->setColumnTitle(0, QStringLiteral("Descrizione"));
  FGrid->setColumnWidth(0, 480);
  connect(FGrid->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
          [this](const QModelIndex& current) {
            if (current.isValid() && FModel->currentRow() != current.row()) FModel->setCurrentRow(current.row());
          });
  // The grid starts on the record the dataset already stands on, as placed by the lookup in
  // SelectFromPopup.
  const int row = FModel->currentRow();
  if (row >= 0) FGrid->setCurrentIndex(FModel->index(row, 0));
}

bool SelectFromPopup(const QString& ATitle, db::DataSet* ADataSet, QString& AValue, QString& ADescription,
                     QWidget* AParent) {
  if (!ADataSet || !ADataSet->isActive()) return false;
  // A lookup error is ignored and the dialog still opens.
  try {
    ADataSet->locate(QStringLiteral("value"), db::FbValue::text(AValue));
  } catch (const db::DataSetError&) {
  }
  bool chosen = false;
  {
    // The dialog lives only in this block, so it and its model are destroyed before the function
    // returns.
    TdlgFieldPopup dlg(AParent);
    dlg.setWindowTitle(ATitle);
    dlg.SetDataSet(ADataSet);
    const int result = dlg.exec();
    // Only 1 counts as a choice; 2 from Annulla and a dialog closed any other way do not.
    if (result == 1) {
      chosen = true;
      // With an empty dataset or no current record, the function still returns true. AValue and
      // ADescription stay unchanged, and the dataset is moved to its first record.
      if (!ADataSet->isEmpty() && ADataSet->recNo() > 0) {
        const db::Field* value = ADataSet->findField(QStringLiteral("value"));
        const db::Field* descr = ADataSet->findField(QStringLiteral("description"));
        // A missing column leaves the matching argument as it was.
        if (value) AValue = value->asString();
        if (descr) ADescription = descr->asString();
      } else {
        ADataSet->first();
      }
    }
  }
  return chosen;
}
