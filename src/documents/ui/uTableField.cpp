#include "documents/ui/uTableField.h"

#include <QApplication>
#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollBar>
#include <QTableView>
#include <QTableWidget>
#include <QVBoxLayout>
#include <functional>
#include <utility>
#include <vector>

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
  // Called when the visible width changes.
  std::function<void()> OnViewportResized;
  // Adds a row at the end, as "Aggiungi" does; unset for a table whose rows
  // are fixed.
  std::function<void()> OnAppendRow;
  // The current row is a new row the user has not typed into yet.
  std::function<bool()> OnCurrentRowIsBlank;

 protected:
  // Insert, and Down on the last row, add a row, so the keyboard never has
  // to leave the grid for "Aggiungi". Down on a new row still blank adds
  // no second one.
  void keyPressEvent(QKeyEvent* AEvent) override {
    const bool plain = (AEvent->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
    if (plain && OnAppendRow && state() != EditingState) {
      const int rows = model() ? model()->rowCount() : 0;
      const bool onLast = rows == 0 || currentIndex().row() == rows - 1;
      if (AEvent->key() == Qt::Key_Insert ||
          (AEvent->key() == Qt::Key_Down && onLast && !(OnCurrentRowIsBlank && OnCurrentRowIsBlank()))) {
        const int column = qMax(0, currentIndex().column());
        OnAppendRow();
        if (model() && model()->rowCount() > 0)
          setCurrentIndex(model()->index(model()->rowCount() - 1, column));
        AEvent->accept();
        return;
      }
    }
    QTableView::keyPressEvent(AEvent);
  }

  bool viewportEvent(QEvent* AEvent) override {
    const bool done = QTableView::viewportEvent(AEvent);
    if (AEvent->type() == QEvent::Resize && OnViewportResized) {
      const auto* e = static_cast<QResizeEvent*>(AEvent);
      if (e->size().width() != e->oldSize().width()) OnViewportResized();
    }
    return done;
  }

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
  // Dark text on the toolbar's yellow: white on it can hardly be read.
  // The focus gets a frame of its own: without a border the style shows no
  // focus on these buttons, and Tab would land on them unseen.
  b->setStyleSheet(QStringLiteral(
      "QPushButton { background-color: #F1CA58; color: #000080; font-weight: bold; border: none; }"
      "QPushButton:focus { border: 2px solid #000080; }"
      "QPushButton:pressed { background-color: #D9B44C; }"
      "QPushButton:disabled { color: #6E6E6E; }"));
  // Never the form's default button: Enter presses it only when it has the
  // focus.
  b->setAutoDefault(false);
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
  auto* grid = static_cast<TTableFieldGrid*>(FGrid);
  grid->OnViewportResized = [this] { FitColumns(); };
  if (!ADocField->IsTableFixed()) {
    grid->OnAppendRow = [this] { AppendRow(); };
    grid->OnCurrentRowIsBlank = [this] {
      const db::MemTable& ds = FData->DataSet();
      return ds.state() == db::DataSetState::Insert && !ds.isModified();
    };
  }
  connect(FGrid->horizontalHeader(), &QHeaderView::sectionResized, this, [this](int column, int, int width) {
    if (!FFitting) FHandWidths[column] = width;
  });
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
  // A cell the user changes leaves its row being edited until the cursor
  // moves on; meanwhile the row's calculated cells and the footer follow
  // what has been typed, as the row will be stored.
  connect(FModel, &QAbstractItemModel::dataChanged, this, [this] {
    if (!FData->DataSet().isEditing()) return;
    FData->CalcEditingRow();
    UpdateFooter();
    FGrid->viewport()->update();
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
    FitColumns();
  });
  UpdateFooter();
  FitColumns();
}

void TTableFieldWidget::FitColumns() {
  const int count = FModel->columnCount();
  if (count == 0) return;
  // A width the user set by dragging a column's edge stays until the
  // table's columns change: a re-fit at each typed value or resize would
  // take back what the user just widened.
  QStringList columns;
  for (int c = 0; c < count; ++c) columns << FModel->headerData(c, Qt::Horizontal, Qt::DisplayRole).toString();
  if (columns != FFittedColumns) {
    FFittedColumns = columns;
    FHandWidths.clear();
  }
  // Each other column gets what its title and its cells need, up to the
  // width its definition gives it (in characters); what is left of the
  // visible width is shared in proportion to the definitions' widths. So all
  // the columns of an ordinary table are in sight at once, the wide ones (a
  // description) get the most room, and the grid scrolls sideways only when
  // the titles and contents together are wider than the window.
  const int charWidth = FGrid->fontMetrics().averageCharWidth();
  const QFontMetrics titleMetrics(FGrid->horizontalHeader()->font());
  std::vector<int> need(count), weight(count);
  long long needSum = 0, weightSum = 0, handSum = 0;
  int lastFitted = -1;
  for (int c = 0; c < count; ++c) {
    const auto hand = FHandWidths.find(c);
    if (hand != FHandWidths.end()) {
      handSum += hand->second;
      continue;
    }
    lastFitted = c;
    const TTableColumn* col = columnAt(FData, FModel, c);
    weight[c] = qMax(1, (col ? col->GridWidth() : 10) * charWidth + 8);
    const QString title = columns[c];
    // The title in bold leaves room for the header's own margins.
    const int titleWidth = titleMetrics.boundingRect(title).width() + 24;
    int content = static_cast<QAbstractItemView*>(FGrid)->sizeHintForColumn(c);
    if (col && col->IsComboBox())
      for (const QString& choice : col->Choices())
        content = qMax(content, FGrid->fontMetrics().horizontalAdvance(choice) + 40);
    need[c] = qMax(titleWidth, qMin(content, weight[c]));
    needSum += need[c];
    weightSum += weight[c];
  }
  const int room = FGrid->viewport()->width();
  const long long extra = qMax(0LL, room - handSum - needSum);
  long long given = 0;
  FFitting = true;
  for (int c = 0; c < count; ++c) {
    const auto hand = FHandWidths.find(c);
    int w = hand != FHandWidths.end() ? hand->second : need[c];
    if (hand == FHandWidths.end() && extra > 0) {
      const long long share = c == lastFitted ? extra - given : extra * weight[c] / weightSum;
      given += share;
      w += int(share);
    }
    if (FGrid->columnWidth(c) != w) FGrid->setColumnWidth(c, w);
  }
  FFitting = false;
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
