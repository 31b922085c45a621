#pragma once
// What the tests of the form's field controls share: the application, the
// fixture definitions, a page that hosts one rendered field, and typing.
#include <QApplication>
#include <QDomDocument>
#include <QFile>
#include <QKeyEvent>
#include <QWidget>
#include <memory>

#include "support/GuiApp.h"
#include "documents/uDocField.h"
#include "documents/ui/uFormDocField.h"

namespace fieldtest {

using testsupport::guiApp;

inline const QDomDocument& fixture() {
  static const QDomDocument doc = [] {
    QDomDocument d;
    QFile f(QStringLiteral(QORP_TEST_DATA "/documents/fields/form_fields.xml"));
    if (f.open(QIODevice::ReadOnly)) d.setContent(f.readAll());
    return d;
  }();
  return doc;
}

inline std::unique_ptr<TDocField> loadDef(const QString& name) {
  auto def = std::make_unique<TDocField>(nullptr, QStringLiteral("DF"), QString(), QString());
  const QDomElement fields = fixture().documentElement().firstChildElement(QStringLiteral("Fields"));
  for (QDomElement f = fields.firstChildElement(QStringLiteral("Field")); !f.isNull();
       f = f.nextSiblingElement(QStringLiteral("Field")))
    if (f.firstChildElement(QStringLiteral("Name")).text() == name) {
      def->LoadFromXNode(f);
      return def;
    }
  ADD_FAILURE() << "no fixture field " << name.toStdString();
  return def;
}

// A page with one rendered field on it, as the form builds it.
struct Host {
  std::unique_ptr<QWidget> page = std::make_unique<QWidget>();
  std::unique_ptr<TDocField> def;
  std::unique_ptr<TFormDocField> field;

  QWidget* input() const { return field->ControlInput(); }
  template <class T>
  T* input() const {
    return qobject_cast<T*>(field->ControlInput());
  }
};

inline std::unique_ptr<Host> render(const QString& name, const Variant& value = Variant::null(),
                                    bool required = false) {
  guiApp();
  auto h = std::make_unique<Host>();
  h->def = loadDef(name);
  h->def->SetRequired(required);
  h->field = std::make_unique<TFormDocField>(nullptr, h->def.get(), value);
  h->field->CreateControls(h->page.get());
  h->page->resize(800, 600);
  return h;
}

// Types the text into the widget key by key, as the user would.
inline void typeText(QWidget* w, const QString& text) {
  for (const QChar c : text) {
    QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
    QApplication::sendEvent(w, &press);
    QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, QString(c));
    QApplication::sendEvent(w, &release);
  }
}

inline void pressKey(QWidget* w, int key) {
  QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
  QApplication::sendEvent(w, &press);
  QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier);
  QApplication::sendEvent(w, &release);
}

}  // namespace fieldtest
