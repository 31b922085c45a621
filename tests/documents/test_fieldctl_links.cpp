// Links under a field's note: what is shown, what is followed, and the
// portal sign-on with its token.
#include <gtest/gtest.h>

#include <QLabel>
#include <QUrl>

#include "documents/test_fieldctl_support.h"
#include "documents/uFieldLinks.h"
#include "platform/Base64.h"
#include "platform/DesktopOpen.h"
#include "store/Global.h"
#include "support/MessageBoxRecorder.h"

using namespace fieldtest;
using FieldLinks::TLinkOutcome;

namespace {

// Each test runs with a fixed portal host, user name and password in the global AppSettings. The
// desktop opener and the token provider are replaced by lambdas that record each call, so no
// program is launched and no gateway is contacted.
class FieldLinksTest : public ::testing::Test {
 protected:
  // guiApp() comes first because labels and message boxes need a GUI application. The whole
  // AppSettings is copied before any field is overwritten, so TearDown can put every setting back
  // for later tests.
  void SetUp() override {
    guiApp();
    saved_ = AppSettings;
    AppSettings.Site.PortalHost = QStringLiteral("portale.example.it");
    AppSettings.User.Username = QStringLiteral("mrossi");
    AppSettings.User.Password = QStringLiteral("segreta");
  }
  // Restoring by assignment also undoes changes a test body makes beyond those in SetUp.
  void TearDown() override { AppSettings = saved_; }

  // Each address is recorded in fully encoded form, and the result comes from `opens`. A test sets
  // `opens` to false before following a link to act as a desktop with no program for the address.
  DesktopOpen::ScopedUrlOpener opener_{[this](const QUrl& u) {
    opened.append(u.toString(QUrl::FullyEncoded));
    return opens;
  }};
  // Each request is logged as "user/password" in `asked`, `tokenMessage` is copied into the
  // out-parameter, and `token` is returned. An empty token is how a test plays a refused sign-on.
  // Tests check that `asked` stays empty to prove that ordinary links never send credentials.
  FieldLinks::ScopedTokenProvider provider_{[this](const QString& user, const QString& pwd, QString& msg) {
    asked.append(user + u'/' + pwd);
    msg = tokenMessage;
    return token;
  }};
  // Message boxes are captured here rather than shown, so their text, caption and icon can be
  // checked.
  MessageBoxRecorder boxes;
  QStringList opened;
  QStringList asked;
  bool opens = true;  // the desktop takes the address
  // The token holds '+', '/' and '=' so the login query must percent-encode them as %2B, %2F and
  // %3D.
  QString token = QStringLiteral("a+b/c=");
  QString tokenMessage;

 private:
  TAppSettings saved_;
};

const QString kLoader = QStringLiteral("portale.example.it/kavendo/tarvikloader.php?doc=7");

}  // namespace

TEST_F(FieldLinksTest, PlainLinkIsShownEscapedAndOpened) {
  auto h = std::make_unique<Host>();
  h->def = loadDef("NOME");
  h->def->SetNote(QStringLiteral("Vedi la guida"));
  h->def->SetFieldLinkAddr(QStringLiteral("www.example.it/guida?a=1&b=2"));
  h->def->SetFieldLinkDescr(QStringLiteral("Guida"));
  h->field = std::make_unique<TFormDocField>(nullptr, h->def.get(), Variant::null());
  h->field->CreateControls(h->page.get());
  // The anchor follows the note text after a <BR>, wrapped in its own paragraph.
  EXPECT_EQ(h->field->ControlLabelNote()->text(),
            "Vedi la guida<BR><P><A HREF=\"http://www.example.it/guida?a=1&amp;b=2\">Guida</A></P>");
  h->field->NoteLinkActivated(QStringLiteral("http://www.example.it/guida?a=1&b=2"));
  EXPECT_EQ(opened, QStringList{"http://www.example.it/guida?a=1&b=2"});
  EXPECT_TRUE(asked.isEmpty());
}

// The double quote and the angle brackets in the address become &quot;, &lt; and &gt;, so the text
// after the quote stays inside the HREF value. An empty address yields no HTML at all, not an
// empty anchor.
TEST_F(FieldLinksTest, QuoteInTheAddressStaysInsideTheAnchor) {
  EXPECT_EQ(FieldLinks::NoteLinkHtml(QStringLiteral("https://www.example.it/x\" onclick=\"y<b>"), QStringLiteral("X")),
            "<BR><P><A HREF=\"https://www.example.it/x&quot; onclick=&quot;y&lt;b&gt;\">X</A></P>");
  EXPECT_EQ(FieldLinks::NoteLinkHtml(QString(), QStringLiteral("X")), "");
}

// Only http and https, matched without regard to case, and mailto reach the opener. Other schemes,
// a relative name and the empty string return something other than Opened and never call the
// opener. The portal address argument is empty throughout.
TEST_F(FieldLinksTest, OnlyWebAndMailLinksAreFollowed) {
  struct C {
    const char* href;
    bool opens;
  } cases[] = {{"http://www.example.it/a", true},
               {"HTTPS://www.example.it/a", true},
               {"mailto:ufficio@example.it", true},
               {"file:///etc/passwd", false},
               {"smb://server/share", false},
               {"vorane://apri?x=1", false},
               {"javascript:alert(1)", false},
               {"relativo.html", false},
               {"", false}};
  for (const C& c : cases) {
    // The list is cleared each round so the count covers only this case.
    opened.clear();
    const TLinkOutcome r = FieldLinks::FollowNoteLink(QString::fromLatin1(c.href), QString());
    EXPECT_EQ(r == TLinkOutcome::Opened, c.opens) << c.href;
    EXPECT_EQ(opened.size(), c.opens ? 1 : 0) << c.href;
  }
  EXPECT_TRUE(asked.isEmpty());
}

// When the opener reports failure, the outcome is OpenFailed, though the opener was still called
// once. A single warning names the address, with \r separating the lines of the message.
TEST_F(FieldLinksTest, LinkThatNoProgramOpensIsToldWithItsAddress) {
  opens = false;  // no browser
  EXPECT_EQ(FieldLinks::FollowNoteLink(QStringLiteral("http://www.example.it/guida"), QString()),
            TLinkOutcome::OpenFailed);
  EXPECT_EQ(opened, QStringList{"http://www.example.it/guida"});
  ASSERT_EQ(boxes.boxes().size(), 1);
  EXPECT_EQ(boxes.boxes()[0].text,
            u"Impossibile aprire l'indirizzo:\rhttp://www.example.it/guida\rNessun programma disponibile per aprirlo.");
  EXPECT_EQ(boxes.boxes()[0].caption, u"Attenzione");
}

TEST_F(FieldLinksTest, PortalLinkOpensTheLoginAddressWithTheToken) {
  EXPECT_EQ(FieldLinks::NoteLinkHtml(kLoader, QStringLiteral("Testo di legge")),
            "<BR><P><A HREF=\"tarvik\">Testo di legge</A></P>");
  EXPECT_EQ(FieldLinks::FollowNoteLink(QStringLiteral("tarvik"), kLoader), TLinkOutcome::Opened);
  EXPECT_EQ(asked, QStringList{"mrossi/segreta"});
  const QString redir = QStringLiteral("http://portale.example.it/kavendo/tarvikloader.php?doc=7&tbh=1");
  const QString expected = QStringLiteral("https://portale.example.it/kavendo/login.php?token=a%2Bb%2Fc%3D"
                                          "&login_method=5&vorane=1&redir_url=") +
                           QString::fromLatin1(QUrl::toPercentEncoding(EncodeString(redir)));
  EXPECT_EQ(opened, QStringList{expected});
  EXPECT_TRUE(boxes.boxes().isEmpty());
}

// With an empty token, nothing is opened and the outcome is NoToken. The provider's own message is
// shown as a warning box captioned "Attenzione".
TEST_F(FieldLinksTest, PortalLinkWithoutTokenShowsTheGatewayMessage) {
  token.clear();
  tokenMessage = QStringLiteral("Utente non abilitato al servizio");
  EXPECT_EQ(FieldLinks::FollowNoteLink(QStringLiteral("tarvik"), kLoader), TLinkOutcome::NoToken);
  EXPECT_TRUE(opened.isEmpty());
  ASSERT_EQ(boxes.boxes().size(), 1);
  EXPECT_EQ(boxes.boxes()[0].text, "Utente non abilitato al servizio");
  EXPECT_EQ(boxes.boxes()[0].caption, "Attenzione");
  EXPECT_EQ(boxes.boxes()[0].icon, MsgIcon::Warning);

  // Without a message of its own the user still hears of it.
  boxes.clear();
  tokenMessage.clear();
  // Even with no message from the provider, the second attempt still shows one box with some text.
  EXPECT_EQ(FieldLinks::FollowNoteLink(QStringLiteral("tarvik"), kLoader), TLinkOutcome::NoToken);
  ASSERT_EQ(boxes.boxes().size(), 1);
  EXPECT_FALSE(boxes.boxes()[0].text.isEmpty());
}

// Each address only mentions the portal host or the loader page: as the start of a longer host, a
// path segment, a query value, user info before '@', or a query on another portal page. None is a
// loader link. The HTML has no marker anchor, and following the marker gives NotFollowed without
// asking for a token or opening anything.
TEST_F(FieldLinksTest, LookAlikeHostsGetNoToken) {
  for (const char* addr : {"portale.example.it.evil.com/kavendo/tarvikloader.php?doc=7",
                           "evil.com/portale.example.it/tarvikloader.php",
                           "http://evil.com/?x=portale.example.it&f=tarvikloader.php",
                           "http://portale.example.it@evil.com/tarvikloader.php",
                           "portale.example.it/kavendo/altro.php?x=tarvikloader.php"}) {
    const QString a = QString::fromLatin1(addr);
    EXPECT_FALSE(FieldLinks::IsPortalLoaderLink(a)) << addr;
    EXPECT_FALSE(FieldLinks::NoteLinkHtml(a, QStringLiteral("X")).contains("\"tarvik\"")) << addr;
    EXPECT_EQ(FieldLinks::FollowNoteLink(QStringLiteral("tarvik"), a), TLinkOutcome::NotFollowed) << addr;
  }
  EXPECT_TRUE(asked.isEmpty());
  EXPECT_TRUE(opened.isEmpty());
  // The portal's own pages are recognised whatever the letter case.
  EXPECT_TRUE(FieldLinks::IsPortalLoaderLink(QStringLiteral("HTTPS://Portale.Example.it/k/TarvikLoader.php")));
  // On the portal host, an index page with page=ptarvik is also recognised as a loader link.
  EXPECT_TRUE(FieldLinks::IsPortalLoaderLink(QStringLiteral("http://portale.example.it/index.php?page=ptarvik")));
}
