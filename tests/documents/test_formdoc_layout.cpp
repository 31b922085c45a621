// The guided form at the window sizes users work with (1280x720 and
// 1024x768): a band's note readable from the first paint, a table's columns
// in sight and its toolbar legible, a field that an IF block reveals right
// under the field before it.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollBar>
#include <QTableView>
#include <algorithm>
#include <cmath>
#include <map>
#include <memory>

#include "documents/ui/VoCheckList.h"
#include "documents/ui/dFormDoc.h"
#include "documents/ui/uFormDocField.h"
#include "documents/ui/uTableField.h"
#include "platform/db/DataSetModel.h"
#include "support/GuiApp.h"
#include "support/MessageBoxRecorder.h"

namespace {

using testsupport::guiApp;

void settle() {
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

class Player : public GuidedFormPlayer {
 public:
  TVarRegistry* GetGlobalRegistry() const override { return nullptr; }
  bool GetEditMode() const override { return true; }
};

const QSize kWindowSizes[] = {QSize(1280, 720), QSize(1024, 768)};

// The player's calling order, then shown at the given size.
std::unique_ptr<TdlgFormDoc> openAt(const QSize& ASize, Player* APlayer) {
  guiApp();
  const QString file = QStringLiteral(QORP_TEST_DATA "/documents/formdoc/layout.xml");
  auto form = std::make_unique<TdlgFormDoc>();
  form->CreateFormDoc(QStringLiteral("Piano delle spese"), QString(), nullptr, APlayer, false, 1);
  EXPECT_TRUE(form->LoadFieldDefsFromXMLFile(file));
  EXPECT_TRUE(form->RenderControls(false, 1, 0));
  form->LoadExprFromXMLFile(file);
  form->doTreeExpr();
  form->RefreshControls();
  form->setGeometry(QRect(QPoint(0, 0), ASize));
  form->show();
  return form;
}

// A form shown at the given size, with what it needs while it lives.
struct ShownForm {
  explicit ShownForm(const QSize& ASize) : form(openAt(ASize, &player)) {}
  MessageBoxRecorder boxes;
  Player player;
  std::unique_ptr<TdlgFormDoc> form;
};

// The table field SPESE of a shown form, once its layout has settled.
void settledTable(const ShownForm& shown, TTableFieldWidget*& table) {
  settle();
  TFormDocField* field = shown.form->FindFormFieldByName(QStringLiteral("SPESE"));
  ASSERT_NE(field, nullptr);
  table = field->TableWidget();
}

template <class T>
T* child(QWidget* w, const char* name) {
  return w->findChild<T*>(QString::fromUtf8(name));
}

std::string sizeText(const QSize& s) { return std::to_string(s.width()) + "x" + std::to_string(s.height()); }

// Contrast ratio of two colours as the accessibility guidelines define it
// (4.5 is their minimum for ordinary text).
double contrast(const QColor& a, const QColor& b) {
  const auto lum = [](const QColor& c) {
    const auto lin = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * lin(c.redF()) + 0.7152 * lin(c.greenF()) + 0.0722 * lin(c.blueF());
  };
  const double la = lum(a), lb = lum(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

}  // namespace

TEST(FormDocLayout, ABandNoteShowsItsTextFromTheFirstPaint) {
  for (const QSize& size : kWindowSizes) {
    SCOPED_TRACE(sizeText(size));
    ShownForm shown(size);
    const auto& form = shown.form;
    // The one round of events in which the form is laid out and painted.
    QCoreApplication::processEvents();
    auto* panel = child<QFrame>(form.get(), "PNL_NOTA_SPESE");
    auto* note = child<QLabel>(form.get(), "LBN_NOTA_SPESE");
    ASSERT_TRUE(panel && note);
    ASSERT_TRUE(note->isVisible());
    EXPECT_GT(panel->width(), size.width() - 40);
    // The note lies inside its band and is tall enough for its whole text
    // at its width; the text starts at its top.
    EXPECT_GE(note->y(), 0);
    EXPECT_LE(note->y() + note->height(), panel->height());
    EXPECT_GE(note->height(), note->heightForWidth(note->width()));
    EXPECT_TRUE(note->alignment() & Qt::AlignTop);
  }
}

TEST(FormDocLayout, TableColumnsFitTheirTitlesContentsAndTheVisibleWidth) {
  for (const QSize& size : kWindowSizes) {
    SCOPED_TRACE(sizeText(size));
    ShownForm shown(size);
    TTableFieldWidget* table = nullptr;
    ASSERT_NO_FATAL_FAILURE(settledTable(shown, table));
    QTableView* grid = table->Grid();
    // A row with a long description, as a user types it.
    const QString longText = QStringLiteral("Noleggio dell'impianto audio per la serata conclusiva");
    table->AppendRow();
    ASSERT_TRUE(grid->model()->setData(grid->model()->index(0, 0), longText, Qt::EditRole));
    settle();

    const int columns = grid->model()->columnCount();
    ASSERT_EQ(columns, 6);
    int total = 0;
    for (int c = 0; c < columns; ++c) {
      const QString title = grid->model()->headerData(c, Qt::Horizontal).toString();
      EXPECT_GE(grid->columnWidth(c), grid->horizontalHeader()->fontMetrics().horizontalAdvance(title))
          << title.toStdString();
      total += grid->columnWidth(c);
    }
    // Every column in sight at once: no sideways scrolling.
    EXPECT_LE(total, grid->viewport()->width());
    EXPECT_EQ(grid->horizontalScrollBar()->maximum(), 0);
    // The text typed and the longest choice of the drop-down column fit.
    EXPECT_GE(grid->columnWidth(0), grid->fontMetrics().horizontalAdvance(longText));
    EXPECT_GE(grid->columnWidth(1),
              grid->fontMetrics().horizontalAdvance(QStringLiteral("Materiali e forniture di consumo")));
    // The description, defined widest, gets the most room.
    for (int c = 1; c < columns; ++c) EXPECT_GT(grid->columnWidth(0), grid->columnWidth(c)) << c;
  }
}

// A column the user widened by dragging its edge keeps that width while
// values are typed, rows added and the window resized; only when the
// table's columns change are all of them fitted again.
TEST(FormDocLayout, AColumnWidenedByHandKeepsItsWidthUntilTheColumnsChange) {
  ShownForm shown(kWindowSizes[0]);
  const auto& form = shown.form;
  TTableFieldWidget* table = nullptr;
  ASSERT_NO_FATAL_FAILURE(settledTable(shown, table));
  QTableView* grid = table->Grid();
  QHeaderView* header = grid->horizontalHeader();
  const int column = 2;
  const int fitted = grid->columnWidth(column);
  // The drag: press on the column's right edge, move 80 pixels, release.
  const QPoint edge(header->sectionViewportPosition(column) + header->sectionSize(column) - 1, header->height() / 2);
  const QPoint moved = edge + QPoint(80, 0);
  QMouseEvent press(QEvent::MouseButtonPress, edge, header->viewport()->mapToGlobal(edge), Qt::LeftButton,
                    Qt::LeftButton, Qt::NoModifier);
  QMouseEvent move(QEvent::MouseMove, moved, header->viewport()->mapToGlobal(moved), Qt::NoButton, Qt::LeftButton,
                   Qt::NoModifier);
  QMouseEvent release(QEvent::MouseButtonRelease, moved, header->viewport()->mapToGlobal(moved), Qt::LeftButton,
                      Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(header->viewport(), &press);
  QApplication::sendEvent(header->viewport(), &move);
  QApplication::sendEvent(header->viewport(), &release);
  const int widened = grid->columnWidth(column);
  ASSERT_EQ(widened, fitted + 80);

  table->AppendRow();
  ASSERT_TRUE(grid->model()->setData(grid->model()->index(0, 0), QStringLiteral("Affitto della sala"), Qt::EditRole));
  settle();
  EXPECT_EQ(grid->columnWidth(column), widened);
  form->resize(kWindowSizes[1]);
  settle();
  EXPECT_EQ(grid->columnWidth(column), widened);
  table->FitColumns();
  EXPECT_EQ(grid->columnWidth(column), widened);

  // The same columns in another order are other columns: all fitted anew.
  QStringList names = table->Model()->columns();
  std::reverse(names.begin(), names.end());
  table->Model()->setColumns(names);
  table->FitColumns();
  EXPECT_NE(grid->columnWidth(names.size() - 1 - column), widened);
  int total = 0;
  for (int c = 0; c < names.size(); ++c) total += grid->columnWidth(c);
  EXPECT_LE(total, grid->viewport()->width());
}

TEST(FormDocLayout, TableToolbarCaptionsAreLegible) {
  ShownForm shown(kWindowSizes[0]);
  const auto& form = shown.form;
  settle();
  for (const char* name : {"btnAppend", "btnDelete", "btnRefresh"}) {
    SCOPED_TRACE(name);
    auto* button = child<QPushButton>(form.get(), name);
    ASSERT_NE(button, nullptr);
    ASSERT_TRUE(button->isVisible());
    const QImage image = button->grab().toImage();
    // The background is the commonest colour; the caption's strokes are the
    // pixels that stand out most from it.
    std::map<QRgb, int> counts;
    for (int y = 0; y < image.height(); ++y)
      for (int x = 0; x < image.width(); ++x) ++counts[image.pixel(x, y) | 0xFF000000u];
    QRgb background = 0;
    int most = 0;
    for (const auto& [rgb, n] : counts)
      if (n > most) most = n, background = rgb;
    double best = 1;
    for (const auto& [rgb, n] : counts) best = std::max(best, contrast(QColor(rgb), QColor(background)));
    EXPECT_GE(best, 4.5) << "background " << QColor(background).name().toStdString();
  }
}

TEST(FormDocLayout, ATextAreaRevealedByAnIfBlockStandsRightUnderTheCheckList) {
  for (const QSize& size : kWindowSizes) {
    SCOPED_TRACE(sizeText(size));
    ShownForm shown(size);
    const auto& form = shown.form;
    settle();
    TFormDocField* list = form->FindFormFieldByName(QStringLiteral("DICHIARAZIONI"));
    TFormDocField* area = form->FindFormFieldByName(QStringLiteral("ALTRI_CONTRIBUTI"));
    ASSERT_TRUE(list && area);
    EXPECT_FALSE(area->GetEnable());
    list->CheckList()->Item(2)->CheckBox()->click();
    settle();
    ASSERT_TRUE(area->GetEnable());
    QWidget* page = area->ControlPanel()->parentWidget();
    TVoCheckListItem* last = list->CheckList()->Item(2);
    const int lastBottom = last->mapTo(page, QPoint(0, last->height())).y();
    const int areaTop = area->ControlPanel()->y();
    // Only the list's bottom padding lies between its last statement and
    // the field revealed under it.
    EXPECT_GE(areaTop, lastBottom);
    EXPECT_LE(areaTop - lastBottom, 10);
    EXPECT_TRUE(area->ControlInput()->isVisible());
    EXPECT_GT(area->ControlInput()->height(), 40);
  }
}
