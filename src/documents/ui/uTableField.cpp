#include "documents/ui/uTableField.h"

#include <QApplication>
#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollBar>
#include <QTableView>
#include <QTableWidget>
#include <QVBoxLayout>
#include <utility>

#include "documents/uDocConst.h"
#include "documents/uDocField.h"
#include "documents/uTableData.h"
#include "documents/ui/uFieldEditors.h"
#include "platform/DelphiFormat.h"
#include "platform/MessageBox.h"
#include "platform/db/DataSetModel.h"

namespace {

// Tab walks the cells and, after the last one, goes on to the next field of
// the page (Shift+Tab the same way back) instead of going round the grid
// again, which would leave the fields after a table out of reach.
class TTableFieldGrid : public QTableView {
 public:
  using QTableView::QTableView;

 protected:
  QModelIndex moveCursor(CursorAction AAction, Qt::KeyboardModifiers AModifiers) override {
    const QModelIndex current = currentIndex();
    const QModelIndex next = QTableView::moveCursor(AAction, AModifiers);
    if (!current.isValid() || !next.isValid() || (AAction != MoveNext && AAction != MovePrevious)) return next;
    const auto place = [this](const QModelIndex& AIndex) {
      return std::pair(verticalHeader()->visualIndex(AIndex.row()),
                       horizontalHeader()->visualIndex(AIndex.column()));
    };
    const bool wrapped = AAction == MoveNext ? place(next) <= place(current) : place(next) >= place(current);
    return wrapped ? QModelIndex() : next;
  }
};

const TTableColumn* columnAt(TTableData* AData, db::DataSetModel* AModel, int AColumn) {
  const db::Field* f = AModel->fieldAt(AColumn);
  return f ? AData->Column(f->name()) : nullptr;
}

QPushButton* toolButton(const QString& ACaption, const QString& AName, QWidget* AParent) {
  auto* b = new QPushButton(ACaption, AParent);
  b->setObjectName(AName);
  b->setFixedWidth(100);
  b->setFlat(true);
  b->setStyleSheet(QStringLiteral(
      "QPushButton { background-color: #F1CA58; color: white; font-weight: bold; border: none; }"
      "QPushButton:pressed { background-color: #D9B44C; }"));
  return b;
}

}  // namespace

// ---------------------------------------------------------------------------

TTableCellDelegate::TTableCellDelegate(TTableData* AData, db::DataSetModel* AModel, QObject* parent)
    : QStyledItemDelegate(parent), FData(AData), FModel(AModel) {}

void TTableCellDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                               const QModelIndex& index) const {
  QStyleOptionViewItem opt(option);
  initStyleOption(&opt, index);
  const TTableColumn* col = columnAt(FData, FModel, index.column());
  if (col) {
    if (col->IsReadOnly() || (col->IsNumber() && col->IsCalculated()))
      opt.backgroundBrush = opt.palette.brush(QPalette::Button);
    if (col->IsCheckBox()) {
      opt.features |= QStyleOptionViewItem::HasCheckIndicator;
      opt.checkState = opt.text == QLatin1String("S") ? Qt::Checked : Qt::Unchecked;
      opt.text.clear();
      opt.displayAlignment = Qt::AlignCenter;
    } else if (col->IsFloat() && !opt.text.isEmpty()) {
      double d = 0;
      if (ParseItalianNumber(opt.text, d)) opt.text = FormatFloat(col->DisplayFormat(), d);
    }
  }
  const QWidget* w = option.widget;
  QStyle* style = w ? w->style() : QApplication::style();
  style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, w);
}

QWidget* TTableCellDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                                          const QModelIndex& index) const {
  const TTableColumn* col = columnAt(FData, FModel, index.column());
  if (col && col->IsCheckBox()) return nullptr;
  if (col && col->IsComboBox()) {
    auto* cb = new QComboBox(parent);
    cb->addItems(col->Choices());
    return cb;
  }
  return QStyledItemDelegate::createEditor(parent, option, index);
}

void TTableCellDelegate::setEditorData(QWidget* editor, const QModelIndex& index) const {
  if (auto* cb = qobject_cast<QComboBox*>(editor)) {
    cb->setCurrentIndex(cb->findText(index.data(Qt::EditRole).toString()));
    return;
  }
  QStyledItemDelegate::setEditorData(editor, index);
}

void TTableCellDelegate::setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const {
  if (auto* cb = qobject_cast<QComboBox*>(editor)) {
    model->setData(index, cb->currentText(), Qt::EditRole);
    return;
  }
  QStyledItemDelegate::setModelData(editor, model, index);
}

bool TTableCellDelegate::editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                                     const QModelIndex& index) {
  const TTableColumn* col = columnAt(FData, FModel, index.column());
  if (col && col->IsCheckBox()) {
    const bool toggle =
        event->type() == QEvent::MouseButtonRelease ||
        (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Space);
    if (toggle && (model->flags(index) & Qt::ItemIsEditable)) {
      const bool checked = index.data(Qt::EditRole).toString() == QLatin1String("S");
      model->setData(index, checked ? QStringLiteral("N") : QStringLiteral("S"), Qt::EditRole);
      return true;
    }
    return event->type() == QEvent::MouseButtonDblClick;
  }
  return QStyledItemDelegate::editorEvent(event, model, option, index);
}

// ---------------------------------------------------------------------------

TTableFieldWidget::TTableFieldWidget(const TDocField* ADocField, TTableData* AData, QWidget* parent)
    : QWidget(parent), FData(AData) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  // The grid and its footer keep the row's margins of 30 on both sides.
  auto* body = new QVBoxLayout();
  body->setContentsMargins(30, 0, 30, 0);
  body->setSpacing(0);

  FToolBar = new QFrame(this);
  FToolBar->setObjectName(QStringLiteral("TB_") + ADocField->FieldName());
  FToolBar->setFrameShape(QFrame::NoFrame);
  FToolBar->setFixedHeight(35);
  FToolBar->setAutoFillBackground(true);
  auto* tb = new QHBoxLayout(FToolBar);
  tb->setContentsMargins(30, 0, 30, 0);
  tb->setSpacing(10);
  FBtnAppend = toolButton(QStringLiteral("Aggiungi"), QStringLiteral("btnAppend"), FToolBar);
  FBtnDelete = toolButton(QStringLiteral("Rimuovi"), QStringLiteral("btnDelete"), FToolBar);
  FBtnRefresh = toolButton(QStringLiteral("Aggiorna"), QStringLiteral("btnRefresh"), FToolBar);
  tb->addWidget(FBtnAppend);
  tb->addWidget(FBtnDelete);
  tb->addWidget(FBtnRefresh);
  tb->addStretch(1);
  layout->addWidget(FToolBar);
  // A fixed table keeps the rows its definition gives.
  if (ADocField->IsTableFixed()) {
    FBtnAppend->hide();
    FBtnDelete->hide();
  }

  FModel = new db::DataSetModel(&AData->DataSet(), this);
  FModel->setEditable(true);

  FGrid = new TTableFieldGrid(this);
  FGrid->setObjectName(ADocField->FieldName());
  FGrid->setModel(FModel);
  FGrid->setItemDelegate(new TTableCellDelegate(AData, FModel, FGrid));
  FGrid->setSelectionBehavior(QAbstractItemView::SelectItems);
  FGrid->setSelectionMode(QAbstractItemView::SingleSelection);
  FGrid->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                         QAbstractItemView::AnyKeyPressed | QAbstractItemView::SelectedClicked);
  FGrid->verticalHeader()->hide();
  FGrid->verticalHeader()->setDefaultSectionSize(ADocField->TableRowHeight() > 0 ? ADocField->TableRowHeight() : 20);
  FGrid->horizontalHeader()->setFixedHeight(ADocField->TableTitleHeight() > 0 ? ADocField->TableTitleHeight() : 25);
  QFont gf = FGrid->font();
  gf.setPointSize(FONT_SIZE);
  FGrid->setFont(gf);
  FGrid->horizontalHeader()->setStyleSheet(QStringLiteral("QHeaderView::section { color: #808080; }"));
  const int charWidth = FGrid->fontMetrics().averageCharWidth();
  for (int c = 0; c < FModel->columnCount(); ++c) {
    if (const TTableColumn* col = columnAt(AData, FModel, c)) FGrid->setColumnWidth(c, col->GridWidth() * charWidth + 8);
  }
  body->addWidget(FGrid, 1);
  layout->addLayout(body, 1);

  if (AData->HasFooter()) {
    FFooter = new QTableWidget(1, FModel->columnCount(), this);
    FFooter->setObjectName(QStringLiteral("FT_") + ADocField->FieldName());
    FFooter->horizontalHeader()->hide();
    FFooter->verticalHeader()->hide();
    FFooter->setEditTriggers(QAbstractItemView::NoEditTriggers);
    FFooter->setSelectionMode(QAbstractItemView::NoSelection);
    FFooter->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    FFooter->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    FFooter->setFocusPolicy(Qt::NoFocus);
    FFooter->verticalHeader()->setDefaultSectionSize(FGrid->verticalHeader()->defaultSectionSize());
    FFooter->setFixedHeight(FFooter->verticalHeader()->defaultSectionSize() + 2 * FFooter->frameWidth());
    body->addWidget(FFooter);
    connect(FGrid->horizontalHeader(), &QHeaderView::sectionResized, this, [this] { SyncFooterWidths(); });
    connect(FGrid->horizontalScrollBar(), &QScrollBar::valueChanged, FFooter->horizontalScrollBar(),
            &QScrollBar::setValue);
    SyncFooterWidths();
  }

  connect(FGrid->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
          [this](const QModelIndex& current) {
            if (!current.isValid() || FModel->currentRow() == current.row()) return;
            try {
              FModel->setCurrentRow(current.row());
            } catch (const std::exception&) {
            }
          });
  connect(FModel, &db::DataSetModel::currentRowChanged, this, [this](int row) {
    if (row >= 0 && FGrid->currentIndex().row() != row)
      FGrid->setCurrentIndex(FModel->index(row, qMax(0, FGrid->currentIndex().column())));
  });
  connect(FBtnAppend, &QPushButton::clicked, this, &TTableFieldWidget::AppendRow);
  connect(FBtnDelete, &QPushButton::clicked, this, &TTableFieldWidget::DeleteRow);
  connect(FBtnRefresh, &QPushButton::clicked, this, &TTableFieldWidget::RefreshRow);

  FListener = AData->DataSet().addListener([this](db::DataSet::Change change, int) {
    if (change == db::DataSet::Change::Destroyed) {
      FListener = 0;
      return;
    }
    UpdateFooter();
  });
  UpdateFooter();
}

TTableFieldWidget::~TTableFieldWidget() {
  if (FListener) FData->DataSet().removeListener(FListener);
}

void TTableFieldWidget::SyncFooterWidths() {
  if (!FFooter) return;
  for (int c = 0; c < FModel->columnCount(); ++c) FFooter->setColumnWidth(c, FGrid->columnWidth(c));
}

void TTableFieldWidget::UpdateFooter() {
  if (!FFooter) return;
  QFont bold = FFooter->font();
  bold.setBold(true);
  for (int c = 0; c < FModel->columnCount(); ++c) {
    const TTableColumn* col = columnAt(FData, FModel, c);
    QTableWidgetItem* item = FFooter->item(0, c);
    if (!item) {
      item = new QTableWidgetItem();
      item->setFont(bold);
      item->setBackground(FFooter->palette().brush(QPalette::Button));
      item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
      FFooter->setItem(0, c, item);
    }
    item->setText(col && col->IsSummed() ? FData->FooterText(col->Name) : QString());
  }
}

void TTableFieldWidget::AppendRow() {
  try {
    FData->Append();
  } catch (const std::exception&) {
    return;
  }
  const int row = FData->DataSet().insertPosition();
  if (row >= 0) FGrid->setCurrentIndex(FModel->index(row, 0));
}

void TTableFieldWidget::DeleteRow() {
  db::MemTable& ds = FData->DataSet();
  if (!ds.isActive() || (ds.isEmpty() && ds.state() != db::DataSetState::Insert)) return;
  if (!DocMessages::ShowMessageWarnYesNo(QStringLiteral("Eliminare la riga selezionata?"),
                                         QStringLiteral("Attenzione")))
    return;
  try {
    FData->DeleteCurrent();
  } catch (const std::exception&) {
  }
}

void TTableFieldWidget::RefreshRow() {
  try {
    FData->PostRow();
  } catch (const std::exception&) {
  }
}
