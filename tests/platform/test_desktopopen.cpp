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
