// The main road on a fresh machine, in-process with the program's windows
// and a real embedded database, against the demo gateway and its demo
// packages: the online login through the login dialog, "Scarica
// procedimento" with the catalogue refresh and the purchase through the
// wizard, the walk of the documents in the instance window that opens
// (guided forms driven by objectName, with scripted answers for every field
// type, the questionnaire of the trigger fields, IF blocks, a skipped node
// taken for associations), every document previewed, frozen and opened with
// the desktop's program (recorded), the opened files read back as text by
// LibreOffice when it is installed, the data exported and imported into a
// second purchase, and the logout followed by an offline login with the
// remembered credentials.
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QTableView>
#include <QTemporaryDir>
#include <QTreeWidget>

#include "AppTestSupport.h"
#include "DemoGateway.h"
#include "documents/ui/VoCheckList.h"
#include "documents/ui/uTableField.h"
#include "gateway/GatewayClient.h"
#include "merge/ui/uDocViewer.h"
#include "platform/DesktopOpen.h"
#include "textcontrol/ui/TextWidgets.h"
#include "platform/db/FbQuery.h"
#include "player/uPlayer.h"
#include "player/ui/uGestInstance.h"
#include "player/uInstanceData.h"
#include "documents/uVarRegistry.h"
#include "platform/FileDialogs.h"
#include "support/LibreOffice.h"

using apptest::kDemoCatalogue;
using apptest::kDemoPackages;
using apptest::LoginShown;
using apptest::ProgramEnv;
using apptest::WaitFor;
using apptest::WhenShown;

namespace {

// Title of the form that asks for trigger fields. FormDriver matches each form by the exact text
// of its lbTitle label, so this text must match that label character for character. It is both a
// key of the answer maps and an expected entry in the list of titles shown.
const QString kQuestionnaire =
    QStringLiteral("Per proseguire con la procedura guidata, è necessario compilare i seguenti campi:");

// What the user enters in one guided form, by field name.
struct FormAnswers {
  // Fill applies these in a fixed order, whatever the order of declaration: combos, checks,
  // check-list items, typed text, pick lists, then table rows. A text field switched on by a combo
  // or a check box must therefore get that combo or check here so that it is enabled before it is
  // typed into.
  QMap<QString, QString> text;      // line edits, text areas, numbers, dates, times
  QMap<QString, QString> combo;     // combo boxes: the description chosen
  QMap<QString, QString> popup;     // pick lists: the description chosen in the dialog
  QStringList checks;               // check boxes to tick
  // Each index is clicked once, and a click toggles, so an item that is already ticked or listed
  // twice ends up unticked.
  QMap<QString, QList<int>> items;  // check lists: the items to tick (from 0)
  // Table rows: per row, the cells by column name.
  QMap<QString, QList<QMap<QString, QString>>> rows;
};

// Joins the recorded message boxes in the order they appeared, as "caption: text" joined by " | ".
// With nothing recorded the result is the empty string, which tests compare exactly.
QString Boxes(const MessageBoxRecorder& r) {
  QStringList t;
  for (const auto& b : r.boxes()) t << b.caption + QStringLiteral(": ") + b.text;
  return t.join(QStringLiteral(" | "));
}

// Returns the first column of the first row as an int. A missing row and a NULL both give 0, so
// "SELECT MAX(ISTANZA_ID)" on an empty ISTANZE also yields 0, which is why callers assert an id
// greater than 0.
int Scalar(Tdm& dm, const QString& sql) {
  db::FbQuery q(dm.Database);
  q.setSql(sql);
  q.open();
  const int v = q.eof() || q.value(0).isNull() ? 0 : static_cast<int>(q.value(0).i);
  q.close();
  return v;
}

// findChild searches the whole subtree by objectName and yields null when nothing matches. Where
// the result is asserted, the failure message names the widget.
template <class T>
T* Child(QWidget* w, const QString& name) {
  return w->findChild<T*>(name);
}

// findText matches exactly and case-sensitively by default, so the description must equal an
// entry's visible text. An ASSERT failing inside this void helper ends only the helper; the rest
// of the test goes on.
void Choose(QWidget* form, const QString& name, const QString& description) {
  auto* c = Child<QComboBox>(form, name);
  ASSERT_NE(c, nullptr) << qPrintable(name);
  const int i = c->findText(description);
  ASSERT_GE(i, 0) << qPrintable(description);
  // Changing the index emits the combo's change signals, so the form reacts as it would to a
  // user's choice.
  c->setCurrentIndex(i);
}

// The pick list opens from the button "BTP_" plus the field name. The watcher is set up before the
// click, so it is in place however the dialog is shown and even if the click does not return until
// the dialog closes.
void PickFromList(QWidget* form, const QString& name, const QString& description) {
  auto* button = Child<QPushButton>(form, QStringLiteral("BTP_") + name);
  ASSERT_NE(button, nullptr) << qPrintable(name);
  WhenShown(
      [] {
        for (QWidget* w : QApplication::topLevelWidgets())
          if (w->objectName() == QLatin1String("dlgFieldPopup") && w->isVisible()) return true;
        return false;
      },
      [description] {
        // Every cell of every row is compared, so when several cells hold the description the last
        // one becomes current. When none does, the current cell stays as it was and "btnSeleziona"
        // is still pressed.
        for (QWidget* w : QApplication::topLevelWidgets()) {
          if (w->objectName() != QLatin1String("dlgFieldPopup") || !w->isVisible()) continue;
          auto* grid = Child<QTableView>(w, QStringLiteral("DBGrid"));
          QAbstractItemModel* m = grid->model();
          for (int r = 0; r < m->rowCount(); ++r)
            for (int c = 0; c < m->columnCount(); ++c)
              if (m->index(r, c).data().toString() == description) grid->setCurrentIndex(m->index(r, c));
          Child<QPushButton>(w, QStringLiteral("btnSeleziona"))->click();
        }
      });
  button->click();
}

// Each answer row is appended with "btnAppend" and is assumed to land at model row r, so the table
// must start empty. Each cell is found by the field name of its column. When no column matches,
// col stays -1 and the ASSERT names the missing field.
void FillTable(QWidget* form, const QString& name, const QList<QMap<QString, QString>>& rows) {
  auto* table = Child<QWidget>(form, QStringLiteral("PNL_") + name);
  ASSERT_NE(table, nullptr);
  auto* w = table->findChild<TTableFieldWidget*>();
  ASSERT_NE(w, nullptr);
  db::DataSetModel* model = w->Model();
  QTableView* grid = w->Grid();
  for (int r = 0; r < rows.size(); ++r) {
    Child<QPushButton>(table, QStringLiteral("btnAppend"))->click();
    for (auto it = rows[r].begin(); it != rows[r].end(); ++it) {
      int col = -1;
      for (int c = 0; c < model->columnCount(); ++c)
        if (model->fieldAt(c) && model->fieldAt(c)->name() == it.key()) col = c;
      ASSERT_GE(col, 0) << qPrintable(it.key());
      // The grid is moved onto the cell being written, so the model's current row is row r when
      // setData runs.
      grid->setCurrentIndex(model->index(r, col));
      ASSERT_TRUE(model->setData(model->index(r, col), it.value(), Qt::EditRole)) << qPrintable(it.key());
    }
  }
  // Moving to the first row posts the last one and works out every row.
  grid->setCurrentIndex(model->index(0, 0));
}

// Check boxes are clicked only when unticked, so answering a box that is already ticked leaves it
// ticked. click() also emits clicked(), as a user's press would.
void Fill(QWidget* form, const FormAnswers& a) {
  for (auto it = a.combo.begin(); it != a.combo.end(); ++it) Choose(form, it.key(), it.value());
  for (const QString& name : a.checks) {
    auto* box = Child<QCheckBox>(form, name);
    ASSERT_NE(box, nullptr) << qPrintable(name);
    if (!box->isChecked()) box->click();
  }
  for (auto it = a.items.begin(); it != a.items.end(); ++it) {
    auto* list = Child<TVoCheckList>(form, it.key());
    ASSERT_NE(list, nullptr) << qPrintable(it.key());
    for (int i : it.value()) list->Item(i)->findChild<QCheckBox*>()->click();
  }
  for (auto it = a.text.begin(); it != a.text.end(); ++it) {
    QWidget* w = Child<QWidget>(form, it.key());
    ASSERT_NE(w, nullptr) << qPrintable(it.key());
    // A field that is still disabled here was not switched on by the combos or checks answered
    // above.
    ASSERT_TRUE(w->isEnabled()) << qPrintable(it.key());
    // Focus moves to each field in turn, so the previous editor loses focus as it would when a
    // user moves on.
    w->setFocus();
    if (auto* e = qobject_cast<QLineEdit*>(w)) {
      // As typed: editors that keep a value apart from their text read it
      // from the edit.
      e->setText(it.value());
      emit e->textEdited(it.value());
      // setText emits textChanged but not textEdited or editingFinished, so both user signals are
      // emitted here by hand.
      emit e->editingFinished();
    } else if (auto* p = qobject_cast<QPlainTextEdit*>(w)) {
      // A widget that is neither a line edit nor a plain text edit gets focus but no value.
      p->setPlainText(it.value());
    }
    // Lets the form react to each value (enabling, calculating) before the next field is set.
    QApplication::processEvents();
  }
  // Pick lists and tables come last, after the fields that may gate them have been set.
  for (auto it = a.popup.begin(); it != a.popup.end(); ++it) PickFromList(form, it.key(), it.value());
  for (auto it = a.rows.begin(); it != a.rows.end(); ++it) FillTable(form, it.key(), it.value());
}

// Answers every guided form shown from now on by its title, pressing
// "Continua" page after page; records the titles in the order shown.
class FormDriver {
 public:
  // A 20 ms timer polls the top-level windows. A QTimer also fires inside nested event loops, so
  // forms shown by a modal exec() inside a button's click are still answered.
  explicit FormDriver(QMap<QString, FormAnswers> answers) : m_answers(std::move(answers)) {
    QObject::connect(&m_timer, &QTimer::timeout, [this] { tick(); });
    m_timer.start(20);
  }
  // Titles in the order they appeared, repeats included; the questionnaire can appear more than
  // once.
  QStringList shown;

 private:
  // Clicking "bNext" and processEvents() inside tick() let the timer fire again in nested loops.
  // m_busy makes those nested ticks return at once. m_done holds the forms already taken, so a
  // form that is still visible is not filled twice. Its QPointer entries turn null when a form is
  // deleted, so a new widget at a reused address is never taken for an old one.
  void tick() {
    if (m_busy) return;
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (w->objectName() != QLatin1String("dlgFormDoc") || !w->isVisible() || m_done.contains(w)) continue;
      m_busy = true;
      m_done.append(w);
      const QString title = Child<QLabel>(w, QStringLiteral("lbTitle"))->text();
      shown << title;
      // A form with no answers is still recorded and is pressed through with "Continua", so the
      // walk can reach later forms.
      if (!m_answers.contains(title)) {
        ADD_FAILURE() << "unexpected form " << qPrintable(title);
      } else {
        Fill(w, m_answers.value(title));
      }
      QPointer<QWidget> form(w);
      auto* next = Child<QPushButton>(w, QStringLiteral("bNext"));
      // At most 12 presses cover a form's pages. The loop stops as soon as the form is deleted or
      // hidden; the QPointer tells the two cases apart from a still-open form.
      for (int i = 0; i < 12 && form && form->isVisible(); ++i) {
        next->click();
        QApplication::processEvents();
      }
      // When a form is still open after 12 presses, the text of its "tvReport" items is added to
      // the failure, walked depth first, and "bClose" then ends the form.
      if (form && form->isVisible()) {
        QStringList report;
        if (auto* tree = Child<QTreeWidget>(w, QStringLiteral("tvReport")))
          for (QTreeWidgetItemIterator it(tree); *it; ++it) report << (*it)->text(0);
        ADD_FAILURE() << "the form " << qPrintable(title) << " did not close: " << qPrintable(report.join(u'|'));
        Child<QPushButton>(w, QStringLiteral("bClose"))->click();
      }
      m_busy = false;
      // One form per tick; any other form waiting is taken on a later tick.
      return;
    }
  }
  // Keyed by form title, so a form shown twice under the same title gets the same answers both
  // times.
  QMap<QString, FormAnswers> m_answers;
  QList<QPointer<QWidget>> m_done;
  QTimer m_timer;
  bool m_busy = false;
};

// Answers for the "CONTR01" walk. The questionnaire's single entry serves both times it is shown.
QMap<QString, FormAnswers> ContributoAnswers() {
  QMap<QString, FormAnswers> a;
  a[kQuestionnaire].combo = {{QStringLiteral("TIPO_RICHIEDENTE"), QStringLiteral("Associazione o ente senza scopo di lucro")}};
  FormAnswers& d = a[QStringLiteral("Domanda di contributo")];
  // IMPORTO_RICHIESTO 4000 becomes "euro 4.000,00" in the first document and its 80%, "3.200,00".
  // With NUM_RATE 2, the letter splits it into two instalments of "2.000,00 €" and no "rata n. 3".
  d.text = {{QStringLiteral("COGNOME"), QStringLiteral("Rossi")},
            {QStringLiteral("NOME"), QStringLiteral("Giulia")},
            {QStringLiteral("CODICE_FISCALE"), QStringLiteral("RSSGLI85M41H501S")},
            {QStringLiteral("DATA_NASCITA"), QStringLiteral("01/08/1985")},
            {QStringLiteral("COMUNE_NASCITA"), QStringLiteral("Roma")},
            {QStringLiteral("INDIRIZZO_RESIDENZA"), QStringLiteral("Via Garibaldi 12, Vorane")},
            {QStringLiteral("EMAIL"), QStringLiteral("giulia.rossi@example.org")},
            {QStringLiteral("DENOMINAZIONE_ASSOCIAZIONE"), QStringLiteral("Associazione Musicale Vorane")},
            {QStringLiteral("CF_ASSOCIAZIONE"), QStringLiteral("01234567897")},
            {QStringLiteral("TITOLO_INIZIATIVA"), QStringLiteral("Festa della musica 2027")},
            {QStringLiteral("DESCRIZIONE_INIZIATIVA"), QStringLiteral("Concerti all'aperto nel centro storico.")},
            {QStringLiteral("DATA_INIZIO"), QStringLiteral("21/06/2027")},
            {QStringLiteral("DATA_FINE"), QStringLiteral("23/06/2027")},
            {QStringLiteral("NUM_PARTECIPANTI"), QStringLiteral("800")},
            {QStringLiteral("IMPORTO_RICHIESTO"), QStringLiteral("4000")},
            {QStringLiteral("NUM_RATE"), QStringLiteral("2")},
            {QStringLiteral("IBAN"), QStringLiteral("IT60X0542811101000000123456")},
            {QStringLiteral("DATA_DOMANDA"), QStringLiteral("15/03/2027")}};
  d.combo = {{QStringLiteral("MODALITA_PAGAMENTO"), QStringLiteral("Accredito su conto corrente")}};
  d.popup = {{QStringLiteral("SETTORE"), QStringLiteral("Cultura e spettacolo")}};
  // RECAPITO_PEC and PRIVACY are ticked before any text is typed, following Fill's order.
  d.checks = {QStringLiteral("RECAPITO_PEC"), QStringLiteral("PRIVACY")};
  FormAnswers& r = a[QStringLiteral("Requisiti dell'associazione")];
  r.checks = {QStringLiteral("ISCRIZIONE_REGISTRO")};
  r.text = {{QStringLiteral("ESTREMI_STATUTO"), QStringLiteral("atto notarile rep. 1234")},
            {QStringLiteral("DATA_COSTITUZIONE"), QStringLiteral("10/01/2015")},
            {QStringLiteral("NUMERO_ISCRIZIONE"), QStringLiteral("42/2016")}};
  // Only the first two declarations are ticked. The second document's expected text has two
  // declarations and must not have "di avere richiesto altri contributi".
  r.items = {{QStringLiteral("DICHIARAZIONI"), {0, 1}}};
  FormAnswers& s = a[QStringLiteral("Piano delle spese")];
  // Worked through the template: 2 × 150 = "300,00" and 500 × 0,4 = "200,00", for a total of
  // "500,00". The prices are written with a decimal comma, as typed.
  s.rows = {{QStringLiteral("SPESE"),
             {{{QStringLiteral("DESCRIZIONE"), QStringLiteral("Noleggio impianto audio")},
               {QStringLiteral("CATEGORIA"), QStringLiteral("Noleggi")},
               {QStringLiteral("QUANTITA"), QStringLiteral("2")},
               {QStringLiteral("PREZZO_UNITARIO"), QStringLiteral("150")}},
              {{QStringLiteral("DESCRIZIONE"), QStringLiteral("Stampa locandine")},
               {QStringLiteral("CATEGORIA"), QStringLiteral("Materiali")},
               {QStringLiteral("QUANTITA"), QStringLiteral("500")},
               {QStringLiteral("PREZZO_UNITARIO"), QStringLiteral("0,4")}}}}};
  // A co-financing of 100 gives "Quota a carico del richiedente: euro 100,00" and takes the
  // own-funds branch, so "non partecipa" must be absent.
  s.text = {{QStringLiteral("COFINANZIAMENTO"), QStringLiteral("100")}};
  FormAnswers& v = a[QStringLiteral("Comunicazione di avvio del procedimento")];
  // These are per-document values. The test later expects PROTOCOLLO to be absent from the global
  // registry.
  v.text = {{QStringLiteral("PROTOCOLLO"), QStringLiteral("2027/0815")},
            {QStringLiteral("DATA_PROTOCOLLO"), QStringLiteral("20/03/2027")},
            {QStringLiteral("ORA_PROTOCOLLO"), QStringLiteral("10:30")},
            {QStringLiteral("RESPONSABILE"), QStringLiteral("Anna Verdi")},
            {QStringLiteral("NOTE_ISTRUTTORIA"), QStringLiteral("Verificare il piano delle spese.")}};
  return a;
}

// The RTF files as texts, through one start of LibreOffice, with their
// blanks simplified; empty when they cannot be converted.
QStringList AsTexts(const QStringList& rtfPaths, const QString& outFolder) {
  // One LibreOffice run converts all the files. On failure the list is empty, so callers compare
  // its size with the number of files.
  QStringList texts;
  if (!testsupport::LibreOfficeTexts(rtfPaths, outFolder, texts)) return {};
  // simplified() collapses line breaks and runs of blanks, so a paragraph wrapped over several
  // lines still contains the expected sentence, which is simplified the same way.
  for (QString& text : texts) text = text.simplified();
  return texts;
}

// An empty path means no LibreOffice was found; the text checks are then skipped.
bool HasSoffice() { return !testsupport::SofficePath().isEmpty(); }

// The first visible top-level widget with this objectName, or null when none is showing.
QWidget* Shown(const QString& objectName) {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->objectName() == objectName && w->isVisible()) return w;
  return nullptr;
}

// As WhenShown, for an action that uses the caller's locals: once the
// returned guard is gone, a window shown later is left alone.
std::shared_ptr<bool> WhenShownHere(const QString& objectName, std::function<void(QWidget*)> action, int timeoutMs) {
  // The flag is shared by the watcher's action and by the returned guard.
  auto armed = std::make_shared<bool>(true);
  WhenShown([objectName] { return Shown(objectName) != nullptr; },
            [armed, objectName, action = std::move(action)] {
              // The window is looked up again at the moment the action runs.
              if (*armed) action(Shown(objectName));
            },
            timeoutMs);
  // The returned pointer aliases the flag but owns nothing. Its deleter only clears the flag,
  // while the copy captured in the deleter keeps the bool alive. Once the caller's guard is
  // destroyed, the action skips its body, so references to the caller's locals are no longer
  // touched.
  return std::shared_ptr<bool>(armed.get(), [armed](bool*) { *armed = false; });
}

// What the purchase wizard showed on its way.
struct WizardPages {
  // Joined with "|", e.g. "CONTR01|Richiesta di contributo|10|3|7|Acquista" for 10 credits, cost
  // 3, 7 left.
  QString summary;  // page 1: code, title, credit, cost, credit left, button
  QString outcome;  // page 2: the message and the button
  QString transNo;
  QString bought;
};

// One document of the instance window: previewed, then frozen and opened.
struct Produced {
  QString title;
  QString previewCaption;
  QString previewText;
  // Stays -1 when no preview was captured, so a later check on the mode shows the preview never
  // came.
  int previewEditMode = -1;
  // Set when sending keys to the preview changed its text.
  bool typingChangedPreview = false;
};

// In the instance window: for every document of the grid, in its order,
// "Anteprima documento" (the preview looked at, typed into, closed), then
// "Crea documento definitivo" with Yes to the question and Yes to viewing
// the frozen document.
QList<Produced> ProduceEveryDocument(QWidget* window, MessageBoxRecorder& boxes) {
  // Runs every row of "dgIter" in grid order. The title is read from column 2, and selecting that
  // cell makes it the row the buttons act on.
  QList<Produced> out;
  auto* grid = Child<QTableView>(window, QStringLiteral("dgIter"));
  QAbstractItemModel* model = grid->model();
  for (int r = 0; r < model->rowCount(); ++r) {
    grid->setCurrentIndex(model->index(r, 2));
    Produced p;
    p.title = model->index(r, 2).data().toString();
    {
      // The guard lives only within these braces, so the preview is captured only if the viewer
      // shows before the click returns. A viewer shown later leaves p unfilled.
      auto guard = WhenShownHere(
          QStringLiteral("frmDocViewer"),
          [&p](QWidget* w) {
            auto* viewer = qobject_cast<TfrmDocViewer*>(w);
            if (!viewer) return;
            p.previewCaption = viewer->windowTitle();
            p.previewText = viewer->TC.Text();
            p.previewEditMode = viewer->TC.EditMode();
            // Types "x" and then Delete into the view. If the preview accepted edits, one of the
            // two keys would change its text, which the comparison below catches.
            QKeyEvent press(QEvent::KeyPress, Qt::Key_X, Qt::NoModifier, QStringLiteral("x"));
            QApplication::sendEvent(viewer->View, &press);
            QKeyEvent del(QEvent::KeyPress, Qt::Key_Delete, Qt::NoModifier);
            QApplication::sendEvent(viewer->View, &del);
            p.typingChangedPreview = viewer->TC.Text() != p.previewText;
            viewer->close();
          },
          30000);
      Child<QPushButton>(window, QStringLiteral("lbiPreviewButton"))->click();
    }
    // The two queued answers are used in order by the next two boxes: first the create question,
    // then the view question. They are queued before the click that raises them.
    boxes.answer(MsgButton::Yes);  // create it
    boxes.answer(MsgButton::Yes);  // and view it
    Child<QPushButton>(window, QStringLiteral("lbiGeneraButton"))->click();
    out << p;
  }
  return out;
}

// The program against the demo gateway on a free port, with the desktop's
// opener recorded instead of run.
class DemoRoad {
 public:
  DemoRoad() {
    QString error;
    gateway.Verbose = false;
    EXPECT_TRUE(gateway.Load(kDemoCatalogue, kDemoPackages, gwDir.filePath(QStringLiteral("stato.json")), error))
        << qPrintable(error);
    EXPECT_TRUE(gateway.Listen(0, error)) << qPrintable(error);
    gateway.Start();
    AppSettings.VGW.Server = QStringLiteral("127.0.0.1:%1").arg(gateway.Port());
    AppSettings.VGW.Resource = QStringLiteral("/vorane_gw/gw.php");
    frmMain->SetGateway(std::make_unique<TGatewayClient>());
  }

  // The online login through the dialog, as the user "demo".
  bool LoginOnline(bool remember) {
    // The dialog's answer is armed before show(). The login counts as done only once no silent
    // restart is pending and the workspace is visible; after 30 s it returns false.
    WhenShown(LoginShown, [remember] {
      dlgUserLogin->edUserName->setText(QStringLiteral("demo"));
      dlgUserLogin->edUserPasswd->setText(QStringLiteral("demo"));
      dlgUserLogin->cbRememberMe->setChecked(remember);
      dlgUserLogin->bConnetti->click();
    });
    frmMain->show();
    return WaitFor([] { return !SilentRestart && frmMain->pgWorkSpace->isVisible(); }, 30000);
  }

  // The public body's data that the documents quote.
  void SetEnte(const QList<std::pair<QString, QString>>& values) {
    // UPDATE changes only existing CONF rows, so a parameter not already present is left unset.
    // The commit and LoadParams() make the program read the new values.
    db::FbQuery q(env.dm().Database);
    for (const auto& [param, value] : values) {
      q.setSql(QStringLiteral("UPDATE CONF SET VAL_STR=:V WHERE PARAM=:P"));
      q.setText(QStringLiteral("V"), value);
      q.setText(QStringLiteral("P"), param);
      q.execute();
    }
    env.dm().Transaction.CommitRetaining();
    env.dm().Conf->LoadParams();
  }

  // "Scarica procedimento" in the main window: the procedure whose code is
  // given picked in the wizard's index, "Avanti", "Acquista", "Fine"; then
  // inWindow runs in the instance window that opens on the new instance,
  // which is closed afterwards. The new instance's id.
  int Buy(const QString& code, WizardPages& pages, const std::function<void(QWidget*)>& inWindow = {}) {
    // Both watchers are armed before "btnDownload" is clicked, and their guards go when Buy
    // returns. The references to pages and inWindow captured in them are therefore never used
    // after that.
    auto wizard = WhenShownHere(
        QStringLiteral("dlgWzTrans"),
        [&pages, code](QWidget* w) {
          auto* tv = Child<QTreeWidget>(w, QStringLiteral("tv"));
          QTreeWidgetItem* item = nullptr;
          for (QTreeWidgetItemIterator it(tv); *it; ++it)
            if ((*it)->text(0).startsWith(code + QStringLiteral(" - "))) item = *it;
          auto* next = Child<QPushButton>(w, QStringLiteral("bNext"));
          if (!item) {
            ADD_FAILURE() << "the index has no " << qPrintable(code);
            Child<QPushButton>(w, QStringLiteral("bCanc"))->click();
            return;
          }
          tv->setCurrentItem(item);
          next->click();  // "Avanti": the credit check
          pages.summary = QStringList({Child<QLabel>(w, QStringLiteral("lbProcCodice"))->text(),
                                       Child<QLabel>(w, QStringLiteral("lbProcTitolo"))->text(),
                                       Child<QLineEdit>(w, QStringLiteral("edCreditCurrent"))->text(),
                                       Child<QLineEdit>(w, QStringLiteral("edProcCost"))->text(),
                                       Child<QLineEdit>(w, QStringLiteral("edCreditRemain"))->text(), next->text()})
                              .join(u'|');
          // When credit is short, or the button shows anything else, the wizard is cancelled. Only
          // the summary has been recorded by then, and outcome stays empty.
          if (!next->isEnabled() || next->text() != QLatin1String("Acquista")) {
            Child<QPushButton>(w, QStringLiteral("bCanc"))->click();
            return;
          }
          next->click();  // "Acquista"
          pages.outcome = Child<QLabel>(w, QStringLiteral("lbMessage"))->text() + u'|' + next->text();
          pages.transNo = Child<QLabel>(w, QStringLiteral("lbTransNo"))->text();
          pages.bought = Child<QLabel>(w, QStringLiteral("lbTransProc"))->text();
          next->click();  // "Fine"
        },
        30000);
    auto window = WhenShownHere(
        QStringLiteral("frmGestInstance"),
        [&inWindow](QWidget* w) {
          // inWindow may close or delete the window itself; the QPointer avoids closing a deleted
          // widget.
          QPointer<QWidget> guard(w);
          if (inWindow) inWindow(w);
          if (guard) guard->close();
        },
        120000);
    Child<QPushButton>(frmMain, QStringLiteral("btnDownload"))->click();
    // The new instance is taken to be the one with the highest id. With no instances at all, the
    // result is 0.
    return Scalar(env.dm(), QStringLiteral("SELECT MAX(ISTANZA_ID) FROM ISTANZE"));
  }

  // The frozen document of an iteration.
  QByteArray DocGen(const QString& title, int instance) {
    // Empty when no ITER row matches the instance and title.
    db::FbQuery q(env.dm().Database);
    q.setSql(QStringLiteral("SELECT DOC_GEN FROM ITER WHERE ISTANZA_ID=:I AND TITOLO=:T"));
    q.setInt(QStringLiteral("I"), instance);
    q.setText(QStringLiteral("T"), title);
    q.open();
    const QByteArray b = q.eof() ? QByteArray() : q.value(0).b;
    q.close();
    return b;
  }

  // Members are built in declaration order, so the program environment exists before the gateway
  // and is destroyed after it.
  ProgramEnv env{3, false};
  QTemporaryDir gwDir;
  DemoGateway gateway;
  QStringList opened;  // files handed to the desktop
  // Records each path instead of launching a program. Returning true lets the program go on as if
  // the file had opened.
  DesktopOpen::ScopedOpener opener{[this](const QString& path) {
    opened << path;
    return true;
  }};
};

// An empty array when the file cannot be opened.
QByteArray ReadFile(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

}  // namespace

TEST(MainRoad, OnlineLoginPurchaseWalkFreezeExportImportAndOfflineLogin) {
  DemoRoad road;
  ProgramEnv& env = road.env;
  DemoGateway& gateway = road.gateway;

  // 1. Online login through the dialog; the catalogue comes with it.
  ASSERT_TRUE(road.LoginOnline(true));
  EXPECT_FALSE(AppSettings.User.OffLine);
  EXPECT_EQ(AppSettings.User.Ente, "Comune di Vorane");
  // After the online login the two catalogue procedures are marked synchronised.
  EXPECT_EQ(Scalar(env.dm(), QStringLiteral("SELECT COUNT(*) FROM PROC WHERE SYNC='S'")), 2);
  // These are the body's values that the documents quote, such as the addressee line and the
  // letter's address and PEC line.
  road.SetEnte({{QStringLiteral("E_DENOMINAZIONE"), QStringLiteral("Comune di Vorane")},
                {QStringLiteral("E_CITTA"), QStringLiteral("Vorane")},
                {QStringLiteral("E_INDIRIZZO"), QStringLiteral("Piazza del Municipio 1")},
                {QStringLiteral("E_PEC"), QStringLiteral("protocollo@pec.comune.vorane.example")}});

  // 2. "Scarica procedimento": the index refreshed, "Richiesta di
  // contributo" bought through the wizard (10 credits, cost 3, 7 left);
  // 3. in the instance window that opens on it, the walk with every form
  // answered by the driver; 4. every document previewed, frozen and opened.
  FormDriver driver(ContributoAnswers());
  WizardPages pages;
  QList<Produced> produced;
  QString boxesAfterWalk, stateAfterWalk;
  int completedAfterWalk = 0;
  const int instance = road.Buy(QStringLiteral("CONTR01"), pages, [&](QWidget* window) {
    // The driver answers every form inside nested event loops, so the click returns only after the
    // walk. The state is read before the boxes are cleared for the document step.
    Child<QPushButton>(window, QStringLiteral("lbiCompilaButton"))->click();
    boxesAfterWalk = Boxes(env.boxes());
    completedAfterWalk = Scalar(env.dm(), QStringLiteral("SELECT COUNT(*) FROM ITER WHERE STATUS='C'"));
    db::FbQuery q(env.dm().Database);
    // No WHERE clause is needed, since at this point the only instance is the one just bought.
    q.setSql(QStringLiteral("SELECT STATO FROM ISTANZE"));
    q.open();
    stateAfterWalk = q.asString(QStringLiteral("STATO"));
    q.close();
    env.boxes().clear();
    produced = ProduceEveryDocument(window, env.boxes());
  });
  // 10 credits less a cost of 3 leaves 7.
  EXPECT_EQ(pages.summary, "CONTR01|Richiesta di contributo|10|3|7|Acquista");
  EXPECT_EQ(pages.outcome, "Transazione eseguita con successo.|Fine");
  EXPECT_EQ(pages.transNo.size(), 16);
  EXPECT_EQ(pages.bought, "CONTR01 - Richiesta di contributo");
  EXPECT_EQ(Scalar(env.dm(), QStringLiteral("SELECT COUNT(*) FROM INDICE")), 4);
  EXPECT_EQ(gateway.CreditLeft(QStringLiteral("demo")), 7);
  EXPECT_EQ(Scalar(env.dm(), QStringLiteral("SELECT COUNT(*) FROM NODI WHERE W_TRANSACTION_NUM='%1'").arg(pages.transNo)), 4);
  EXPECT_EQ(
      Scalar(env.dm(), QStringLiteral("SELECT COUNT(*) FROM PROC_VER_ALLEGATI WHERE TRANSACTION_NUM='%1'").arg(pages.transNo)),
      2);
  ASSERT_GT(instance, 0);

  // The questionnaire appears twice, before the first and the second document; the same answers
  // serve both.
  EXPECT_EQ(driver.shown.join(u'|').toStdString(),
            QStringList({kQuestionnaire, QStringLiteral("Domanda di contributo"), kQuestionnaire,
                         QStringLiteral("Requisiti dell'associazione"), QStringLiteral("Piano delle spese"),
                         QStringLiteral("Comunicazione di avvio del procedimento")})
                .join(u'|')
                .toStdString());
  EXPECT_EQ(completedAfterWalk, 4);
  EXPECT_EQ(stateAfterWalk, "C");
  EXPECT_EQ(boxesAfterWalk, "Informazioni: Compilazione del procedimento completata.");

  // The values of the walk are the instance's: the last document's too.
  TVoPlayer& player = *env.dm().VoPlayer;
  // Reinitialising the player reloads the current instance, which must be the one just bought.
  ASSERT_TRUE(player.InstanceInitialize(true));
  ASSERT_EQ(player.InstanceID(), instance);
  {
    const TVarRegistry& reg = *player.GlobalRegistry();
    EXPECT_EQ(reg.GetVar(QStringLiteral("TITOLO_INIZIATIVA")).toString(), "Festa della musica 2027");
    EXPECT_EQ(reg.GetVar(QStringLiteral("RESPONSABILE")).toString(), "Anna Verdi");
    EXPECT_TRUE(reg.GetVar(QStringLiteral("PROTOCOLLO")).isNull()) << "a per-document value";
  }

  // Every document previewed read-only, then frozen and opened, in walk
  // order; the instance is frozen with the last one.
  const QStringList titles = {QStringLiteral("Domanda di contributo"), QStringLiteral("Requisiti dell'associazione"),
                              QStringLiteral("Piano delle spese"), QStringLiteral("Comunicazione di avvio del procedimento")};
  ASSERT_EQ(produced.size(), titles.size());
  QStringList asked;
  for (const QString& t : titles)
    asked << QStringLiteral("Attenzione: Creare il documento \"%1\"?").arg(t)
          << QStringLiteral("Informazioni: Visualizzare il documento \"%1\"?").arg(t);
  // Two boxes for each of the four documents, eight in all, in walk order.
  EXPECT_EQ(Boxes(env.boxes()), asked.join(QStringLiteral(" | ")));
  EXPECT_EQ(Scalar(env.dm(), QStringLiteral("SELECT COUNT(*) FROM ITER WHERE ISTANZA_ID=%1 AND STATUS='F'").arg(instance)), 4);
  EXPECT_EQ(Scalar(env.dm(), QStringLiteral("SELECT COUNT(*) FROM ISTANZE WHERE ISTANZA_ID=%1 AND STATO='F'").arg(instance)), 1);
  ASSERT_EQ(road.opened.size(), titles.size());
  QList<QByteArray> documents;
  for (int i = 0; i < titles.size(); ++i) {
    SCOPED_TRACE(titles[i].toStdString());
    EXPECT_EQ(produced[i].title, titles[i]);
    EXPECT_EQ(produced[i].previewCaption, QStringLiteral("Anteprima di: ") + titles[i]);
    EXPECT_EQ(produced[i].previewEditMode, 2);
    EXPECT_FALSE(produced[i].typingChangedPreview);
    // The frozen document, written to the work folder under its title and
    // handed to the desktop's RTF program.
    EXPECT_EQ(road.opened[i], QDir(AppSettings.Dir.TempDir).filePath(titles[i] + QStringLiteral(".rtf")));
    EXPECT_TRUE(QFile::exists(road.opened[i]));
    documents << road.DocGen(titles[i], instance);
    EXPECT_TRUE(documents.last().startsWith("{\\rtf1"));
    EXPECT_EQ(ReadFile(road.opened[i]), documents.last());
  }

  // 5. The frozen documents as a word processor reads them: the values as
  // entered, in the templates' formats; the template commands worked out
  // (IF/ELSIF/ELSE, the loop over the instalments, functions and formats).
  const QList<QStringList> expected = {
      {QStringLiteral("Spett.le Comune di Vorane"),
       QStringLiteral("Il/La sottoscritto/a Giulia Rossi, codice fiscale RSSGLI85M41H501S, nato/a a Roma il 01/08/1985, "
                      "residente in Via Garibaldi 12, Vorane, e-mail giulia.rossi@example.org,"),
       QStringLiteral("in qualità di legale rappresentante dell'associazione Associazione Musicale Vorane, codice fiscale o "
                      "partita IVA 01234567897,"),
       QStringLiteral("la concessione di un contributo di euro 4.000,00 per l'iniziativa «Festa della musica 2027» (settore: "
                      "Cultura e spettacolo), che si svolgerà dal 21/06/2027 al 23/06/2027 con circa 800 partecipanti."),
       QStringLiteral("Descrizione dell'iniziativa: Concerti all'aperto nel centro storico."),
       QStringLiteral("Il contributo massimo concedibile, pari all'80% dell'importo richiesto, è di euro 3.200,00; "
                      "l'erogazione è richiesta in 2 rate."),
       QStringLiteral("Modalità di pagamento: Accredito su conto corrente. IBAN: IT60X0542811101000000123456."),
       QStringLiteral("Vorane, 15/03/2027")},
      {QStringLiteral("Il/La sottoscritto/a Giulia Rossi, legale rappresentante dell'associazione Associazione Musicale "
                      "Vorane, costituita con atto notarile rep. 1234 in data 10/01/2015,"),
       QStringLiteral("iscritta al registro comunale delle associazioni con il numero 42/2016."),
       QStringLiteral("di non avere riportato condanne penali che impediscano di contrattare con la pubblica amministrazione"),
       QStringLiteral("che l'associazione è in regola con il pagamento dei tributi comunali")},
      {QStringLiteral("Iniziativa: Festa della musica 2027"), QStringLiteral("Noleggio impianto audio"),
       QStringLiteral("Noleggi"), QStringLiteral("150,00"), QStringLiteral("300,00"), QStringLiteral("Stampa locandine"),
       QStringLiteral("Materiali"), QStringLiteral("0,40"), QStringLiteral("200,00"),
       QStringLiteral("Totale delle spese previste: euro 500,00."),
       QStringLiteral("Quota a carico del richiedente: euro 100,00."),
       QStringLiteral("Il richiedente partecipa alla spesa con fondi propri.")},
      {QStringLiteral("Piazza del Municipio 1 - PEC protocollo@pec.comune.vorane.example"),
       QStringLiteral("Prot. n. 2027/0815 del 20/03/2027 ore 10:30"), QStringLiteral("Gentile GIULIA ROSSI"),
       QStringLiteral("Si comunica che è stato avviato il procedimento relativo alla Sua domanda per l'iniziativa che avrà "
                      "inizio il 21 giugno 2027, per un importo richiesto di 4.000,00 €."),
       QStringLiteral("La domanda sarà esaminata con procedura semplificata entro 30 giorni."),
       QStringLiteral("- rata n. 1 di 2.000,00 €"), QStringLiteral("- rata n. 2 di 2.000,00 €"),
       QStringLiteral("Responsabile del procedimento: Anna Verdi."),
       QStringLiteral("Note: Verificare il piano delle spese.")}};
  // Per document, the text that must not appear: template markup, the branches not taken, a third
  // instalment and the Unicode replacement character, which would mark text that failed to decode.
  const QList<QStringList> absent = {{QStringLiteral("<"), QStringLiteral("\\")},
                                     {QStringLiteral("di avere richiesto altri contributi"), QStringLiteral("Altri contributi")},
                                     {QStringLiteral("non partecipa")},
                                     {QStringLiteral("procedura ordinaria"), QStringLiteral("commissione"),
                                      QStringLiteral("rata n. 3"), QStringLiteral("\\"), QString(QChar(0xFFFD))}};
  // The preview shows the merged text: the values, no template command.
  for (int i = 0; i < produced.size(); ++i) {
    const QString shown = produced[i].previewText.simplified();
    for (const QString& line : expected[i])
      EXPECT_TRUE(shown.contains(line.simplified())) << "preview " << i + 1 << " lacks: " << qPrintable(line) << "\n"
                                                     << qPrintable(shown);
    for (const QString& bit : absent[i])
      EXPECT_FALSE(shown.contains(bit)) << "preview " << i + 1 << " has: " << qPrintable(bit);
  }
  // The currency format's euro sign is the Windows-1252 byte of the text the
  // engine writes; the letter's logo is a picture embedded in its template.
  EXPECT_TRUE(documents[3].contains("4.000,00 \x80.")) << documents[3].constData();
  EXPECT_EQ(documents[3].count("2.000,00 \x80"), 2);
  EXPECT_TRUE(documents[3].contains("{\\pict"));
  QTemporaryDir out;
  // Without LibreOffice, texts stays empty and the loop below checks nothing.
  const QStringList texts = HasSoffice() ? AsTexts(road.opened, out.path()) : QStringList();
  if (HasSoffice()) {
    ASSERT_EQ(texts.size(), road.opened.size()) << "the documents could not be converted";
  }
  for (int i = 0; i < texts.size(); ++i) {
    const QString& text = texts[i];
    ASSERT_FALSE(text.isEmpty()) << "document " << i + 1 << " is empty";
    for (const QString& line : expected[i])
      EXPECT_TRUE(text.contains(line.simplified())) << "document " << i + 1 << " lacks: " << qPrintable(line) << "\n"
                                                    << qPrintable(text);
    for (const QString& bit : absent[i])
      EXPECT_FALSE(text.contains(bit)) << "document " << i + 1 << " has: " << qPrintable(bit);
  }

  // 6. The instance's data exported, and imported into a second purchase
  // of the same procedure through the wizard (7 - 3 = 4 credits left).
  struct Dialogs : FileDialogService {
    QString file;
    QString getSaveFileName(const QString&, const QString&, const QString&) override { return file; }
    QString getOpenFileName(const QString&, const QString&, const QString&) override { return file; }
  } dialogs;
  dialogs.file = out.filePath(QStringLiteral("dati.xml"));
  FileDialogService::setInstance(&dialogs);
  env.boxes().clear();
  // The player is reinitialised so the export works on the current instance, still the first
  // purchase.
  ASSERT_TRUE(player.InstanceInitialize(true));
  EXPECT_TRUE(EsportaDatiProcedimento(env.dm(), player, true));
  EXPECT_TRUE(QFile::exists(dialogs.file));
  WizardPages again;
  const int second = road.Buy(QStringLiteral("CONTR01"), again);
  // The credit left by the first purchase, 7, less 3 leaves 4.
  EXPECT_EQ(again.summary, "CONTR01|Richiesta di contributo|7|3|4|Acquista");
  EXPECT_EQ(again.outcome, "Transazione eseguita con successo.|Fine");
  EXPECT_NE(again.transNo, pages.transNo);
  EXPECT_EQ(gateway.CreditLeft(QStringLiteral("demo")), 4);
  ASSERT_GT(second, instance);
  // Imports into the instance the player is on after the second purchase; the id checked below
  // confirms it is the second.
  EXPECT_TRUE(ImportaDatiProcedimento(env.dm(), player, true, true)) << qPrintable(Boxes(env.boxes()));
  FileDialogService::setInstance(nullptr);
  ASSERT_TRUE(player.InstanceInitialize(true));
  ASSERT_EQ(player.InstanceID(), second);
  {
    const TVarRegistry& reg = *player.GlobalRegistry();
    EXPECT_EQ(reg.GetVar(QStringLiteral("TITOLO_INIZIATIVA")).toString(), "Festa della musica 2027");
    EXPECT_EQ(reg.GetVar(QStringLiteral("CODICE_FISCALE")).toString(), "RSSGLI85M41H501S");
    EXPECT_EQ(reg.GetVar(QStringLiteral("RESPONSABILE")).toString(), "Anna Verdi");
  }

  // 7. Logout, then an offline login with the remembered credentials (the
  // gateway is gone by then).
  gateway.Stop();
  env.boxes().clear();
  // The watcher is armed before the disconnect, since the login dialog appears as part of logging
  // out.
  WhenShown(LoginShown, [] {
    dlgUserLogin->cbOfflineMode->setChecked(true);
    dlgUserLogin->edUserName->setText(QStringLiteral("demo"));
    dlgUserLogin->edUserPasswd->setText(QStringLiteral("demo"));
    dlgUserLogin->bConnetti->click();
  });
  frmMain->findChild<QAction*>(QStringLiteral("acDisconnect"))->trigger();
  ASSERT_TRUE(WaitFor([] { return AppSettings.User.Logged && !SilentRestart && frmMain->pgWorkSpace->isVisible(); }, 30000));
  EXPECT_TRUE(AppSettings.User.OffLine);
  // Both instances survive the logout.
  EXPECT_EQ(Scalar(env.dm(), QStringLiteral("SELECT COUNT(*) FROM ISTANZE")), 2);
}

// The second demo procedure, "Autorizzazione occupazione suolo pubblico",
// bought and walked the same way: the questionnaire before the first
// document, nested IF blocks (times only for a temporary dehors), a time
// field, a pick list, a calculated fee in the permit.
TEST(MainRoad, OccupazioneSuoloPubblicoFromPurchaseToFrozenPermit) {
  DemoRoad road;
  ProgramEnv& env = road.env;
  // Credentials are not remembered in this test.
  ASSERT_TRUE(road.LoginOnline(false));
  road.SetEnte({{QStringLiteral("E_DENOMINAZIONE"), QStringLiteral("Comune di Vorane")}});

  QMap<QString, FormAnswers> answers;
  answers[kQuestionnaire].combo = {{QStringLiteral("DURATA_OCCUPAZIONE"), QStringLiteral("Temporanea (fino a 365 giorni)")}};
  FormAnswers& d = answers[QStringLiteral("Domanda di occupazione di suolo pubblico")];
  d.text = {{QStringLiteral("RAGIONE_SOCIALE"), QStringLiteral("Bar Centrale di Luca Neri")},
            {QStringLiteral("CF_PIVA"), QStringLiteral("01234567897")},
            {QStringLiteral("RECAPITO_TELEFONICO"), QStringLiteral("0761 123456")},
            {QStringLiteral("INDIRIZZO_OCCUPAZIONE"), QStringLiteral("Piazza Garibaldi 3")},
            {QStringLiteral("MQ"), QStringLiteral("24")},
            {QStringLiteral("DATA_INIZIO_OCC"), QStringLiteral("01/05/2027")},
            {QStringLiteral("DATA_FINE_OCC"), QStringLiteral("30/09/2027")},
            {QStringLiteral("GIORNI"), QStringLiteral("153")},
            {QStringLiteral("ORA_INIZIO"), QStringLiteral("08:00")},
            {QStringLiteral("ORA_FINE"), QStringLiteral("23:00")},
            {QStringLiteral("MOTIVAZIONE"), QStringLiteral("Tavolini all'aperto per la stagione estiva.")}};
  d.combo = {{QStringLiteral("TIPO_OCCUPAZIONE"), QStringLiteral("Dehors di pubblico esercizio")}};
  d.popup = {{QStringLiteral("ZONA"), QStringLiteral("Zona A - Centro storico")}};
  d.items = {{QStringLiteral("IMPEGNI"), {0, 1, 2}}};
  FormAnswers& a = answers[QStringLiteral("Autorizzazione all'occupazione temporanea")];
  a.text = {{QStringLiteral("NUMERO_ATTO"), QStringLiteral("SP/2027/112")},
            {QStringLiteral("DATA_RILASCIO"), QStringLiteral("20/04/2027")},
            {QStringLiteral("TARIFFA"), QStringLiteral("2")},
            {QStringLiteral("FUNZIONARIO"), QStringLiteral("Marco Gialli")}};
  FormDriver driver(answers);
  WizardPages pages;
  QList<Produced> produced;
  QString boxesAfterWalk;
  const int instance = road.Buy(QStringLiteral("OSP01"), pages, [&](QWidget* window) {
    Child<QPushButton>(window, QStringLiteral("lbiCompilaButton"))->click();
    boxesAfterWalk = Boxes(env.boxes());
    env.boxes().clear();
    produced = ProduceEveryDocument(window, env.boxes());
  });
  // This procedure costs 4, so 10 − 4 leaves 6.
  EXPECT_EQ(pages.summary, "OSP01|Autorizzazione occupazione suolo pubblico|10|4|6|Acquista");
  EXPECT_EQ(pages.outcome, "Transazione eseguita con successo.|Fine");
  EXPECT_EQ(pages.bought, "OSP01 - Autorizzazione occupazione suolo pubblico");
  EXPECT_EQ(road.gateway.CreditLeft(QStringLiteral("demo")), 6);
  ASSERT_GT(instance, 0);
  // The duration is asked once: the application confirms it, so at the
  // next choice its value belongs to that document and is not asked again.
  EXPECT_EQ(driver.shown.join(u'|').toStdString(), QStringList({kQuestionnaire, QStringLiteral("Domanda di occupazione di suolo pubblico"),
                                                  QStringLiteral("Autorizzazione all'occupazione temporanea")})
                                         .join(u'|')
                                         .toStdString());
  EXPECT_EQ(boxesAfterWalk, "Informazioni: Compilazione del procedimento completata.");

  const QStringList titles = {QStringLiteral("Domanda di occupazione di suolo pubblico"),
                              QStringLiteral("Autorizzazione all'occupazione temporanea")};
  ASSERT_EQ(produced.size(), titles.size());
  QStringList asked;
  for (const QString& t : titles)
    asked << QStringLiteral("Attenzione: Creare il documento \"%1\"?").arg(t)
          << QStringLiteral("Informazioni: Visualizzare il documento \"%1\"?").arg(t);
  EXPECT_EQ(Boxes(env.boxes()), asked.join(QStringLiteral(" | ")));
  EXPECT_EQ(Scalar(env.dm(), QStringLiteral("SELECT COUNT(*) FROM ISTANZE WHERE ISTANZA_ID=%1 AND STATO='F'").arg(instance)), 1);
  ASSERT_EQ(road.opened.size(), titles.size());
  for (int i = 0; i < titles.size(); ++i) {
    SCOPED_TRACE(titles[i].toStdString());
    EXPECT_EQ(produced[i].previewCaption, QStringLiteral("Anteprima di: ") + titles[i]);
    EXPECT_EQ(produced[i].previewEditMode, 2);
    EXPECT_EQ(road.opened[i], QDir(AppSettings.Dir.TempDir).filePath(titles[i] + QStringLiteral(".rtf")));
    EXPECT_TRUE(QFile::exists(road.opened[i]));
    EXPECT_EQ(ReadFile(road.opened[i]), road.DocGen(titles[i], instance));
  }

  const QList<QStringList> expected = {
      {QStringLiteral("Il richiedente Bar Centrale di Luca Neri, codice fiscale o partita IVA 01234567897, telefono 0761 123456,"),
       QStringLiteral("l'autorizzazione ad occupare 24 mq di suolo pubblico in Piazza Garibaldi 3 (Zona A - Centro storico) per "
                      "Dehors di pubblico esercizio."),
       QStringLiteral("Durata: Temporanea (fino a 365 giorni), a partire dal 01/05/2027 fino al 30/09/2027 (153 giorni)."),
       QStringLiteral("Orario di occupazione: dalle 08:00 alle 23:00."),
       QStringLiteral("a ripristinare lo stato dei luoghi al termine dell'occupazione")},
      {QStringLiteral("AUTORIZZAZIONE ALL'OCCUPAZIONE TEMPORANEA"),
       QStringLiteral("di suolo pubblico n. SP/2027/112 del 20/04/2027"),
       QStringLiteral("Vista la domanda presentata da BAR CENTRALE DI LUCA NERI, si autorizza l'occupazione di 24 mq in Piazza "
                      "Garibaldi 3 (Zona A - Centro storico) a decorrere dal 01/05/2027 per 153 giorni."),
       QStringLiteral("Tariffa applicata: euro 2,00 al mq al giorno. Canone dovuto: euro 7.344,00."),
       QStringLiteral("L'area occupata deve essere delimitata e segnalata."),
       QStringLiteral("Il funzionario responsabile: Marco Gialli")}};
  for (int i = 0; i < produced.size(); ++i) {
    const QString shown = produced[i].previewText.simplified();
    for (const QString& line : expected[i])
      EXPECT_TRUE(shown.contains(line.simplified())) << "preview " << i + 1 << " lacks: " << qPrintable(line) << "\n"
                                                     << qPrintable(shown);
  }
  // Without LibreOffice the converted-text checks are skipped and the test ends here.
  if (!HasSoffice()) return;
  QTemporaryDir out;
  const QStringList texts = AsTexts(road.opened, out.path());
  ASSERT_EQ(texts.size(), road.opened.size()) << "the documents could not be converted";
  for (int i = 0; i < texts.size(); ++i) {
    const QString& text = texts[i];
    ASSERT_FALSE(text.isEmpty());
    for (const QString& line : expected[i])
      EXPECT_TRUE(text.contains(line.simplified())) << "document " << i + 1 << " lacks: " << qPrintable(line) << "\n"
                                                    << qPrintable(text);
    // The permit must not contain text in capitals that belongs to another branch of the template.
    EXPECT_FALSE(text.contains(QStringLiteral("CONCESSIONE"))) << qPrintable(text);
  }
}
