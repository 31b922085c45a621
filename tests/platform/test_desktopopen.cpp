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

// A fresh home and empty desktop settings, no desktop environment, no
// display, no browser: the real xdg-open finds no program for anything.
TEST(DesktopOpenProgram, TheRealOpenerWithNoProgramForTheAddressOrFileIsAFailureTheUserHears) {
  if (QStandardPaths::findExecutable(QStringLiteral("xdg-open")).isEmpty()) GTEST_SKIP() << "xdg-open not installed";
  const QString fallback = installedFallbackOpener();
  if (!fallback.isEmpty()) GTEST_SKIP() << fallback.toStdString() << " would open anything";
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
    EXPECT_FALSE(c.open());
    ASSERT_EQ(boxes.boxes().size(), 1);
    EXPECT_EQ(boxes.boxes()[0].text, c.box);
    EXPECT_EQ(boxes.boxes()[0].caption, u"Attenzione");
    EXPECT_EQ(boxes.boxes()[0].icon, MsgIcon::Warning);
  }
}

// What the opener program's exit status means, early or late: 0 handed
// over; 1-3 its own failures (nothing handed over); any other status is the
// chosen program's, which did get the file. A failure within the wait is
// always one.
TEST(DesktopOpenProgram, TheOpenersExitStatusDecidesWhetherTheUserIsWarned) {
  testsupport::guiApp();
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  struct Case {
    const char* name;
    const char* script;
    bool late;    // still running when the caller stops waiting
    bool opened;  // what OpenFile answers
    bool warned;  // a warning, at once or when the opener ends
  };
  const std::vector<Case> cases = {
      {"handed over at once", "exit 0", false, true, false},
      {"no method, at once", "exit 3", false, false, true},
      {"file missing, at once", "exit 2", false, false, true},
      {"chosen program failed at once", "exit 4", false, false, true},
      {"killed at once", "kill -9 $$", false, false, true},
      {"program still running, then ends", "exit 0", true, true, false},
      {"late: no method after all", "exit 3", true, true, true},
      {"late: the program it ran ends with an error", "exit 4", true, true, false},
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
    const QString done = script + QStringLiteral(".done");
    {
      QFile f(script);
      ASSERT_TRUE(f.open(QIODevice::WriteOnly));
      // A late opener outlasts the caller's wait, then leaves a mark just
      // before it ends.
      f.write(QByteArray("#!/bin/sh\n") + (c.late ? "sleep 1\n: > \"$0.done\"\n" : "") + c.script + "\n");
      f.close();
      ASSERT_TRUE(f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    }
    // Long enough for an opener that ends at once on a busy machine, short
    // against the late one's second.
    DesktopOpen::ScopedOpenerProgram program({script, c.late ? 200 : 5000});
    MessageBoxRecorder boxes;
    QElapsedTimer timer;
    timer.start();
    EXPECT_EQ(DesktopOpen::OpenFile(file), c.opened);
    if (c.late) {
      // The caller was held for the wait, not until the opener ended.
      EXPECT_FALSE(QFile::exists(done));
      // Its end reaches the program through the event loop.
      while (timer.elapsed() < 10000 && !QFile::exists(done)) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
      QElapsedTimer grace;
      grace.start();
      // A busy machine may take a while to tell the opener's end.
      while (grace.elapsed() < 2000 && boxes.boxes().isEmpty()) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    ASSERT_EQ(boxes.boxes().size(), c.warned ? 1 : 0);
    if (c.warned) {
      EXPECT_EQ(boxes.boxes()[0].text, kNoProgramFile.arg(file));
    }
  }
}

// A stand-in that cannot be started is no opened file either.
TEST(DesktopOpenProgram, AnOpenerThatCannotStartIsAFailure) {
  DesktopOpen::ScopedOpenerProgram program({QStringLiteral("/nonexistent/xdg-open"), 300});
  MessageBoxRecorder boxes;
  EXPECT_FALSE(DesktopOpen::OpenUrl(QUrl(QStringLiteral("https://www.example.it/"))));
  ASSERT_EQ(boxes.boxes().size(), 1);
  EXPECT_EQ(boxes.boxes()[0].text, kNoProgramUrl.arg(QStringLiteral("https://www.example.it/")));
}

}  // namespace
