#pragma once
// The About box: the program's and the database's version and the support
// contacts.
#include <QDialog>
#include <QUrl>
#include <functional>

class QLabel;
class QPushButton;

class TSplashForm : public QDialog {
  Q_OBJECT
 public:
  explicit TSplashForm(QWidget* parent = nullptr);

  // Opens a web page (the desktop's browser by default).
  std::function<void(const QUrl&)> OpenUrl;

  QLabel* Image2 = nullptr;
  QLabel* lbVersion = nullptr;
  QLabel* lbDBVersion = nullptr;
  QLabel* Image3 = nullptr;
  QLabel* Image4 = nullptr;
  QPushButton* bChiudi = nullptr;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
};
