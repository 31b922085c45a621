// Export of an instance's data to its XML file and import into another
// instance: file layout, proposed name, refusals, questions and what is
// taken from a file.
#include <gtest/gtest.h>

#include <QFileInfo>

#include "documents/uVarRegistry.h"
#include "platform/Base64.h"
#include "platform/Cp1252.h"
#include "platform/XmlValues.h"
#include "platform/db/MemTable.h"
#include "player/uGestInstanceLogic.h"
#include "player/uInstanceData.h"
#include "support/ProcMemory.h"
#include "test_gestinstance_support.h"

using namespace iwtest;

namespace {

// Checks that an instance's registry is exported to an XML file and that such a file is imported
// into an instance, calling the real export and import functions through WindowEnv. WindowEnv
// takes queued answers for the file dialog and the message boxes, and records each ask and box for
// the tests to inspect. ExportFile and Field build input files by hand, while Load and Fields read
// output files back. Later tests check the exact stored registry bytes and the peak memory of
// import and save. The dialog folder persists between calls, so tests that use it clear it at the
// end. kDecl is the header each file here starts with.
const QString kDecl = QStringLiteral("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>");

// Builds a whole export file as text. A null codice or versione leaves its attribute out, but an
// empty or blank one is still written. The registry text goes in as given, so QString() gives a
// file with no Registry element. For example, ExportFile("ABC", "2", r) yields kDecl, then
// <ExportProc>, then <Procedimento Codice="ABC" Versione="2">Altra pratica</Procedimento>, then r,
// then </ExportProc>.
QString ExportFile(const QString& codice, const QString& versione, const QString& registry,
                   const QString& oggetto = QStringLiteral("Altra pratica")) {
  QString proc = QStringLiteral("<Procedimento");
  if (!codice.isNull()) proc += QStringLiteral(" Codice=\"%1\"").arg(codice);
  if (!versione.isNull()) proc += QStringLiteral(" Versione=\"%1\"").arg(versione);
  proc += QStringLiteral(">%1</Procedimento>").arg(oggetto);
  return kDecl + QStringLiteral("<ExportProc>") + proc + registry + QStringLiteral("</ExportProc>");
}

// Base64 of the value texts, worked out by hand.
const QString kMario = QStringLiteral("TWFyaW8=");         // "Mario"
const QString kImporto = QStringLiteral("MTIzNCw1");       // "1234,5"
const QString kData = QStringLiteral("MDEvMDIvMjAyNQ==");  // "01/02/2025"

// Each chained arg fills the lowest remaining placeholder. The first fills %1 and %2 with name and
// type, the next fills %3 with owner, and the last fills %4 with the value text. Owner defaults to
// 0, the owner the export writes.
QString Field(const QString& name, const QString& type, const QString& value, int owner = 0) {
  return QStringLiteral("<Field Name=\"%1\" Type=\"%2\" Owner=\"%3\">%4</Field>").arg(name, type).arg(owner).arg(value);
}

// Keeps the raw bytes next to the parsed tree, so tests can check the on-disk encoding as well as
// the structure.
struct Exported {
  QDomDocument doc;
  QByteArray bytes;
};

// A parse failure is recorded without stopping the test, with the bytes printed. The result is
// returned anyway, so later checks fail on an empty document rather than crash.
Exported Load(const QString& path) {
  Exported e;
  e.bytes = ReadAll(path);
  EXPECT_TRUE(ParseXmlBytes(e.bytes, e.doc)) << e.bytes.toStdString();
  return e;
}

// Maps each direct child's Name to [tag, Type, Owner, trimmed text], so index 2 is the owner and 3
// the value. A repeated Name keeps only its last element, and the map ignores file order.
QMap<QString, QStringList> Fields(const QDomElement& registry) {
  QMap<QString, QStringList> out;
  for (QDomElement f = registry.firstChildElement(); !f.isNull(); f = f.nextSiblingElement())
    out[f.attribute(QStringLiteral("Name"))] = {f.tagName(), f.attribute(QStringLiteral("Type")),
                                                f.attribute(QStringLiteral("Owner")), f.text().trimmed()};
  return out;
}

}  // namespace

TEST(InstanceExport, WritesProcedureAndRegistryWithOwnersZero) {
  WindowEnv e;
  // The title holds a Latin-1 letter, a character beyond Latin-1 and a markup character, one for
  // each way the writer can encode text.
  const int id = e.newInstance(QStringLiteral("Pratica è € <1>"));
  e.addIter(101, QStringLiteral("Domanda"), dsComplete, QStringLiteral("IMPORTO"), QStringLiteral("NUM"),
            Variant(1234.5));
  e.player.GlobalRegistry()->SetVar(0, QStringLiteral("NOME"), QStringLiteral("TXT"), Variant(QStringLiteral("Mario")));
  const QString target = e.outDir.filePath(QStringLiteral("out.xml"));
  // The next save dialog is answered with this path.
  e.files.answer(target);

  ASSERT_TRUE(EsportaDatiProcedimento(e.dm(), e.player, false));

  ASSERT_EQ(e.files.asks.size(), 1u);
  const auto& ask = e.files.asks[0];
  EXPECT_TRUE(ask.save);
  EXPECT_EQ(ask.caption, QStringLiteral("Salva Esportazione Dati - Procedimento: ID: #%1; Codice: ABC; Ver: 2").arg(id));
  // The proposal is the home folder plus code, version and instance id joined by underscores.
  EXPECT_EQ(ask.proposed, QDir::homePath() + QStringLiteral("/ABC_2_%1.xml").arg(id));
  EXPECT_EQ(ask.filter, QStringLiteral("File XML (*.xml)"));

  const Exported x = Load(target);
  // Byte-level check: the file must begin with the exact ISO-8859-1 declaration.
  EXPECT_TRUE(x.bytes.startsWith(kDecl.toLatin1())) << x.bytes.left(60).toStdString();
  // Written in ISO-8859-1: "è" is one byte, the euro sign a reference.
  EXPECT_TRUE(x.bytes.contains("Pratica \xE8 &#8364; &lt;1")) << x.bytes.toStdString();
  const QDomElement root = x.doc.documentElement();
  EXPECT_EQ(root.tagName(), QStringLiteral("ExportProc"));
  const QDomElement proc = root.firstChildElement();
  EXPECT_EQ(proc.tagName(), QStringLiteral("Procedimento"));
  EXPECT_EQ(proc.attribute(QStringLiteral("Codice")), QStringLiteral("ABC"));
  EXPECT_EQ(proc.attribute(QStringLiteral("Versione")), QStringLiteral("2"));
  EXPECT_EQ(proc.text(), QStringLiteral("Pratica è € <1>"));
  const QDomElement reg = proc.nextSiblingElement();
  EXPECT_EQ(reg.tagName(), QStringLiteral("Registry"));
  // Registry must be the last child of the root.
  EXPECT_TRUE(reg.nextSiblingElement().isNull());
  const auto fields = Fields(reg);
  // Only the count and each field's content are checked, not their order: IMPORTO comes from a
  // completed document and NOME from the global registry.
  EXPECT_EQ(fields.size(), 2);
  EXPECT_EQ(fields.value(QStringLiteral("IMPORTO")),
            (QStringList{QStringLiteral("Field"), QStringLiteral("NUM"), QStringLiteral("0"), kImporto}));
  EXPECT_EQ(fields.value(QStringLiteral("NOME")),
            (QStringList{QStringLiteral("Field"), QStringLiteral("TXT"), QStringLiteral("0"), kMario}));

  ASSERT_EQ(e.boxes().boxes().size(), 1);
  EXPECT_EQ(e.boxes().boxes()[0].text, QStringLiteral("Esportazione dati terminata con successo."));
  EXPECT_EQ(e.boxes().boxes()[0].caption, QStringLiteral("Informazioni"));
  EXPECT_EQ(e.boxes().boxes()[0].icon, MsgIcon::Information);

  // The next dialog starts where the file went.
  EXPECT_EQ(InstanceDataDialogFolder(), QFileInfo(target).absolutePath());
  // Clears the remembered folder so later tests start from the default.
  SetInstanceDataDialogFolder(QString());
}

TEST(InstanceExport, EmptyRegistryCancelAndNameWithoutExtension) {
  WindowEnv e;
  // No path is queued here, so the dialog gives none and the export counts as cancelled.
  e.newInstance();
  // Cancelled: nothing written, nothing told.
  EXPECT_FALSE(EsportaDatiProcedimento(e.dm(), e.player, false));
  EXPECT_TRUE(e.boxes().boxes().isEmpty());

  // The name is given without an extension; the file is expected at that name with .xml added.
  const QString target = e.outDir.filePath(QStringLiteral("dati"));
  e.files.answer(target);
  ASSERT_TRUE(EsportaDatiProcedimento(e.dm(), e.player, true));
  const Exported x = Load(target + QStringLiteral(".xml"));
  const QDomElement reg = x.doc.documentElement().firstChildElement(QStringLiteral("Registry"));
  ASSERT_FALSE(reg.isNull());
  // An instance with no values still gets an empty Registry element.
  EXPECT_TRUE(reg.firstChildElement().isNull());
  EXPECT_FALSE(x.doc.documentElement().firstChildElement(QStringLiteral("Procedimento")).isNull());
  SetInstanceDataDialogFolder(QString());
}

TEST(InstanceExport, ProposedNameIsSafe) {
  struct Case {
    QString code, version;
    int id;
    QString expected;
  } cases[] = {
      {QStringLiteral("ABC"), QStringLiteral("2"), 15, QStringLiteral("ABC_2_15.xml")},
      {QStringLiteral("../x"), QStringLiteral("1.0"), 3, QStringLiteral(".._x_1.0_3.xml")},
      {QStringLiteral("A:B"), QStringLiteral("2|3"), 7, QStringLiteral("A_B_2_3_7.xml")},
  };
  // Path separators, ':' and '|' become '_', while dots and digits stay. For example, "../x",
  // "1.0", 3 gives ".._x_1.0_3.xml".
  for (const Case& c : cases) EXPECT_EQ(ExportProposedFileName(c.code, c.version, c.id), c.expected);
}

TEST(InstanceImport, RefusedOnceADocumentExists) {
  WindowEnv e;
  e.newInstance();
  // A single draft document is enough to block the import.
  e.addIter(101, QStringLiteral("Domanda"), dsDraft);
  EXPECT_FALSE(ImportaDatiProcedimento(e.dm(), e.player, false, true));
  ASSERT_EQ(e.boxes().boxes().size(), 1);
  EXPECT_EQ(e.boxes().boxes()[0].text,
            QStringLiteral("La procedura di importazione non può essere applicata al procedimento selezionato\r"
                           "in quanto sono già stati generati uno o più documenti."));
  EXPECT_EQ(e.boxes().boxes()[0].caption, QStringLiteral("Importazione annullata"));
  // The refusal comes before any file dialog is shown.
  EXPECT_TRUE(e.files.asks.empty());
}

TEST(InstanceImport, BadFilesAreRefusedWithFormatError) {
  // A valid one-field registry, so each case below differs from a good file in one way only.
  const QString goodReg = QStringLiteral("<Registry>") + Field(QStringLiteral("NOME"), QStringLiteral("TXT"), kMario) +
                          QStringLiteral("</Registry>");
  const QString cases[] = {
      ExportFile(QStringLiteral("ABC"), QString(), goodReg),              // no Versione
      ExportFile(QStringLiteral("ABC"), QStringLiteral("  "), goodReg),   // blank Versione
      ExportFile(QString(), QStringLiteral("2"), goodReg),                // no Codice
      ExportFile(QStringLiteral("ABC"), QStringLiteral("2"), QString()),  // no Registry
      kDecl + QStringLiteral("<Altro><Procedimento Codice=\"ABC\" Versione=\"2\"/>") + goodReg +
          QStringLiteral("</Altro>"),               // another root
      QStringLiteral("<ExportProc><Procedimento"),  // not well formed
      QStringLiteral("<!DOCTYPE ExportProc [<!ENTITY x SYSTEM \"file:///etc/passwd\">]>"
                     "<ExportProc><Procedimento Codice=\"ABC\" Versione=\"2\">&x;</Procedimento>") +
          goodReg + QStringLiteral("</ExportProc>"),  // a DTD
      // A value that is not Base64, first or after a good one: nothing of the
      // file is taken.
      ExportFile(QStringLiteral("ABC"), QStringLiteral("2"),
                 QStringLiteral("<Registry>") +
                     Field(QStringLiteral("NOME"), QStringLiteral("TXT"), QStringLiteral("!!!not base64!!!")) +
                     QStringLiteral("</Registry>")),
      ExportFile(QStringLiteral("ABC"), QStringLiteral("2"),
                 QStringLiteral("<Registry>") + Field(QStringLiteral("NOME"), QStringLiteral("TXT"), kMario) +
                     Field(QStringLiteral("IMPORTO"), QStringLiteral("NUM"), QStringLiteral("MTIzNCw")) +
                     QStringLiteral("</Registry>")),  // padding missing
  };
  // Each file gets a fresh environment, so no value taken from an earlier case can satisfy the
  // empty VR_DATA check.
  for (const QString& file : cases) {
    WindowEnv e;
    const int id = e.newInstance();
    const QString path = e.outDir.filePath(QStringLiteral("in.xml"));
    WriteAll(path, file.toUtf8());
    e.files.answer(path);
    // Yes answers the opening question, so two boxes are expected: that question, then the format
    // error.
    e.boxes().answer(MsgButton::Yes);
    EXPECT_FALSE(ImportaDatiProcedimento(e.dm(), e.player, false, true)) << file.toStdString();
    ASSERT_EQ(e.boxes().boxes().size(), 2) << file.toStdString();
    EXPECT_EQ(e.boxes().boxes()[1].text, QStringLiteral("Errore formato dati."));
    EXPECT_EQ(e.boxes().boxes()[1].caption, QStringLiteral("Importazione annullata"));
    // Nothing of a refused file may reach the stored registry.
    EXPECT_TRUE(e.instanceText(id, "VR_DATA").isEmpty());
    SetInstanceDataDialogFolder(QString());
  }
}

TEST(InstanceImport, QuestionsForAnotherProcedureOrVersion) {
  const QString reg = QStringLiteral("<Registry>") + Field(QStringLiteral("NOME"), QStringLiteral("TXT"), kMario) +
                      QStringLiteral("</Registry>");
  // The question for a file from another procedure; %1 is the code as the file wrote it.
  const QString other = QStringLiteral(
      "Il file di importazione è stato generato da un procedimento diverso da quello selezionato.\r"
      "Procedimento selezionato: ABC\r"
      "Procedimento origine del file di importazione: %1\r"
      "Vuoi continuare?\r"
      "In caso affermativo saranno importati solo i campi compatibili con il procedimento "
      "selezionato.");
  // "abc" shows the code comparison is case-sensitive. " ABC " with version 1 gets the version
  // question, and " 2 " gets no question, so both code and version are compared after trimming.
  struct Case {
    QString code, version;
    QString question;  // empty: none asked
  } cases[] = {
      {QStringLiteral("XYZ"), QStringLiteral("2"), other.arg(QStringLiteral("XYZ"))},
      {QStringLiteral("abc"), QStringLiteral("2"), other.arg(QStringLiteral("abc"))},  // case counts
      {QStringLiteral(" ABC "), QStringLiteral("1"),
       QStringLiteral("La Versione del procedimento selezionato [2] è diversa dalla Versione relativa ai dati da "
                      "importare[1]\rVuoi continuare?")},
      {QStringLiteral("ABC"), QStringLiteral(" 2 "), QString()},
  };
  for (const Case& c : cases) {
    for (bool ok : {false, true}) {
      // With no question there is no Cancel to give, so that case runs only with ok true.
      if (c.question.isEmpty() && !ok) continue;
      WindowEnv e;
      const int id = e.newInstance();
      const QString path = e.outDir.filePath(QStringLiteral("in.xml"));
      WriteAll(path, ExportFile(c.code, c.version, reg).toLatin1());
      e.files.answer(path);
      e.boxes().answer(MsgButton::Yes);
      // Answers are consumed in order: Yes for the opening question, then Ok or Cancel for the
      // second question.
      if (!c.question.isEmpty()) e.boxes().answer(ok ? MsgButton::Ok : MsgButton::Cancel);
      EXPECT_EQ(ImportaDatiProcedimento(e.dm(), e.player, false, true), ok);
      const auto& boxes = e.boxes().boxes();
      ASSERT_GE(boxes.size(), 2);
      EXPECT_EQ(boxes[0].text, QStringLiteral("Procedimento selezionato: ID: #%1; Codice: ABC; Ver: 2\r"
                                              "Vuoi importare i dati per il procedimento selezionato?")
                                   .arg(id));
      EXPECT_EQ(boxes[0].caption, QStringLiteral("Importazione dati procedimento"));
      EXPECT_EQ(boxes[0].buttons, MsgButtonSet::YesNo);
      EXPECT_EQ(boxes[0].defaultButton, MsgButton::Yes);
      int next = 1;
      if (!c.question.isEmpty()) {
        EXPECT_EQ(boxes[1].text, c.question);
        EXPECT_EQ(boxes[1].caption, QStringLiteral("Importazione dati procedimento"));
        EXPECT_EQ(boxes[1].buttons, MsgButtonSet::OkCancel);
        next = 2;
      }
      // Exactly one box follows the questions: the success or cancel notice.
      ASSERT_EQ(boxes.size(), next + 1);
      EXPECT_EQ(boxes[next].text, ok ? QStringLiteral("Importazione dati terminata con successo.")
                                     : QStringLiteral("Importazione dati annullata."));
      EXPECT_EQ(boxes[next].caption, QStringLiteral("Informazioni"));
      // NOME reaches the stored VR_DATA only when the import went through.
      EXPECT_EQ(e.instanceText(id, "VR_DATA").contains(QStringLiteral("NOME")), ok);
      // The file dialog is asked once, as an open dialog, never a save one.
      ASSERT_EQ(e.files.asks.size(), 1u);
      EXPECT_FALSE(e.files.asks[0].save);
      EXPECT_EQ(e.files.asks[0].caption,
                QStringLiteral("Seleziona file XML per importazione dati - Procedimento: ID: #%1; Codice: ABC; Ver: 2")
                    .arg(id));
      SetInstanceDataDialogFolder(QString());
    }
  }
}

TEST(InstanceImport, NoAtTheFirstQuestionEndsSilently) {
  WindowEnv e;
  e.newInstance();
  e.boxes().answer(MsgButton::No);
  EXPECT_FALSE(ImportaDatiProcedimento(e.dm(), e.player, false, true));
  EXPECT_EQ(e.boxes().boxes().size(), 1);
  EXPECT_TRUE(e.files.asks.empty());
}

TEST(InstanceImport, OnlyFieldsTheCatalogueHasWithTheSameTypeComeInWithOwnerZero) {
  WindowEnv e;
  const int id = e.newInstance();
  // Four fields, each testing one rule: the owner is reset, the type is matched ignoring case, a
  // type that differs from the catalogue's is refused, and a name the catalogue lacks is skipped.
  const QString reg = QStringLiteral("<Registry>") +
                      Field(QStringLiteral("NOME"), QStringLiteral("TXT"), kMario, 7) +      // owner dropped
                      Field(QStringLiteral("IMPORTO"), QStringLiteral("num"), kImporto) +    // type in other case
                      Field(QStringLiteral("DATA"), QStringLiteral("TXT"), kData) +          // wrong type
                      Field(QStringLiteral("SCONOSCIUTO"), QStringLiteral("TXT"), kMario) +  // not in the catalogue
                      QStringLiteral("</Registry>");
  const QString path = e.outDir.filePath(QStringLiteral("in.xml"));
  // The file's code XYZ differs from the instance's, so the Ok queued below answers the second
  // question.
  WriteAll(path, ExportFile(QStringLiteral("XYZ"), QStringLiteral("9"), reg).toLatin1());
  e.files.answer(path);
  e.boxes().answer(MsgButton::Yes);
  e.boxes().answer(MsgButton::Ok);
  ASSERT_TRUE(ImportaDatiProcedimento(e.dm(), e.player, false, true));

  TVarRegistry* g = e.player.GlobalRegistry();
  int owner = -1;
  EXPECT_EQ(g->GetVar(QStringLiteral("NOME"), owner).toString(), QStringLiteral("Mario"));
  // The owner 7 from the file is dropped and 0 is kept.
  EXPECT_EQ(owner, 0);
  EXPECT_DOUBLE_EQ(g->GetVar(QStringLiteral("IMPORTO"), owner).toDouble(), 1234.5);
  EXPECT_TRUE(g->GetVar(QStringLiteral("DATA")).isNull());
  EXPECT_TRUE(g->GetVar(QStringLiteral("SCONOSCIUTO")).isNull());
  // Saved and committed: a rollback keeps it.
  e.dm().Transaction.RollbackRetaining();
  const QString stored = e.instanceText(id, "VR_DATA");
  EXPECT_TRUE(stored.contains(QStringLiteral("Name=\"NOME\""))) << stored.toStdString();
  // The type is stored as NUM although the file wrote num.
  EXPECT_TRUE(stored.contains(QStringLiteral("Name=\"IMPORTO\" Type=\"NUM\""))) << stored.toStdString();
  EXPECT_FALSE(stored.contains(QStringLiteral("SCONOSCIUTO")));
  SetInstanceDataDialogFolder(QString());
}

TEST(InstanceImport, ExportThenImportIntoANewInstanceGivesEqualValues) {
  WindowEnv e;
  const int first = e.newInstance(QStringLiteral("Prima"));
  TVarRegistry* g = e.player.GlobalRegistry();
  // The quotes, ampersand and non-ASCII letters must survive XML escaping and the code page round
  // trip.
  g->SetVar(0, QStringLiteral("NOME"), QStringLiteral("TXT"), Variant(QStringLiteral("Zoë \"Ärger\" & co")));
  g->SetVar(0, QStringLiteral("IMPORTO"), QStringLiteral("NUM"), Variant(-0.25));
  g->SetVar(0, QStringLiteral("DATA"), QStringLiteral("DT"), Variant::fromDate(EncodeDate(2025, 2, 1)));
  const QString path = e.outDir.filePath(QStringLiteral("roundtrip.xml"));
  e.files.answer(path);
  ASSERT_TRUE(EsportaDatiProcedimento(e.dm(), e.player, false));

  // The new instance starts with an empty registry, so any value read after the import came from
  // the file.
  const int second = e.newInstance(QStringLiteral("Seconda"));
  ASSERT_NE(first, second);
  EXPECT_TRUE(g->GetVar(QStringLiteral("NOME")).isNull());
  e.files.answer(path);
  e.boxes().answer(MsgButton::Yes);
  ASSERT_TRUE(ImportaDatiProcedimento(e.dm(), e.player, false, true));
  EXPECT_EQ(g->GetVar(QStringLiteral("NOME")).toString(), QStringLiteral("Zoë \"Ärger\" & co"));
  EXPECT_DOUBLE_EQ(g->GetVar(QStringLiteral("IMPORTO")).toDouble(), -0.25);
  EXPECT_EQ(g->GetVar(QStringLiteral("DATA")).toDateTime(), EncodeDate(2025, 2, 1));
  // Loading the second instance afresh gives the same values.
  ASSERT_TRUE(e.player.InstanceInitialize(true));
  EXPECT_EQ(g->GetVar(QStringLiteral("NOME")).toString(), QStringLiteral("Zoë \"Ärger\" & co"));
  SetInstanceDataDialogFolder(QString());
}

// What XML cannot carry (half a pair alone, U+FFFE, U+FFFF) leaves in the
// export file as "?", so that the file reads and imports as it did before
// such letters were kept; a file written with references to them, as a
// build that kept them wrote it, imports with "?" in their place.
TEST(InstanceImport, CharactersXmlCannotCarryTravelAsQuestionMarks) {
  WindowEnv e;
  e.newInstance(QStringLiteral("Prima"));
  TVarRegistry* g = e.player.GlobalRegistry();
  // NOME carries U+FFFF between two letters beyond Latin-1, and ESITO ends with a lone high half
  // of a pair.
  g->SetVar(0, QStringLiteral("NOME"), QStringLiteral("TXT"),
            Variant(QStringLiteral("\u0218") + QChar(0xFFFF) + QStringLiteral("\u0103")));
  g->SetVar(0, QStringLiteral("ESITO"), QStringLiteral("TXT"), Variant(QStringLiteral("Ok") + QChar(0xD83D)));
  const QString path = e.outDir.filePath(QStringLiteral("uscita.xml"));
  e.files.answer(path);
  ASSERT_TRUE(EsportaDatiProcedimento(e.dm(), e.player, false));
  const Exported x = Load(path);
  // "???" and "Ok?".
  const auto fields = Fields(x.doc.documentElement().firstChildElement(QStringLiteral("Registry")));
  // The Base64 group is followed by three characters matching its '?' bytes one for one: the two
  // letters and a plain '?' in place of U+FFFF.
  EXPECT_EQ(fields.value(QStringLiteral("NOME")).value(3), QStringLiteral("Pz8/\u0218?\u0103"));
  // ESITO has nothing after its group, since a lone half cannot be written.
  EXPECT_EQ(fields.value(QStringLiteral("ESITO")).value(3), QStringLiteral("T2s/"));

  const QString written = e.outDir.filePath(QStringLiteral("scritto.xml"));
  // A file whose Field texts carry references to a lone high half, 55357 being 0xD83D, and to
  // U+FFFE after their groups.
  WriteAll(written, ExportFile(QStringLiteral("ABC"), QStringLiteral("2"),
                               QStringLiteral("<Registry>") +
                                   Field(QStringLiteral("NOME"), QStringLiteral("TXT"), QStringLiteral("Pz8=&#55357;&#536;")) +
                                   Field(QStringLiteral("ESITO"), QStringLiteral("TXT"), QStringLiteral("Pw==&#65534;")) +
                                   QStringLiteral("</Registry>"))
                        .toLatin1());
  // Importing both files: the first restores the letters, and the second reads each unwritable
  // reference as '?'.
  const struct {
    QString file;
    QString nome, esito;
  } cases[] = {
      {path, QStringLiteral("\u0218?\u0103"), QStringLiteral("Ok?")},
      {written, QStringLiteral("?\u0218"), QStringLiteral("?")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file.toStdString());
    // The environment is reused, so each round gets a new instance and a cleared message-box
    // helper.
    e.newInstance(QStringLiteral("Seconda"));
    e.boxes().clear();
    e.files.answer(c.file);
    e.boxes().answer(MsgButton::Yes);
    ASSERT_TRUE(ImportaDatiProcedimento(e.dm(), e.player, false, true));
    EXPECT_EQ(g->GetVar(QStringLiteral("NOME")).toString(), c.nome);
    EXPECT_EQ(g->GetVar(QStringLiteral("ESITO")).toString(), c.esito);
  }
  SetInstanceDataDialogFolder(QString());
}

// The import and the registry read a value alike: the characters after a
// group take the place of its "?" bytes only when they match them one for
// one, and a reference to what XML cannot carry is a "?".
TEST(InstanceImport, TheImportReadsEachValueAsTheRegistryDoes) {
  // Each stored text is read both by the registry and by the import parser, and both must give the
  // same value.
  const struct {
    const char* stored;
    QString read;
  } cases[] = {
      {"Pw==&#1046;&#536;", QStringLiteral("?")},  // one "?", two letters
      {"YT8/&#536;", QStringLiteral("a??")},       // two "?", one letter
      {"YT8/&#536;&#259;", QStringLiteral("a\u0218\u0103")},
      {"P5Q/&#65536;", QStringLiteral("?\u201D?")},
      {"Pz8=&#55357;&#536;", QStringLiteral("?\u0218")},
      {"Pw==&#65534;", QStringLiteral("?")},
      {"UmFkdQ==", QStringLiteral("Radu")},
  };
  // An in-memory table with the columns the registry is given, so LoadFromXML can run without a
  // database.
  db::MemTable table;
  for (const char* column : {"FIELD_NAME", "FIELD_TYPE", "VAL_STR"}) table.addField(column, db::FieldType::String, 64);
  table.addField("VAL_FLOAT", db::FieldType::Float);
  table.addField("VAL_DATE", db::FieldType::DateTime);
  table.addField("FLAGGED", db::FieldType::Integer);
  table.addField("OWNER_ID", db::FieldType::Integer);
  table.open();
  TVarRegistry reg;
  reg.SetMemTable(&table);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    const QString field = Field(QStringLiteral("NOME"), QStringLiteral("TXT"), QString::fromLatin1(c.stored));
    // The header and the Registry element alone are enough for LoadFromXML.
    ASSERT_TRUE(reg.LoadFromXML(kDecl + QStringLiteral("<Registry>") + field + QStringLiteral("</Registry>")));
    EXPECT_EQ(reg.GetVar(QStringLiteral("NOME")).toString(), c.read);
    TProcDataImport data;
    // The same Field wrapped in an export file and parsed without any dialog; it must yield one
    // variable with the same text.
    ASSERT_TRUE(ReadProcDataImport(
        ExportFile(QStringLiteral("ABC"), QStringLiteral("2"), QStringLiteral("<Registry>") + field + QStringLiteral("</Registry>"))
            .toLatin1(),
        data));
    ASSERT_EQ(data.Vars.size(), 1u);
    EXPECT_EQ(data.Vars[0].Value, c.read);
  }
}

TEST(InstanceImport, SecondImportStartsFromWhatTheFirstLeft) {
  WindowEnv e;
  e.newInstance();
  const QString a = e.outDir.filePath(QStringLiteral("a.xml"));
  const QString b = e.outDir.filePath(QStringLiteral("b.xml"));
  WriteAll(a, ExportFile(QStringLiteral("ABC"), QStringLiteral("2"),
                         QStringLiteral("<Registry>") + Field(QStringLiteral("NOME"), QStringLiteral("TXT"), kMario) +
                             QStringLiteral("</Registry>"))
                  .toLatin1());
  WriteAll(b,
           ExportFile(QStringLiteral("ABC"), QStringLiteral("2"),
                      QStringLiteral("<Registry>") + Field(QStringLiteral("IMPORTO"), QStringLiteral("NUM"), kImporto) +
                          QStringLiteral("</Registry>"))
               .toLatin1());
  // One logic object runs both imports, so the second works on the registry the first left.
  TGestInstanceLogic logic(e.dm(), e.player);
  for (const QString& f : {a, b}) {
    e.files.answer(f);
    e.boxes().answer(MsgButton::Yes);
    logic.ImportaDati();
  }
  // The second file lacks NOME, yet Mario remains: the import adds to the registry instead of
  // replacing it.
  EXPECT_EQ(e.player.GlobalRegistry()->GetVar(QStringLiteral("NOME")).toString(), QStringLiteral("Mario"));
  EXPECT_DOUBLE_EQ(e.player.GlobalRegistry()->GetVar(QStringLiteral("IMPORTO")).toDouble(), 1234.5);
  SetInstanceDataDialogFolder(QString());
}

TEST(InstanceExport, AfterAnUndoWritesTheRegistryValues) {
  WindowEnv e;
  e.newInstance();
  e.addIter(101, QStringLiteral("Domanda"), dsComplete, QStringLiteral("NOME"), QStringLiteral("TXT"),
            Variant(QStringLiteral("Mario")));
  e.addIter(102, QStringLiteral("Istruttoria"), dsComplete, QStringLiteral("DATA"), QStringLiteral("DT"),
            Variant::fromDate(EncodeDate(2025, 2, 1)));
  TGestInstanceLogic logic(e.dm(), e.player);
  e.boxes().answer(MsgButton::Yes);
  // The Yes answers the undo question; afterwards one ITER row remains.
  logic.RipetiCompilazione();
  ASSERT_EQ(ScalarInt(e.dm(), QStringLiteral("SELECT COUNT(*) FROM ITER")), 1);

  const QString path = e.outDir.filePath(QStringLiteral("undo.xml"));
  e.files.answer(path);
  logic.EsportaDati();
  const Exported x = Load(path);
  const auto fields = Fields(x.doc.documentElement().firstChildElement(QStringLiteral("Registry")));
  // The export still writes DATA, whose document was undone, because it writes what the registry
  // holds.
  EXPECT_EQ(fields.value(QStringLiteral("NOME")).value(3), kMario);
  EXPECT_EQ(fields.value(QStringLiteral("DATA")).value(3), kData);
  EXPECT_EQ(fields.value(QStringLiteral("NOME")).value(2), QStringLiteral("0"));
  SetInstanceDataDialogFolder(QString());
}

TEST(InstanceExport, WithoutACurrentInstanceTheCommandSaysSo) {
  WindowEnv e;
  // With the instance dataset closed, the command has no current instance.
  e.dm().IBttProcInstance.close();
  TGestInstanceLogic logic(e.dm(), e.player);
  logic.EsportaDati();
  ASSERT_EQ(e.boxes().boxes().size(), 1);
  EXPECT_EQ(e.boxes().boxes()[0].text, QStringLiteral("L'iter del procedimento selezionato è vuoto."));
  EXPECT_EQ(e.boxes().boxes()[0].caption, QStringLiteral("Operazione annullata"));
  EXPECT_TRUE(e.files.asks.empty());
}

TEST(InstanceExport, AfterAnEditWritesTheNewValues) {
  WindowEnv e;
  e.newInstance();
  TGestInstanceLogic logic(e.dm(), e.player);
  Answer first;
  first.values[QStringLiteral("NOME")] = Variant(QStringLiteral("Mario"));
  // The scripted answers are consumed in order by each wizard run.
  e.script.answers.push_back(first);
  Answer pause;
  // The second answer ends the wizard with result 8 and draft status, leaving a second ITER row as
  // checked below.
  pause.result = 8;
  pause.status = dsDraft;
  e.script.answers.push_back(pause);
  logic.CompileWithWizard();
  ASSERT_EQ(ScalarInt(e.dm(), QStringLiteral("SELECT COUNT(*) FROM ITER")), 2);

  // The first document edited again with another name.
  e.dm().IBttInstanceIter.first();
  Answer edit;
  edit.values[QStringLiteral("NOME")] = Variant(QStringLiteral("Luigi"));
  e.script.answers.push_back(edit);
  // With the iter cursor on the first row, the double click opens that document again and takes
  // the edit answer.
  logic.IterDoubleClick();

  const QString path = e.outDir.filePath(QStringLiteral("edit.xml"));
  e.files.answer(path);
  logic.EsportaDati();
  const Exported x = Load(path);
  const auto fields = Fields(x.doc.documentElement().firstChildElement(QStringLiteral("Registry")));
  // The export writes the edited value with owner 0, not the first one.
  EXPECT_EQ(fields.value(QStringLiteral("NOME")).value(3), QStringLiteral("THVpZ2k="));  // "Luigi"
  EXPECT_EQ(fields.value(QStringLiteral("NOME")).value(2), QStringLiteral("0"));
  SetInstanceDataDialogFolder(QString());
}

using testsupport::ResetPeakMemory;
using testsupport::StatusKb;

TEST(InstanceImport, ManyFieldsImportWithinBoundedMemory) {
  // 100,000 short values (about 6 MB) all known to the instance: a tree of
  // the file and copies of it took over 450 MB on top of what the program
  // held before, and a table keeping a full value record per field of each
  // row still 120 MB; read in one pass into compact rows, with the saved
  // lines kept as bytes, the import and its save take about 70 MB.
  constexpr int kFields = 100000;
  WindowEnv e;
  const int id = e.newInstance();
  {
    // The catalogue gets 100,000 TXT names straight through SQL and is committed once, so the
    // import knows every field in the file.
    db::FbQuery q(e.dm().Database);
    q.setSql(QStringLiteral("INSERT INTO FIELDS_IST (FIELDS_IST_ID, ISTANZA_ID, FIELD_NAME, FIELD_TYPE) "
                            "VALUES (:ID, :IST, :NAME, 'TXT')"));
    for (int i = 0; i < kFields; ++i) {
      q.setInt(QStringLiteral("ID"), 1000000 + i);
      q.setInt(QStringLiteral("IST"), id);
      // The names are zero-padded to six digits, for example i = 42 gives V000042, matching the
      // names written in the file.
      q.setText(QStringLiteral("NAME"), QStringLiteral("V%1").arg(i, 6, 10, QLatin1Char('0')));
      q.execute();
    }
    q.close();
    e.dm().Transaction.CommitRetaining();
  }
  const QString path = e.outDir.filePath(QStringLiteral("molti.xml"));
  {
    QByteArray file = kDecl.toLatin1() + "\n<ExportProc>\n<Procedimento Codice=\"ABC\" Versione=\"2\">Pratica</Procedimento>\n<Registry>";
    // Reserving about 64 bytes per field keeps the building of the file from regrowing the array
    // many times.
    file.reserve(kFields * 64);
    // Each Field is written as bytes, with EncodeString giving the value text the registry would
    // store.
    for (int i = 0; i < kFields; ++i)
      file += "\n<Field Name=\"V" + QByteArray::number(i).rightJustified(6, '0') +
              "\" Type=\"TXT\" Owner=\"0\">" + EncodeString(QStringLiteral("valore %1").arg(i)).toLatin1() +
              "</Field>";
    file += "\n</Registry>\n</ExportProc>\n";
    WriteAll(path, file);
  }
  e.files.answer(path);
  e.boxes().answer(MsgButton::Yes);
  // The test is skipped where the peak cannot be reset, so the limit is never checked against a
  // stale peak.
  if (!ResetPeakMemory()) GTEST_SKIP() << "the peak memory of the process cannot be measured here";
  const long before = StatusKb("VmRSS");
  ASSERT_TRUE(ImportaDatiProcedimento(e.dm(), e.player, false, true));
  // The peak resident size after the import minus the resident size before, converted from kB to
  // MB.
  const long growthMb = (StatusKb("VmHWM") - before) / 1024;
  EXPECT_LT(growthMb, 100) << "file of " << QFileInfo(path).size() / 1024 << " kB";

  TVarRegistry* g = e.player.GlobalRegistry();
  // Every field is known to the catalogue, so each one must be taken.
  EXPECT_EQ(g->MemTable()->recordCount(), kFields);
  EXPECT_EQ(g->GetVar(QStringLiteral("V000000")).toString(), QStringLiteral("valore 0"));
  EXPECT_EQ(g->GetVar(QStringLiteral("V099999")).toString(), QStringLiteral("valore 99999"));
  SetInstanceDataDialogFolder(QString());
}

namespace {

// A long value: letters, with a euro sign, an accented letter and a
// character beyond the code page (a surrogate pair) on the way.
QString LongValue(qsizetype size, qsizetype pairAt) {
  // Letter i is 'a' + (i*7 + i/13) % 26. For example, i = 14 gives 98 + 1 = 99, 99 % 26 = 21, 'v'.
  QString v(size, u'a');
  for (qsizetype i = 0; i < size; ++i) v[i] = QChar(char16_t(u'a' + (i * 7 + i / 13) % 26));
  v[size / 3] = QChar(0x20AC);
  v[size / 2] = QChar(0x00E8);
  // A negative pairAt leaves out the pair. The pair is written last, so it replaces whatever the
  // two lines above put at those places.
  if (pairAt >= 0) {
    v[pairAt] = QChar(0xD83D);
    v[pairAt + 1] = QChar(0xDE00);
  }
  return v;
}

// A Field line of the stored registry, its text the Base64 of the value
// through Windows-1252, the line breaks' carriage returns as references,
// and so the characters beyond Latin-1 that follow their groups.
QByteArray StoredLine(const QByteArray& name, const QByteArray& type, const QString& value) {
  // toUcs4 joins a surrogate pair into one code point, so the pair becomes a single reference.
  QByteArray text;
  // Carriage returns and code points above 0xFF become decimal references; every other code point
  // is written as its single byte.
  for (const uint c : EncodeString(value).toUcs4())
    text += c == '\r' || c > 0xFF ? "&#" + QByteArray::number(c) + ';' : QByteArray(1, char(c));
  return "\n  <Field Name=\"" + name + "\" Type=\"" + type + "\" Owner=\"0\">" + text + "</Field>";
}

}  // namespace

TEST(InstanceSave, StoredRegistryBytes) {
  // What an instance's registry is stored as, byte for byte: the header
  // that declares ISO-8859-1, one line per variable in the order written,
  // attribute characters beyond Latin-1 as references, values in Base64.
  struct Var {
    QString name, type;
    Variant value;
  };
  // Here size/2 equals pairAt + 1, so the low half of the pair takes the place of the è.
  const QString big = LongValue(57 * 4096 * 2, 57 * 4096 - 1);  // a pair across two pieces of the encoding
  // An odd length, with no surrogate pair.
  const QString odd = LongValue(300001, -1);
  struct Case {
    const char* what;
    std::vector<Var> vars;
    QByteArray lines;
  };
  // "ordinary" shows a lower-case name and type stored upper-case. "accented" shows a Latin-1 name
  // letter kept as one byte, a euro sign in a name as a reference and a euro sign in a value
  // inside the Base64.
  const Case cases[] = {
      {"ordinary",
       {{QStringLiteral("NOME"), QStringLiteral("TXT"), Variant(QStringLiteral("Mario"))},
        {QStringLiteral("importo"), QStringLiteral("num"), Variant(1234.5)}},
       "\n  <Field Name=\"NOME\" Type=\"TXT\" Owner=\"0\">TWFyaW8=</Field>"
       "\n  <Field Name=\"IMPORTO\" Type=\"NUM\" Owner=\"0\">MTIzNCw1</Field>"},
      {"accented",
       {{QStringLiteral("CITT\u00C0"), QStringLiteral("TXT"), Variant(QStringLiteral("perch\u00E9 \u20AC"))},
        {QStringLiteral("PREZZO\u20AC"), QStringLiteral("TXT"), Variant(QStringLiteral("1"))}},
       "\n  <Field Name=\"CITT\xC0\" Type=\"TXT\" Owner=\"0\">cGVyY2jpIIA=</Field>"
       "\n  <Field Name=\"PREZZO&#8364;\" Type=\"TXT\" Owner=\"0\">MQ==</Field>"},
      {"huge",
       {{QStringLiteral("PRIMA"), QStringLiteral("TXT"), Variant(QStringLiteral("Mario"))},
        {QStringLiteral("GRANDE"), QStringLiteral("TXT"), Variant(big)},
        {QStringLiteral("DISPARI"), QStringLiteral("TXT"), Variant(odd)}},
       "\n  <Field Name=\"PRIMA\" Type=\"TXT\" Owner=\"0\">TWFyaW8=</Field>" +
           StoredLine("GRANDE", "TXT", big) + StoredLine("DISPARI", "TXT", odd)},
  };
  WindowEnv e;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const int id = e.newInstance();
    TVarRegistry* g = e.player.GlobalRegistry();
    for (const Var& v : c.vars) ASSERT_TRUE(g->SetVar(0, v.name, v.type, v.value));
    // Saved twice: the second time from the lines kept since the first.
    for (int round = 0; round < 2; ++round) {
      ASSERT_TRUE(e.player.InstanceFinalize(true));
      const QByteArray stored = Cp1252::fromUnicode(e.instanceText(id, "VR_DATA"));
      const QByteArray expected = kDecl.toLatin1() + "\n<Registry>" + c.lines + "\n</Registry>\n";
      // Sizes are compared first, and the bytes are compared without printing, so a mismatch in
      // the huge case does not dump megabytes.
      ASSERT_EQ(stored.size(), expected.size());
      EXPECT_TRUE(stored == expected);
      // The instance row holds what was stored, and reads back the values.
      EXPECT_TRUE(Cp1252::fromUnicode(e.dm().IBttProcInstance.field(QStringLiteral("VR_DATA"))->asString()) ==
                  expected);
    }
    ASSERT_TRUE(e.player.InstanceInitialize(true));
    for (const Var& v : c.vars) {
      // Only TXT values are compared after the reload.
      if (v.type != QLatin1String("TXT")) continue;
      // The character beyond the code page comes back whole.
      EXPECT_EQ(g->GetVar(v.name).toString(), v.value.toString());
    }
  }
}

TEST(InstanceSave, LargeValueSavedWithinBoundedMemory) {
  // A value of 20 million characters is stored as some 27 MB of Base64.
  // Held at once as its bytes, its Base64 text, a kept line, an escaped
  // copy of it and the whole registry text, the save took some 130 MB on
  // top of what the registry held; made straight into the stored bytes it
  // needs about the stored size.
  WindowEnv e;
  const int id = e.newInstance();
  TVarRegistry* g = e.player.GlobalRegistry();
  // Set before NOME, so NOME's line is expected last in the stored text.
  ASSERT_TRUE(g->SetVar(0, QStringLiteral("GRANDE"), QStringLiteral("TXT"), Variant(LongValue(20000000, -1))));
  ASSERT_TRUE(g->SetVar(0, QStringLiteral("NOME"), QStringLiteral("TXT"), Variant(QStringLiteral("Mario"))));
  // Skipped where the peak cannot be reset, so no stale peak is measured.
  if (!ResetPeakMemory()) GTEST_SKIP() << "the peak memory of the process cannot be measured here";
  const long before = StatusKb("VmRSS");
  ASSERT_TRUE(e.player.InstanceFinalize(true));
  const long growthMb = (StatusKb("VmHWM") - before) / 1024;
  // The growth from resident size before to peak after must stay under 80 MB.
  EXPECT_LT(growthMb, 80) << "the save grew the process by " << growthMb << " MB";
  const QString stored = e.instanceText(id, "VR_DATA");
  // The stored text must hold the whole large value, more than 26 million characters.
  EXPECT_GT(stored.size(), 26000000);
  // The variables are stored in the order they were set, so NOME's line is last.
  EXPECT_TRUE(stored.endsWith(QStringLiteral("<Field Name=\"NOME\" Type=\"TXT\" Owner=\"0\">TWFyaW8=</Field>\n</Registry>\n")));
}
