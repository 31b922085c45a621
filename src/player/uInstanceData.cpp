#include "player/uInstanceData.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>

#include "documents/uVarRegistry.h"
#include "platform/Base64.h"
#include "platform/FileDialogs.h"
#include "platform/FilePaths.h"
#include "platform/MessageBox.h"
#include "platform/WaitCursor.h"
#include "platform/XmlValues.h"
#include "platform/db/FbQuery.h"
#include "player/uPlayer.h"
#include "store/Datamodule.h"
#include "store/Global.h"

namespace {

const QString kInformazioni = QStringLiteral("Informazioni");
const QString kAttenzione = QStringLiteral("Attenzione");
const QString kImportazioneAnnullata = QStringLiteral("Importazione annullata");
const QString kImportazioneDati = QStringLiteral("Importazione dati procedimento");
const QString kXmlFilter = QStringLiteral("XML file (*.xml)");

QString g_dialogFolder;

bool hasCurrentRow(const db::DataSet& ds) { return ds.isActive() && !ds.isEmpty(); }

QString text(const db::DataSet& ds, const char* name) {
  const db::Field* f = ds.findField(QString::fromLatin1(name));
  return f ? f->asString() : QString();
}

int integer(const db::DataSet& ds, const char* name) {
  const db::Field* f = ds.findField(QString::fromLatin1(name));
  return f ? f->asInteger() : 0;
}

// Latin-1 bytes; what Latin-1 cannot hold goes in as a character
// reference, which is valid in both text and attribute values.
QByteArray toLatin1WithReferences(const QString& s) {
  QByteArray out;
  out.reserve(s.size());
  const QList<uint> codes = s.toUcs4();
  for (uint c : codes) {
    if (c < 0x100)
      out.append(static_cast<char>(c));
    else
      out.append("&#" + QByteArray::number(c) + ';');
  }
  return out;
}

void rememberFolderOf(const QString& AFileName) { SetInstanceDataDialogFolder(QFileInfo(AFileName).absolutePath()); }

// Field types of the instance's catalogue, by upper-cased name.
QHash<QString, TFieldsIst> readCatalogue(Tdm& ADm, int AIstanzaID) {
  QHash<QString, TFieldsIst> out;
  db::FbQuery q(ADm.Database);
  q.setSql(QStringLiteral("SELECT * FROM FIELDS_IST\nWHERE ISTANZA_ID=:ISTANZA_ID"));
  q.setInt(QStringLiteral("ISTANZA_ID"), AIstanzaID);
  q.open();
  while (!q.eof()) {
    TFieldsIst r;
    r.FieldsIstId = q.asInteger(QStringLiteral("FIELDS_IST_ID"));
    r.IstanzaId = q.asInteger(QStringLiteral("ISTANZA_ID"));
    r.FieldName = q.asString(QStringLiteral("FIELD_NAME"));
    r.FieldType = q.asString(QStringLiteral("FIELD_TYPE")).trimmed();
    r.FieldProps = q.asString(QStringLiteral("FIELD_PROPS"));
    r.FromDoc = q.asString(QStringLiteral("FROM_DOC")) == u"S";
    r.FromTrigger = q.asString(QStringLiteral("FROM_TRIGGER")) == u"S";
    const QString key = r.FieldName.trimmed().toUpper();
    if (!out.contains(key)) out.insert(key, r);
    q.next();
  }
  q.close();
  return out;
}

}  // namespace

bool TProcDataImport::IsComplete() const {
  return !ExportProcNode.isNull() && !ProcNode.isNull() && !RegistryNode.isNull() && !ProcCodice.isEmpty() &&
         !ProcVersione.isEmpty();
}

QByteArray BuildExportProcXml(const QString& ACodice, const QString& AVersione, const QString& AOggetto,
                              const TVarRegistry& ARegistry) {
  QDomDocument doc;
  QDomElement root = doc.createElement(QStringLiteral("ExportProc"));
  doc.appendChild(root);
  QDomElement proc = doc.createElement(QStringLiteral("Procedimento"));
  proc.setAttribute(QStringLiteral("Codice"), ACodice);
  proc.setAttribute(QStringLiteral("Versione"), AVersione);
  proc.appendChild(doc.createTextNode(AOggetto));
  root.appendChild(proc);
  ARegistry.ExportToXML(root);
  return QByteArrayLiteral("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n") +
         toLatin1WithReferences(doc.toString(2));
}

bool ReadProcDataImport(const QByteArray& ABytes, TProcDataImport& AData) {
  AData = TProcDataImport();
  if (!ParseXmlBytes(ABytes, AData.Doc)) return false;
  const QDomElement root = AData.Doc.documentElement();
  if (root.tagName() != QLatin1String("ExportProc")) return true;
  AData.ExportProcNode = root;
  AData.ProcNode = root.firstChildElement(QStringLiteral("Procedimento"));
  AData.RegistryNode = root.firstChildElement(QStringLiteral("Registry"));
  if (!AData.ProcNode.isNull()) {
    AData.ProcCodice = AData.ProcNode.attribute(QStringLiteral("Codice")).trimmed();
    AData.ProcVersione = AData.ProcNode.attribute(QStringLiteral("Versione")).trimmed();
    AData.ProcOggetto = AData.ProcNode.text();
  }
  // Every value is Base64: one that is not would otherwise be decoded into
  // whatever its stray letters happen to spell, and stored as such.
  for (QDomElement e = AData.RegistryNode.firstChildElement(); !e.isNull(); e = e.nextSiblingElement())
    if (!IsValidBase64(e.text())) return false;
  return true;
}

QString ExportProposedFileName(const QString& ACodice, const QString& AVersione, int AIstanzaID) {
  return SanitizeFileName(QStringLiteral("%1_%2_%3.xml").arg(ACodice, AVersione).arg(AIstanzaID));
}

QString InstanceDataDialogFolder() {
  if (!g_dialogFolder.isEmpty() && QFileInfo(g_dialogFolder).isDir()) return g_dialogFolder;
  return QDir::homePath();
}

void SetInstanceDataDialogFolder(const QString& AFolder) { g_dialogFolder = AFolder; }

bool EsportaDatiProcedimento(Tdm& ADm, TVoPlayer& APlayer, bool AIstInitialize) {
  const db::DataSet& inst = ADm.IBttProcInstance;
  if (!hasCurrentRow(inst)) return false;
  const int id = integer(inst, "ISTANZA_ID");
  const QString codice = text(inst, "LK_PROC_CODICE");
  const QString versione = text(inst, "LK_PROC_VER");
  const QString label = QStringLiteral("ID: #%1; Codice: %2; Ver: %3").arg(id).arg(codice, versione);

  QString fileName;
  {
    WaitCursor wait;
    fileName =
        AskSaveFileName(QStringLiteral("Salva Esportazione Dati - Procedimento:") + label,
                        InstanceDataDialogFolder() + u'/' + ExportProposedFileName(codice, versione, id), kXmlFilter);
  }
  if (fileName.isEmpty()) return false;
  if (QFileInfo(fileName).suffix().isEmpty()) fileName += QStringLiteral(".xml");
  rememberFolderOf(fileName);

  if (AIstInitialize && !APlayer.InstanceInitialize(true)) return false;
  const QByteArray bytes = BuildExportProcXml(codice, versione, text(inst, "OGGETTO"), *APlayer.GlobalRegistry());
  if (!WriteFileBytes(fileName, bytes)) {
    // Telling success for a file that is not there would lose the data.
    ADm.ShowWarning(QStringLiteral("Impossibile scrivere il file %1.").arg(QDir::toNativeSeparators(fileName)),
                    kAttenzione);
    return false;
  }
  ADm.ShowInfo(QStringLiteral("Esportazione dati terminata con successo."), kInformazioni);
  return true;
}

bool ImportaDatiProcedimento(Tdm& ADm, TVoPlayer& APlayer, bool AIstInitialize, bool AIstFinalize) {
  const db::DataSet& inst = ADm.IBttProcInstance;
  if (!hasCurrentRow(inst)) return false;
  const int id = integer(inst, "ISTANZA_ID");
  const QString codice = text(inst, "LK_PROC_CODICE");
  const QString versione = text(inst, "LK_PROC_VER");
  const QString label = QStringLiteral("ID=: #%1; Codice: %2; Ver: %3").arg(id).arg(codice, versione);

  if (hasCurrentRow(ADm.IBttInstanceIter)) {
    DocMessages::ShowInfo(QStringLiteral("La proceddura di importazione non può essere applicata al procedimento "
                                         "selezionato\rin quanto sono già stati generati uno o più documenti."),
                          kImportazioneAnnullata);
    return false;
  }
  if (!DocMessages::ShowMessageYesNo(QStringLiteral("Procedimento selezionato: ") + label +
                                         QStringLiteral("\rVuoi importare i dati per il procedimento selezionato?"),
                                     kImportazioneDati))
    return false;

  const QString fileName =
      AskOpenFileName(QStringLiteral("Seleziona file XML per importazione dati - Procedimento:") + label,
                      InstanceDataDialogFolder(), kXmlFilter);
  if (fileName.isEmpty()) return false;
  rememberFolderOf(fileName);

  QFile file(fileName);
  if (!file.open(QIODevice::ReadOnly)) {
    DocMessages::ShowWarning(QStringLiteral("Impossibile leggere il file %1.").arg(QDir::toNativeSeparators(fileName)),
                             kImportazioneAnnullata);
    return false;
  }
  // The bounded reader refuses more than an export file can hold.
  const QByteArray bytes = file.read(qint64(64) * 1024 * 1024 + 1);
  file.close();
  TProcDataImport data;
  if (!ReadProcDataImport(bytes, data) || !data.IsComplete()) {
    DocMessages::ShowInfo(QStringLiteral("Errore formato dati."), kImportazioneAnnullata);
    return false;
  }

  bool goOn = true;
  if (data.ProcCodice != codice) {
    goOn = DocMessages::ShowMessageOkCanc(
        QStringLiteral("Il file di importazione è stato generato da un procedimento diverso da quello "
                       "selezionato.\r") +
            QStringLiteral("Procedimento selezionato: %1").arg(codice) + u'\r' +
            QStringLiteral("Procedimento origine del file di importazione: %1").arg(data.ProcCodice) + u'\r' +
            QStringLiteral("Vuoi continuare?") + u'\r' +
            QStringLiteral("In caso affermativo saranno importati solo i campi compatibili con il procedimento "
                           "selezionato."),
        kImportazioneDati);
  } else if (data.ProcVersione != versione) {
    goOn = DocMessages::ShowMessageOkCanc(
        QStringLiteral("La Versione del procedimento selezionato [%1] è diversa dalla Versione relativa ai dati "
                       "da importare[%2]")
                .arg(versione, data.ProcVersione) +
            QStringLiteral("\rVuoi continuare?"),
        kImportazioneDati);
  }
  if (!goOn) {
    ADm.ShowInfo(QStringLiteral("Importazione dati annullata."), kInformazioni);
    return false;
  }

  if (AIstInitialize) {
    if (!APlayer.InstanceInitialize(true)) return false;
  } else if (!ADm.mmGlobalVarReg.isActive()) {
    ADm.mmGlobalVarReg.open();
  }

  TVarRegistry& reg = *APlayer.GlobalRegistry();
  bool imported = false;
  {
    WaitCursor wait;
    QHash<QString, TFieldsIst> catalogue;
    try {
      catalogue = readCatalogue(ADm, id);
    } catch (const std::exception&) {
      catalogue.clear();
    }
    // The file is outside input: it is matched against the catalogue by
    // name and type, both without regard to case, and the catalogue's own
    // spelling of the type is what enters the registry.
    QDomElement registry = data.RegistryNode;
    for (QDomElement e = registry.firstChildElement(); !e.isNull(); e = e.nextSiblingElement()) {
      const auto it = catalogue.constFind(e.attribute(QStringLiteral("Name")).trimmed().toUpper());
      if (it != catalogue.constEnd() &&
          e.attribute(QStringLiteral("Type")).trimmed().compare(it->FieldType, Qt::CaseInsensitive) == 0)
        e.setAttribute(QStringLiteral("Type"), it->FieldType);
    }
    const TVarRegistry::TFieldInfoLookup previous = reg.OnGetIstanzaFieldInfo();
    reg.SetOnGetIstanzaFieldInfo([&catalogue](int, const QString& AFieldName, TFieldsIst& AInfo) {
      const auto it = catalogue.constFind(AFieldName.trimmed().toUpper());
      if (it == catalogue.constEnd()) return false;
      AInfo = *it;
      return true;
    });
    imported = reg.ImportFromXMLNode(registry, id);
    reg.SetOnGetIstanzaFieldInfo(previous);
  }
  if (!imported) {
    // Half an import is not kept: the registry goes back to what the
    // instance holds.
    APlayer.LoadGlobalRegistryData();
    ADm.ShowWarning(QStringLiteral("Errore durante l'importazione dei dati. Operazione annullata."), kAttenzione);
    return false;
  }
  if (AIstFinalize) {
    try {
      APlayer.InstanceFinalize(true);
    } catch (const std::exception& e) {
      // Not stored (a full disk, a lost connection): the instance keeps the
      // values it had, in the database and in the player.
      APlayer.UndoPendingWork();
      ADm.ShowFailure(QStringLiteral("Errore durante l'importazione dei dati. Operazione annullata."), e);
      return false;
    }
  }
  ADm.ShowInfo(QStringLiteral("Importazione dati terminata con successo."), kInformazioni);
  return true;
}
