#pragma once
// The instance window: the documents produced so far (the iterations), the
// procedure's node tree with the produced nodes marked, the attachments of
// the procedure version, and the commands of the guided walk and of the
// documents. What the commands show and do is decided by
// TGestInstanceLogic; the window shows it and calls it.
#include <QDialog>
#include <QFrame>
#include <QList>
#include <functional>
#include <memory>

#include "player/uGestInstanceLogic.h"
#include "player/uProcTreeData.h"

class QLabel;
class QMenu;
class QPushButton;
class QSplitter;
class QTabWidget;
class QTableView;
class QTreeWidget;
class Tdm;
class TVoPlayer;
class TProcTree;
class TProcAttachInstaller;
namespace db {
class DataSet;
class DataSetModel;
}  // namespace db

// One command of the command list: its caption on a button and its
// description under it. Only the button runs the command: the description
// is text to read, and a click on it does nothing. The description keeps
// the same height whatever its length (a longer one ends in "…", the whole
// text in the tooltip), so the buttons below never move when the selected
// document changes.
class TCommandItem : public QFrame {
  Q_OBJECT
 public:
  // Lines given to every description.
  static constexpr int kDescriptionLines = 3;

  TCommandItem(const QString& AName, QWidget* AParent = nullptr);
  void Apply(const TGestCommand& ACommand);
  QString Caption() const;
  // The whole description, as it was given.
  QString Description() const;
  QPushButton* Button() const { return m_button; }
  QLabel* DescriptionLabel() const { return m_description; }

 signals:
  void clicked();

 private:
  QPushButton* m_button;
  QLabel* m_description;
};

class TfrmGestInstance : public QDialog {
  Q_OBJECT
 public:
  // Reads the current instance of the data module (FormCreate).
  TfrmGestInstance(Tdm& ADm, TVoPlayer& APlayer, QWidget* AParent = nullptr);
  ~TfrmGestInstance() override;

  TGestInstanceLogic& Logic() { return m_logic; }
  TProcTree* ProcTreeObj = nullptr;
  bool HasProcTree = false;
  bool HasProcAttach = false;

  void SetupPager();
  void SetupPnlIterGrid();
  void SetupPlayButtons();
  void IBttInstanceIterAfterScroll();
  void InstanceFinished();
  // The view last applied to the commands and the status line.
  const TGestInstanceView& View() const { return m_view; }
  // The height given to the iterations panel.
  int PnlIterHeight() const { return m_pnlIterHeight; }

  // ---- command handlers
  void CompileWithWizard();
  void IterDoubleClick();
  void ModificaDocumento();
  void AnteprimaDocumento();
  void GeneraDocumento();
  void RipetiCompilazione();
  void EsportaDati();
  void ImportaDati();
  void ImpostaComeBozza();
  void pgProcChange(int AIndex);
  void ptChange();

  // ---- components
  TCommandItem* lbiCompila = nullptr;
  TCommandItem* lbiPlayRollback = nullptr;
  TCommandItem* lbiExport = nullptr;
  TCommandItem* lbiImport = nullptr;
  TCommandItem* lbiModifica = nullptr;
  TCommandItem* lbiPreview = nullptr;
  TCommandItem* lbiGenera = nullptr;
  QWidget* pnlMain = nullptr;
  QLabel* lbInfoCompilazione = nullptr;
  QSplitter* splitter = nullptr;
  QWidget* pnlIter = nullptr;
  QTableView* dgIter = nullptr;
  db::DataSetModel* dsInstanceIter = nullptr;
  QMenu* pmIter = nullptr;  // only in test mode
  QWidget* pnlPager = nullptr;
  QTabWidget* pgProc = nullptr;
  QWidget* pgProcStruttura = nullptr;
  QWidget* pgProcAllegati = nullptr;
  QLabel* lbLegenda = nullptr;
  QTreeWidget* pt = nullptr;
  QTableView* DBGridEh1 = nullptr;
  db::DataSetModel* dsProcVerAllegati = nullptr;

 protected:
  void showEvent(QShowEvent* e) override;
  void closeEvent(QCloseEvent* e) override;
  void done(int r) override;
  void keyPressEvent(QKeyEvent* e) override;
  bool event(QEvent* e) override;

 private:
  void buildUi();
  void applyView();
  void refresh();
  void saveGridHeight();
  void commandDone();
  void placeInitialFocus();

  Tdm& m_dm;
  TVoPlayer& m_player;
  TGestInstanceLogic m_logic;
  TGestInstanceView m_view;
  int m_pnlIterHeight = kDesignedPnlIterHeight;
  bool m_shown = false;
  bool m_activatedOnce = false;
  bool m_heightSaved = false;
  std::function<void(db::DataSet&)> m_prevAfterScroll;
  std::function<void(TVoPlayer*)> m_prevPlayFinished;
  std::unique_ptr<TProcAttachInstaller> m_attachments;
};

// Opens the instance window modally on the data module's current instance;
// false when there is none.
bool InstanceEdit(Tdm& ADm, TVoPlayer& APlayer, QWidget* AParent = nullptr);
