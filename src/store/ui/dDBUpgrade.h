#pragma once
// The dialog that runs the upgrade of an older database file and shows its
// log.
#include <QDialog>
#include <QString>

#include "store/DbUpgrader.h"

class QLabel;
class QPlainTextEdit;
class QPushButton;

class TdlgDBUpgrade : public QDialog {
  Q_OBJECT
 public:
  explicit TdlgDBUpgrade(db::FbDatabase& database, QWidget* parent = nullptr);

  // Shows the dialog modally; True when it ends with OK.
  bool Execute();
  bool doUpgrade();

  DbUpgrader& upgrader() { return m_upgrader; }
  quint16 sqlError() const { return m_upgrader.sqlError; }
  QPlainTextEdit* sqlMemo = nullptr;
  QPushButton* btnContinua = nullptr;

  // The upgrade runs once per program run.
  static bool StartNow;

 public slots:
  void FormActivate();
  void OnDbUpgradeClose();

 protected:
  void showEvent(QShowEvent* e) override;

 private:
  DbUpgrader m_upgrader;
  QLabel* m_caption = nullptr;
};

// Created hidden at start-up by the program.
extern TdlgDBUpgrade* dlgDBUpgrade;
