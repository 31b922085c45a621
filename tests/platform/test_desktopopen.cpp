// Web addresses opened with the desktop's program: an address that no
// program takes is told to the user, with the address itself so that it can
// be copied and opened by hand.
#include <gtest/gtest.h>

#include <QStringList>
#include <QUrl>

#include "platform/DesktopOpen.h"
#include "support/MessageBoxRecorder.h"

namespace {

TEST(DesktopOpenUrl, AnAddressThatCannotBeOpenedIsToldWithTheAddress) {
  struct Case {
    const char* name;
    bool accepted;  // what the desktop answers
    QString url;
    QString box;    // the warning's text, empty when none
  };
  const std::vector<Case> cases = {
      {"opened", true, QStringLiteral("https://www.example.it/assistenza/"), QString()},
      {"no browser", false, QStringLiteral("https://www.example.it/assistenza/"),
       QStringLiteral("Impossibile aprire l'indirizzo:\rhttps://www.example.it/assistenza/\r"
                      "Nessun programma disponibile per aprirlo.")},
      {"no mail program", false, QStringLiteral("mailto:info@example.it"),
       QStringLiteral("Impossibile aprire l'indirizzo:\rmailto:info@example.it\r"
                      "Nessun programma disponibile per aprirlo.")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MessageBoxRecorder boxes;
    QStringList asked;
    DesktopOpen::ScopedUrlOpener opener([&](const QUrl& url) {
      asked << url.toString();
      return c.accepted;
    });
    EXPECT_EQ(DesktopOpen::OpenUrl(QUrl(c.url)), c.accepted);
    EXPECT_EQ(asked, QStringList({c.url}));
    if (c.box.isEmpty()) {
      EXPECT_TRUE(boxes.boxes().isEmpty());
    } else {
      ASSERT_EQ(boxes.boxes().size(), 1);
      EXPECT_EQ(boxes.boxes()[0].text, c.box);
      EXPECT_EQ(boxes.boxes()[0].caption, u"Attenzione");
      EXPECT_EQ(boxes.boxes()[0].icon, MsgIcon::Warning);
      EXPECT_EQ(boxes.boxes()[0].buttons, MsgButtonSet::Ok);
    }
  }
}

}  // namespace

// ---- the desktop's own opener program

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <optional>

#include "support/GuiApp.h"

namespace {

// Environment variables set (or removed) for one test, put back afterwards.
class EnvScope {
 public:
  void set(const char* name, const std::optional<QByteArray>& value) {
    m_saved.push_back({name, qEnvironmentVariableIsSet(name), qgetenv(name)});
    if (value)
      qputenv(name, *value);
    else
      qunsetenv(name);
  }
  ~EnvScope() {
    for (auto it = m_saved.rbegin(); it != m_saved.rend(); ++it) {
      if (it->had)
        qputenv(it->name, it->value);
      else
        qunsetenv(it->name);
    }
  }

 private:
  struct Saved {
    const char* name;
    bool had;
    QByteArray value;
  };
  std::vector<Saved> m_saved;
};

// Programs xdg-open tries on its own, whatever the settings say: where one
// is installed, "no program at all" cannot be arranged.
QString installedFallbackOpener() {
  for (const char* p : {"run-mailcap", "www-browser", "links2", "elinks", "links", "lynx", "w3m"})
    if (!QStandardPaths::findExecutable(QString::fromLatin1(p)).isEmpty()) return QString::fromLatin1(p);
  return QString();
}

// A file that can be opened by hand: the warning names it.
const QString kNoProgramFile = QStringLiteral("Impossibile aprire il file:\r%1\rNessun programma disponibile per aprirlo.");
const QString kNoProgramUrl =
    QStringLiteral("Impossibile aprire l'indirizzo:\r%1\rNessun programma disponibile per aprirlo.");

// Lets the event loop run until the condition holds, for a long while at
// most: an opener's answer comes through the event loop, sooner or later on
// a busy machine.
bool waitUntil(const std::function<bool()>& done, int deadlineMs = 120000) {
  QElapsedTimer timer;
  timer.start();
  while (!done() && timer.elapsed() < deadlineMs) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  return done();
}

// A fresh home and empty desktop settings, no desktop environment, no
// display, no browser: the real xdg-open finds no program for anything.
// However long its search takes, the window goes on at once and the answer
// is a warning, never a file taken as opened.
TEST(DesktopOpenProgram, TheRealOpenerWithNoProgramForTheAddressOrFileIsAFailureTheUserHears) {
  if (QStandardPaths::findExecutable(QStringLiteral("xdg-open")).isEmpty()) GTEST_SKIP() << "xdg-open not installed";
  const QString fallback = installedFallbackOpener();
  if (!fallback.isEmpty()) GTEST_SKIP() << fallback.toStdString() << " would open anything";
  testsupport::guiApp();
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  for (const char* sub : {"home", "data", "config"}) ASSERT_TRUE(QDir(dir.path()).mkpath(QString::fromLatin1(sub)));
  EnvScope env;
  env.set("HOME", QFile::encodeName(dir.filePath("home")));
  env.set("XDG_DATA_DIRS", QFile::encodeName(dir.filePath("data")));
  env.set("XDG_CONFIG_DIRS", QFile::encodeName(dir.filePath("config")));
  for (const char* name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CURRENT_DESKTOP", "XDG_SESSION_DESKTOP",
                           "DESKTOP_SESSION", "KDE_FULL_SESSION", "KDE_SESSION_VERSION", "GNOME_DESKTOP_SESSION_ID",
                           "MATE_DESKTOP_SESSION_ID", "DE", "BROWSER", "DISPLAY", "WAYLAND_DISPLAY",
                           "DBUS_SESSION_BUS_ADDRESS"})
    env.set(name, std::nullopt);
  const QString file = dir.filePath("Domanda di contributo.rtf");
  {
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("{\\rtf1 prova}");
  }

  struct Case {
    const char* name;
    std::function<bool()> open;
    QString box;
  };
  const std::vector<Case> cases = {
      {"web page", [] { return DesktopOpen::OpenUrl(QUrl(QStringLiteral("https://www.garanteprivacy.it/"))); },
       kNoProgramUrl.arg(QStringLiteral("https://www.garanteprivacy.it/"))},
      {"mail address", [] { return DesktopOpen::OpenUrl(QUrl(QStringLiteral("mailto:info@example.it"))); },
       kNoProgramUrl.arg(QStringLiteral("mailto:info@example.it"))},
      {"document", [&] { return DesktopOpen::OpenFile(file); }, kNoProgramFile.arg(file)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MessageBoxRecorder boxes;
    EXPECT_TRUE(c.open());  // handed to the opener, whose answer is to come
    EXPECT_TRUE(waitUntil([&] { return DesktopOpen::RunningOpeners() == 0; })) << "the opener never ended";
    ASSERT_EQ(boxes.boxes().size(), 1);
    EXPECT_EQ(boxes.boxes()[0].text, c.box);
    EXPECT_EQ(boxes.boxes()[0].caption, u"Attenzione");
    EXPECT_EQ(boxes.boxes()[0].icon, MsgIcon::Warning);
  }
}

// One rule decides from the opener program's exit status, whenever it
// ends: 0 is handed over, no word; any other status (its own failures 1-3,
// 4 "the chosen program or method failed") or a crash is a warning. The
// caller never waits for it: right after the call the opener is still
// running and nothing has been said, even for an opener that ends at once.
// A held opener ends only when the test lets it, long after the call.
TEST(DesktopOpenProgram, TheOpenersExitStatusDecidesWhetherTheUserIsWarned) {
  testsupport::guiApp();
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  struct Case {
    const char* name;
    const char* script;
    bool held;    // ends only when the test lets it go
    bool warned;  // a warning when it ends
  };
  const std::vector<Case> cases = {
      {"handed over at once", "exit 0", false, false},
      {"wrong call, at once", "exit 1", false, true},
      {"file missing, at once", "exit 2", false, true},
      {"no method, at once", "exit 3", false, true},
      {"the chosen program failed at once", "exit 4", false, true},
      {"killed at once", "kill -9 $$", false, true},
      {"program ran, then handed over", "exit 0", true, false},
      {"program ran, then no method after all", "exit 3", true, true},
      {"program ran, then the chosen program failed", "exit 4", true, true},
      {"program ran, then killed", "kill -9 $$", true, true},
  };
  const QString file = dir.filePath("allegato.pdf");
  {
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  }
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QString script = dir.filePath(QStringLiteral("opener%1").arg(++n));
    const QString go = script + QStringLiteral(".go");
    {
      QFile f(script);
      ASSERT_TRUE(f.open(QIODevice::WriteOnly));
      // A held opener runs until the test leaves its mark (ten minutes at
      // most, should the test itself stop).
      f.write(QByteArray("#!/bin/sh\n") +
              (c.held ? "i=0\nwhile [ ! -e \"$0.go\" ] && [ $i -lt 12000 ]; do sleep 0.05; i=$((i+1)); done\n" : "") +
              c.script + "\n");
      f.close();
      ASSERT_TRUE(f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    }
    DesktopOpen::ScopedOpenerProgram program(script);
    MessageBoxRecorder boxes;
    EXPECT_TRUE(DesktopOpen::OpenFile(file));
    // The call came back before any answer of the opener was read.
    EXPECT_EQ(DesktopOpen::RunningOpeners(), 1);
    EXPECT_TRUE(boxes.boxes().isEmpty());
    if (c.held) {
      // The window goes on meanwhile; the opener is still there.
      QCoreApplication::processEvents();
      EXPECT_EQ(DesktopOpen::RunningOpeners(), 1);
      EXPECT_TRUE(boxes.boxes().isEmpty());
      QFile mark(go);
      ASSERT_TRUE(mark.open(QIODevice::WriteOnly));
    }
    // The warning itself, or the opener's quiet end.
    EXPECT_TRUE(waitUntil([&] { return DesktopOpen::RunningOpeners() == 0; })) << "the opener never ended";
    ASSERT_EQ(boxes.boxes().size(), c.warned ? 1 : 0);
    if (c.warned) {
      EXPECT_EQ(boxes.boxes()[0].text, kNoProgramFile.arg(file));
    }
  }
}

// A stand-in that cannot be started is no opened address either.
TEST(DesktopOpenProgram, AnOpenerThatCannotStartIsAFailure) {
  testsupport::guiApp();
  DesktopOpen::ScopedOpenerProgram program(QStringLiteral("/nonexistent/xdg-open"));
  MessageBoxRecorder boxes;
  DesktopOpen::OpenUrl(QUrl(QStringLiteral("https://www.example.it/")));
  EXPECT_TRUE(waitUntil([&] { return DesktopOpen::RunningOpeners() == 0; })) << "the opener never ended";
  ASSERT_EQ(boxes.boxes().size(), 1);
  EXPECT_EQ(boxes.boxes()[0].text, kNoProgramUrl.arg(QStringLiteral("https://www.example.it/")));
}

}  // namespace
