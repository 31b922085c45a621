// The main road on a fresh machine, in-process with the program's windows
// and a real embedded database, against the demo gateway and its demo
// packages: the online login through the login dialog, the catalogue
// refresh, the purchase of "Richiesta di contributo", the walk of its
// documents through the guided forms (driven by objectName, with scripted
// answers for every field type, the questionnaire of the trigger fields,
// IF blocks, a skipped node taken for associations), every document frozen
// and read back as text by LibreOffice when it is installed, and the logout
// followed by an offline login with the remembered credentials.
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProcess>
#include <QStandardPaths>
#include <QTableView>
#include <QTemporaryDir>
#include <QTreeWidget>

#include "AppTestSupport.h"
#include "DemoGateway.h"
#include "documents/ui/VoCheckList.h"
#include "documents/ui/uTableField.h"
#include "gateway/GatewayClient.h"
#include "platform/db/FbQuery.h"
#include "player/uPlayer.h"
#include "player/ui/uGestInstance.h"
#include "player/uInstanceData.h"
#include "documents/uVarRegistry.h"
#include "platform/FileDialogs.h"

using apptest::LoginShown;
using apptest::ProgramEnv;
using apptest::WaitFor;
using apptest::WhenShown;

namespace {

const QString kCatalogue = QStringLiteral(QORP_TEST_DATA "/../../demo/catalogue.json");
const QString kPackages = QStringLiteral(QORP_BINARY_DIR "/demo/packages");
const QString kQuestionnaire =
    QStringLiteral("Per proseguire con la procedure guidata, è necessario compilare i seguenti campi:");

// What the user enters in one guided form, by field name.
struct FormAnswers {
  QMap<QString, QString> text;      // line edits, text areas, numbers, dates, times
  QMap<QString, QString> combo;     // combo boxes: the description chosen
  QMap<QString, QString> popup;     // pick lists: the description chosen in the dialog
  QStringList checks;               // check boxes to tick
  QMap<QString, QList<int>> items;  // check lists: the items to tick (from 0)
  // Table rows: per row, the cells by column name.
  QMap<QString, QList<QMap<QString, QString>>> rows;
};

QString Boxes(const MessageBoxRecorder& r) {
  QStringList t;
  for (const auto& b : r.boxes()) t << b.caption + QStringLiteral(": ") + b.text;
  return t.join(QStringLiteral(" | "));
}

int Scalar(Tdm& dm, const QString& sql) {
  db::FbQuery q(dm.Database);
  q.setSql(sql);
  q.open();
  const int v = q.eof() || q.value(0).isNull() ? 0 : static_cast<int>(q.value(0).i);
  q.close();
  return v;
}

template <class T>
T* Child(QWidget* w, const QString& name) {
  return w->findChild<T*>(name);
}

void Choose(QWidget* form, const QString& name, const QString& description) {
  auto* c = Child<QComboBox>(form, name);
  ASSERT_NE(c, nullptr) << qPrintable(name);
  const int i = c->findText(description);
  ASSERT_GE(i, 0) << qPrintable(description);
  c->setCurrentIndex(i);
}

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
      grid->setCurrentIndex(model->index(r, col));
      ASSERT_TRUE(model->setData(model->index(r, col), it.value(), Qt::EditRole)) << qPrintable(it.key());
    }
  }
  // Moving to the first row posts the last one and works out every row.
  grid->setCurrentIndex(model->index(0, 0));
}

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
    ASSERT_TRUE(w->isEnabled()) << qPrintable(it.key());
    w->setFocus();
    if (auto* e = qobject_cast<QLineEdit*>(w)) {
      // As typed: editors that keep a value apart from their text read it
      // from the edit.
      e->setText(it.value());
      emit e->textEdited(it.value());
      emit e->editingFinished();
    } else if (auto* p = qobject_cast<QPlainTextEdit*>(w)) {
      p->setPlainText(it.value());
    }
    QApplication::processEvents();
  }
  for (auto it = a.popup.begin(); it != a.popup.end(); ++it) PickFromList(form, it.key(), it.value());
  for (auto it = a.rows.begin(); it != a.rows.end(); ++it) FillTable(form, it.key(), it.value());
}

// Answers every guided form shown from now on by its title, pressing
// "Continua" page after page; records the titles in the order shown.
class FormDriver {
 public:
  explicit FormDriver(QMap<QString, FormAnswers> answers) : m_answers(std::move(answers)) {
    QObject::connect(&m_timer, &QTimer::timeout, [this] { tick(); });
    m_timer.start(20);
  }
  QStringList shown;

 private:
  void tick() {
    if (m_busy) return;
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (w->objectName() != QLatin1String("dlgFormDoc") || !w->isVisible() || m_done.contains(w)) continue;
      m_busy = true;
      m_done.append(w);
      const QString title = Child<QLabel>(w, QStringLiteral("lbTitle"))->text();
      shown << title;
      if (!m_answers.contains(title)) {
        ADD_FAILURE() << "unexpected form " << qPrintable(title);
      } else {
        Fill(w, m_answers.value(title));
      }
      QPointer<QWidget> form(w);
      auto* next = Child<QPushButton>(w, QStringLiteral("bNext"));
      for (int i = 0; i < 12 && form && form->isVisible(); ++i) {
        next->click();
        QApplication::processEvents();
      }
      if (form && form->isVisible()) {
        QStringList report;
        if (auto* tree = Child<QTreeWidget>(w, QStringLiteral("tvReport")))
          for (QTreeWidgetItemIterator it(tree); *it; ++it) report << (*it)->text(0);
        ADD_FAILURE() << "the form " << qPrintable(title) << " did not close: " << qPrintable(report.join(u'|'));
        Child<QPushButton>(w, QStringLiteral("bClose"))->click();
      }
      m_busy = false;
      return;
    }
  }
  QMap<QString, FormAnswers> m_answers;
  QList<QPointer<QWidget>> m_done;
  QTimer m_timer;
  bool m_busy = false;
};

QMap<QString, FormAnswers> ContributoAnswers() {
  QMap<QString, FormAnswers> a;
  a[kQuestionnaire].combo = {{QStringLiteral("TIPO_RICHIEDENTE"), QStringLiteral("Associazione o ente senza scopo di lucro")}};
  FormAnswers& d = a[QStringLiteral("Domanda di contributo")];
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
  d.checks = {QStringLiteral("RECAPITO_PEC"), QStringLiteral("PRIVACY")};
  FormAnswers& r = a[QStringLiteral("Requisiti dell'associazione")];
  r.checks = {QStringLiteral("ISCRIZIONE_REGISTRO")};
  r.text = {{QStringLiteral("ESTREMI_STATUTO"), QStringLiteral("atto notarile rep. 1234")},
            {QStringLiteral("DATA_COSTITUZIONE"), QStringLiteral("10/01/2015")},
            {QStringLiteral("NUMERO_ISCRIZIONE"), QStringLiteral("42/2016")}};
  r.items = {{QStringLiteral("DICHIARAZIONI"), {0, 1}}};
  FormAnswers& s = a[QStringLiteral("Piano delle spese")];
  s.rows = {{QStringLiteral("SPESE"),
             {{{QStringLiteral("DESCRIZIONE"), QStringLiteral("Noleggio impianto audio")},
               {QStringLiteral("CATEGORIA"), QStringLiteral("Noleggi")},
               {QStringLiteral("QUANTITA"), QStringLiteral("2")},
               {QStringLiteral("PREZZO_UNITARIO"), QStringLiteral("150")}},
              {{QStringLiteral("DESCRIZIONE"), QStringLiteral("Stampa locandine")},
               {QStringLiteral("CATEGORIA"), QStringLiteral("Materiali")},
               {QStringLiteral("QUANTITA"), QStringLiteral("500")},
               {QStringLiteral("PREZZO_UNITARIO"), QStringLiteral("0,4")}}}}};
  s.text = {{QStringLiteral("COFINANZIAMENTO"), QStringLiteral("100")}};
  FormAnswers& v = a[QStringLiteral("Comunicazione di avvio del procedimento")];
  v.text = {{QStringLiteral("PROTOCOLLO"), QStringLiteral("2027/0815")},
            {QStringLiteral("DATA_PROTOCOLLO"), QStringLiteral("20/03/2027")},
            {QStringLiteral("ORA_PROTOCOLLO"), QStringLiteral("10:30")},
            {QStringLiteral("RESPONSABILE"), QStringLiteral("Anna Verdi")},
            {QStringLiteral("NOTE_ISTRUTTORIA"), QStringLiteral("Verificare il piano delle spese.")}};
  return a;
}

// The RTF as text, through LibreOffice; empty when it cannot be converted.
QString AsText(const QByteArray& rtf, const QString& folder, const QString& name) {
  const QString rtfPath = QDir(folder).filePath(name + QStringLiteral(".rtf"));
  QFile f(rtfPath);
  if (!f.open(QIODevice::WriteOnly) || f.write(rtf) != rtf.size()) return QString();
  f.close();
  QProcess p;
  p.setProgram(QStandardPaths::findExecutable(QStringLiteral("soffice")));
  p.setArguments({QStringLiteral("-env:UserInstallation=file://") + folder + QStringLiteral("/lo-profile"), QStringLiteral("--headless"),
                  QStringLiteral("--convert-to"), QStringLiteral("txt:Text (encoded):UTF8"), QStringLiteral("--outdir"), folder, rtfPath});
  p.start();
  if (!p.waitForFinished(120000)) return QString();
  QFile t(QDir(folder).filePath(name + QStringLiteral(".txt")));
  if (!t.open(QIODevice::ReadOnly)) return QString();
  QString text = QString::fromUtf8(t.readAll());
  if (text.startsWith(QChar(0xFEFF))) text.remove(0, 1);
  return text.simplified();
}

}  // namespace

TEST(MainRoad, OnlineLoginPurchaseWalkFreezeExportImportAndOfflineLogin) {
  ProgramEnv env(3, false);
  QTemporaryDir gwDir;
  DemoGateway gateway;
  gateway.Verbose = false;
  QString error;
  ASSERT_TRUE(gateway.Load(kCatalogue, kPackages, gwDir.filePath(QStringLiteral("stato.json")), error)) << qPrintable(error);
  ASSERT_TRUE(gateway.Listen(0, error)) << qPrintable(error);
  gateway.Start();
  AppSettings.VGW.Server = QStringLiteral("127.0.0.1:%1").arg(gateway.Port());
  AppSettings.VGW.Resource = QStringLiteral("/vorane_gw/gw.php");
  frmMain->SetGateway(std::make_unique<TGatewayClient>());

  // 1. Online login through the dialog; the catalogue comes with it.
  WhenShown(LoginShown, [] {
    dlgUserLogin->edUserName->setText(QStringLiteral("demo"));
    dlgUserLogin->edUserPasswd->setText(QStringLiteral("demo"));
    dlgUserLogin->cbRememberMe->setChecked(true);
    dlgUserLogin->bConnetti->click();
  });
  frmMain->show();
  ASSERT_TRUE(WaitFor([] { return !SilentRestart && frmMain->pgWorkSpace->isVisible(); }, 30000));
  EXPECT_FALSE(AppSettings.User.OffLine);
  EXPECT_EQ(AppSettings.User.Ente, "Comune di Vorane");
  EXPECT_EQ(Scalar(env.dm(), QStringLiteral("SELECT COUNT(*) FROM PROC WHERE SYNC='S'")), 2);

  // The public body's data that the documents quote.
  {
    db::FbQuery q(env.dm().Database);
    for (const auto& [param, value] : {std::pair{"E_DENOMINAZIONE", "Comune di Vorane"}, std::pair{"E_CITTA", "Vorane"},
                                       std::pair{"E_INDIRIZZO", "Piazza del Municipio 1"},
                                       std::pair{"E_PEC", "protocollo@pec.comune.vorane.example"}}) {
      q.setSql(QStringLiteral("UPDATE CONF SET VAL_STR=:V WHERE PARAM=:P"));
      q.setText(QStringLiteral("V"), QString::fromLatin1(value));
      q.setText(QStringLiteral("P"), QString::fromLatin1(param));
      q.execute();
    }
    env.dm().Transaction.CommitRetaining();
    env.dm().Conf->LoadParams();
  }

  // 2. The index refresh and the purchase of "Richiesta di contributo".
  ASSERT_TRUE(frmMain->VGW()->VGW_GetIndListExt());
  EXPECT_EQ(Scalar(env.dm(), QStringLiteral("SELECT COUNT(*) FROM INDICE")), 4);
  QString transNo;
  ASSERT_EQ(frmMain->StartTrans(101, transNo, 0), TPurchaseResult::Done) << qPrintable(Boxes(env.boxes()));
  EXPECT_EQ(transNo.size(), 16);
  env.dm().IBqrLookupProcVer.close();
  env.dm().IBqrLookupProcVer.open();
  EXPECT_EQ(gateway.CreditLeft(QStringLiteral("demo")), 7);
  EXPECT_EQ(Scalar(env.dm(), QStringLiteral("SELECT COUNT(*) FROM NODI WHERE W_TRANSACTION_NUM='%1'").arg(transNo)), 4);
  EXPECT_EQ(Scalar(env.dm(), QStringLiteral("SELECT COUNT(*) FROM PROC_VER_ALLEGATI WHERE TRANSACTION_NUM='%1'").arg(transNo)), 2);
  const int instance = Scalar(env.dm(), QStringLiteral("SELECT MAX(ISTANZA_ID) FROM ISTANZE"));
  ASSERT_GT(instance, 0);

  // 3. The walk from the instance window, every form answered by the driver.
  FormDriver driver(ContributoAnswers());
  WhenShown(
      [] {
        for (QWidget* w : QApplication::topLevelWidgets())
          if (w->objectName() == QLatin1String("frmGestInstance") && w->isVisible()) return true;
        return false;
      },
      [] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
          if (w->objectName() != QLatin1String("frmGestInstance") || !w->isVisible()) continue;
          QPointer<QWidget> window(w);
          Child<QPushButton>(w, QStringLiteral("lbiCompilaButton"))->click();
          if (window) window->close();
        }
      },
      30000);
  frmMain->InstanceEdit();
  EXPECT_EQ(driver.shown.join(u'|').toStdString(), QStringList({kQuestionnaire, QStringLiteral("Domanda di contributo"), kQuestionnaire,
                                       QStringLiteral("Requisiti dell'associazione"), QStringLiteral("Piano delle spese"),
                                       QStringLiteral("Comunicazione di avvio del procedimento")}).join(u'|').toStdString());
  EXPECT_EQ(Scalar(env.dm(), QStringLiteral("SELECT COUNT(*) FROM ITER WHERE ISTANZA_ID=%1 AND STATUS='C'").arg(instance)), 4);
  {
    db::FbQuery q(env.dm().Database);
    q.setSql(QStringLiteral("SELECT STATO FROM ISTANZE WHERE ISTANZA_ID=%1").arg(instance));
    q.open();
    EXPECT_EQ(q.asString(QStringLiteral("STATO")), "C");
  }
  EXPECT_EQ(Boxes(env.boxes()), "Informazioni: Compilazione del procedimento completata.");
  env.boxes().clear();

  // The values of the walk are the instance's: the last document's too.
  TVoPlayer& player = *env.dm().VoPlayer;
  ASSERT_TRUE(player.InstanceInitialize(true));
  ASSERT_EQ(player.InstanceID(), instance);
  {
    const TVarRegistry& reg = *player.GlobalRegistry();
    EXPECT_EQ(reg.GetVar(QStringLiteral("TITOLO_INIZIATIVA")).toString(), "Festa della musica 2027");
    EXPECT_EQ(reg.GetVar(QStringLiteral("RESPONSABILE")).toString(), "Anna Verdi");
    EXPECT_TRUE(reg.GetVar(QStringLiteral("PROTOCOLLO")).isNull()) << "a per-document value";
  }

  // 4. Every document frozen, in walk order; then the instance is frozen.
  QList<int> iters;
  {
    db::FbQuery q(env.dm().Database);
    q.setSql(QStringLiteral("SELECT ITER_ID FROM ITER WHERE ISTANZA_ID=%1 ORDER BY ORD").arg(instance));
    q.open();
    for (; !q.eof(); q.next()) iters << q.asInteger(QStringLiteral("ITER_ID"));
  }
  ASSERT_EQ(iters.size(), 4);
  QList<QByteArray> documents;
  for (int id : iters) {
    ASSERT_GT(player.IterLocate(id), 0);
    EXPECT_TRUE(player.IterRTFFreeze()) << id << " " << qPrintable(Boxes(env.boxes()));
    db::FbQuery q(env.dm().Database);
    q.setSql(QStringLiteral("SELECT STATUS, DOC_GEN FROM ITER WHERE ITER_ID=%1").arg(id));
    q.open();
    EXPECT_EQ(q.asString(QStringLiteral("STATUS")), "F");
    documents << q.value(1).b;
    EXPECT_TRUE(documents.last().startsWith("{\\rtf1"));
  }
  EXPECT_EQ(Scalar(env.dm(), QStringLiteral("SELECT COUNT(*) FROM ISTANZE WHERE ISTANZA_ID=%1 AND STATO='F'").arg(instance)), 1);
  EXPECT_TRUE(env.boxes().boxes().isEmpty()) << qPrintable(Boxes(env.boxes()));

  // 5. The frozen documents as a word processor reads them: the values as
  // entered, in the templates' formats; the template commands worked out
  // (IF/ELSIF/ELSE, the loop over the instalments, functions and formats).
  const bool withLibreOffice = !QStandardPaths::findExecutable(QStringLiteral("soffice")).isEmpty();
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
                      "inizio il 21 giugno 2027, per un importo richiesto di 4.000,00"),
       QStringLiteral("La domanda sarà esaminata con procedura semplificata entro 30 giorni."),
       QStringLiteral("- rata n. 1 di 2.000,00"), QStringLiteral("- rata n. 2 di 2.000,00"),
       QStringLiteral("Responsabile del procedimento: Anna Verdi."),
       QStringLiteral("Note: Verificare il piano delle spese.")}};
  const QList<QStringList> absent = {{QStringLiteral("<"), QStringLiteral("\\")},
                                     {QStringLiteral("di avere richiesto altri contributi"), QStringLiteral("Altri contributi")},
                                     {QStringLiteral("non partecipa")},
                                     {QStringLiteral("procedura ordinaria"), QStringLiteral("commissione"),
                                      QStringLiteral("rata n. 3"), QStringLiteral("\\")}};
  // The currency format writes the euro sign as the Windows-1252 byte 0x80;
  // LibreOffice does not read that byte in the fonts the engine marks with
  // charset 1, so the sign is checked in the RTF itself.
  EXPECT_TRUE(documents[3].contains("4.000,00 \x80.")) << documents[3].constData();
  EXPECT_EQ(documents[3].count("2.000,00 \x80"), 2);
  QTemporaryDir out;
  for (int i = 0; withLibreOffice && i < documents.size(); ++i) {
    const QString text = AsText(documents[i], out.path(), QStringLiteral("documento%1").arg(i + 1));
    ASSERT_FALSE(text.isEmpty()) << "document " << i + 1 << " could not be converted";
    for (const QString& line : expected[i])
      EXPECT_TRUE(text.contains(line.simplified())) << "document " << i + 1 << " lacks: " << qPrintable(line) << "\n"
                                                    << qPrintable(text);
    for (const QString& bit : absent[i])
      EXPECT_FALSE(text.contains(bit)) << "document " << i + 1 << " has: " << qPrintable(bit);
  }
  // 6. The instance's data exported, and imported into a second purchase
  // of the same procedure (7 - 3 = 4 credits left).
  struct Dialogs : FileDialogService {
    QString file;
    QString getSaveFileName(const QString&, const QString&, const QString&) override { return file; }
    QString getOpenFileName(const QString&, const QString&, const QString&) override { return file; }
  } dialogs;
  dialogs.file = out.filePath(QStringLiteral("dati.xml"));
  FileDialogService::setInstance(&dialogs);
  env.boxes().clear();
  EXPECT_TRUE(EsportaDatiProcedimento(env.dm(), player, true));
  EXPECT_TRUE(QFile::exists(dialogs.file));
  QString transNo2;
  ASSERT_EQ(frmMain->StartTrans(101, transNo2, 0), TPurchaseResult::Done) << qPrintable(Boxes(env.boxes()));
  EXPECT_EQ(gateway.CreditLeft(QStringLiteral("demo")), 4);
  env.dm().IBqrLookupProcVer.close();
  env.dm().IBqrLookupProcVer.open();
  const int second = Scalar(env.dm(), QStringLiteral("SELECT MAX(ISTANZA_ID) FROM ISTANZE"));
  ASSERT_GT(second, instance);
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
  WhenShown(LoginShown, [] {
    dlgUserLogin->cbOfflineMode->setChecked(true);
    dlgUserLogin->edUserName->setText(QStringLiteral("demo"));
    dlgUserLogin->edUserPasswd->setText(QStringLiteral("demo"));
    dlgUserLogin->bConnetti->click();
  });
  frmMain->findChild<QAction*>(QStringLiteral("acDisconnect"))->trigger();
  ASSERT_TRUE(WaitFor([] { return AppSettings.User.Logged && !SilentRestart && frmMain->pgWorkSpace->isVisible(); }, 30000));
  EXPECT_TRUE(AppSettings.User.OffLine);
  EXPECT_EQ(Scalar(env.dm(), QStringLiteral("SELECT COUNT(*) FROM ISTANZE")), 2);
}

// The second demo procedure, "Autorizzazione occupazione suolo pubblico",
// bought and walked the same way: the questionnaire before the first
// document, nested IF blocks (times only for a temporary dehors), a time
// field, a pick list, a calculated fee in the permit.
TEST(MainRoad, OccupazioneSuoloPubblicoFromPurchaseToFrozenPermit) {
  ProgramEnv env(3, false);
  QTemporaryDir gwDir;
  DemoGateway gateway;
  gateway.Verbose = false;
  QString error;
  ASSERT_TRUE(gateway.Load(kCatalogue, kPackages, gwDir.filePath(QStringLiteral("stato.json")), error)) << qPrintable(error);
  ASSERT_TRUE(gateway.Listen(0, error)) << qPrintable(error);
  gateway.Start();
  AppSettings.VGW.Server = QStringLiteral("127.0.0.1:%1").arg(gateway.Port());
  frmMain->SetGateway(std::make_unique<TGatewayClient>());
  WhenShown(LoginShown, [] {
    dlgUserLogin->edUserName->setText(QStringLiteral("demo"));
    dlgUserLogin->edUserPasswd->setText(QStringLiteral("demo"));
    dlgUserLogin->bConnetti->click();
  });
  frmMain->show();
  ASSERT_TRUE(WaitFor([] { return !SilentRestart && frmMain->pgWorkSpace->isVisible(); }, 30000));
  {
    db::FbQuery q(env.dm().Database);
    q.setSql(QStringLiteral("UPDATE CONF SET VAL_STR='Comune di Vorane' WHERE PARAM='E_DENOMINAZIONE'"));
    q.execute();
    env.dm().Transaction.CommitRetaining();
    env.dm().Conf->LoadParams();
  }
  QString transNo;
  ASSERT_EQ(frmMain->StartTrans(102, transNo, 0), TPurchaseResult::Done) << qPrintable(Boxes(env.boxes()));
  EXPECT_EQ(gateway.CreditLeft(QStringLiteral("demo")), 6);
  env.dm().IBqrLookupProcVer.close();
  env.dm().IBqrLookupProcVer.open();
  const int instance = Scalar(env.dm(), QStringLiteral("SELECT MAX(ISTANZA_ID) FROM ISTANZE"));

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
  WhenShown(
      [] {
        for (QWidget* w : QApplication::topLevelWidgets())
          if (w->objectName() == QLatin1String("frmGestInstance") && w->isVisible()) return true;
        return false;
      },
      [] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
          if (w->objectName() != QLatin1String("frmGestInstance") || !w->isVisible()) continue;
          QPointer<QWidget> window(w);
          Child<QPushButton>(w, QStringLiteral("lbiCompilaButton"))->click();
          if (window) window->close();
        }
      },
      30000);
  frmMain->InstanceEdit();
  // The duration is asked once: the application confirms it, so at the
  // next choice its value belongs to that document and is not asked again.
  EXPECT_EQ(driver.shown.join(u'|').toStdString(), QStringList({kQuestionnaire, QStringLiteral("Domanda di occupazione di suolo pubblico"),
                                                  QStringLiteral("Autorizzazione all'occupazione temporanea")})
                                         .join(u'|')
                                         .toStdString());

  TVoPlayer& player = *env.dm().VoPlayer;
  ASSERT_TRUE(player.InstanceInitialize(true));
  QList<QByteArray> documents;
  {
    QList<int> iters;
    db::FbQuery q(env.dm().Database);
    q.setSql(QStringLiteral("SELECT ITER_ID FROM ITER WHERE ISTANZA_ID=%1 ORDER BY ORD").arg(instance));
    q.open();
    for (; !q.eof(); q.next()) iters << q.asInteger(QStringLiteral("ITER_ID"));
    q.close();
    ASSERT_EQ(iters.size(), 2);
    for (int id : iters) {
      ASSERT_GT(player.IterLocate(id), 0);
      EXPECT_TRUE(player.IterRTFFreeze());
      q.setSql(QStringLiteral("SELECT DOC_GEN FROM ITER WHERE ITER_ID=%1").arg(id));
      q.open();
      documents << q.value(0).b;
      q.close();
    }
  }
  EXPECT_EQ(Scalar(env.dm(), QStringLiteral("SELECT COUNT(*) FROM ISTANZE WHERE ISTANZA_ID=%1 AND STATO='F'").arg(instance)), 1);
  EXPECT_EQ(Boxes(env.boxes()), "Informazioni: Compilazione del procedimento completata.");
  if (QStandardPaths::findExecutable(QStringLiteral("soffice")).isEmpty()) return;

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
  QTemporaryDir out;
  for (int i = 0; i < documents.size(); ++i) {
    const QString text = AsText(documents[i], out.path(), QStringLiteral("osp%1").arg(i + 1));
    ASSERT_FALSE(text.isEmpty());
    for (const QString& line : expected[i])
      EXPECT_TRUE(text.contains(line.simplified())) << "document " << i + 1 << " lacks: " << qPrintable(line) << "\n"
                                                    << qPrintable(text);
    EXPECT_FALSE(text.contains(QStringLiteral("CONCESSIONE"))) << qPrintable(text);
  }
}
