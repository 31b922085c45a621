#include "player/uInstanceData.h"

#include <QDir>
#include <QDomDocument>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>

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
const QString kXmlFilter = QStringLiteral("File XML (*.xml)");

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
// reference, which is valid in both text and attribute values. A character
// that XML cannot carry at all is a "?", as in a value's bytes.
QByteArray toLatin1WithReferences(const QString& s) {
  QByteArray out;
  out.reserve(s.size());
  const QList<uint> codes = XmlCarriedText(s).toUcs4();
  for (uint c : codes) {
    if (c < 0x100)
      out.append(static_cast<char>(c));
    else
      out.append("&#" + QByteArray::number(c) + ';');
  }
  return out;
}

void rememberFolderOf(const QString& AFileName) { SetInstanceDataDialogFolder(QFileInfo(AFileName).absolutePath()); }

// Field types of the instance's catalogue, by upper-cased name: all that
// the import compares, so a catalogue of many fields costs little.
QHash<QString, QString> readCatalogue(Tdm& ADm, int AIstanzaID) {
  QHash<QString, QString> out;
  // The types are a handful of texts: each is kept once, and the registry
  // shares it for every variable of that type it takes.
  QSet<QString> types;
  db::FbQuery q(ADm.Database);
  q.setSql(QStringLiteral("SELECT FIELD_NAME, FIELD_TYPE FROM FIELDS_IST\nWHERE ISTANZA_ID=:ISTANZA_ID"));
  q.setInt(QStringLiteral("ISTANZA_ID"), AIstanzaID);
  q.open();
  while (!q.eof()) {
    const QString key = q.asString(QStringLiteral("FIELD_NAME")).trimmed().toUpper();
    if (!out.contains(key)) {
      const QString type = q.asString(QStringLiteral("FIELD_TYPE")).trimmed();
      auto known = types.constFind(type);
      if (known == types.cend()) known = types.insert(type);
      out.insert(key, *known);
    }
    q.next();
  }
  q.close();
  return out;
}

}  // namespace

bool TProcDataImport::IsComplete() const {
  return HasExportProc && HasProc && HasRegistry && !ProcCodice.isEmpty() && !ProcVersione.isEmpty();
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

namespace {

// The first Procedimento and the first Registry under ExportProc, as a
// tree's first-child look-ups would find them; the text of an element is
// all the text inside it.
bool readImport(XmlStreamInput& in, TProcDataImport& AData) {
  AData = TProcDataImport();
  enum class In { Nothing, Proc, Registry } where = In::Nothing;
  bool inVar = false;
  Base64TextReader value;
  // A file of many variables names a handful of types: each is kept once.
  QSet<QString> types;
  for (;;) {
    const QXmlStreamReader::TokenType t = in.next();
    const QXmlStreamReader& r = in.reader();
    switch (t) {
      case QXmlStreamReader::Invalid:
        return false;
      case QXmlStreamReader::EndDocument:
        return true;
      case QXmlStreamReader::StartElement:
        if (in.depth() == 1) {
          // Another document element leaves everything missing.
          if (r.name() != u"ExportProc") return true;
          AData.HasExportProc = true;
        } else if (in.depth() == 2) {
          if (!AData.HasProc && r.name() == u"Procedimento") {
            AData.HasProc = true;
            AData.ProcCodice = r.attributes().value(QLatin1String("Codice")).toString().trimmed();
            AData.ProcVersione = r.attributes().value(QLatin1String("Versione")).toString().trimmed();
            where = In::Proc;
          } else if (!AData.HasRegistry && r.name() == u"Registry") {
            AData.HasRegistry = true;
            where = In::Registry;
          }
        } else if (in.depth() == 3 && where == In::Registry) {
          const QStringView type = r.attributes().value(QLatin1String("Type"));
          auto known = types.constFind(type.toString());
          if (known == types.cend()) known = types.insert(type.toString());
          AData.Vars.push_back({r.attributes().value(QLatin1String("Name")).toString(), *known, QString()});
          inVar = true;
        }
        break;
      case QXmlStreamReader::Characters:
        if (where == In::Proc)
          AData.ProcOggetto += r.text();
        else if (inVar)
          value.add(r.text());
        break;
      case QXmlStreamReader::EndElement:
        if (in.depth() == 2 && inVar) {
          // Every value is Base64: one that is not would otherwise be
          // decoded into whatever its stray letters happen to spell, and
          // stored as such.
          if (!value.valid()) return false;
          AData.Vars.back().Value = value.take();
          inVar = false;
        } else if (in.depth() == 1) {
          where = In::Nothing;
        }
        break;
      default:
        break;
    }
  }
}

}  // namespace

// A file written by a build that stored characters XML cannot carry as
// references reads as the registry does: each such character is a "?".
bool ReadProcDataImport(QIODevice& AFile, TProcDataImport& AData) {
  XmlStreamInput in(&AFile, XmlUncarriedReferences::AsQuestionMarks);
  return readImport(in, AData);
}

bool ReadProcDataImport(const QByteArray& ABytes, TProcDataImport& AData) {
  XmlStreamInput in(ABytes, XmlUncarriedReferences::AsQuestionMarks);
  return readImport(in, AData);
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
        AskSaveFileName(QStringLiteral("Salva Esportazione Dati - Procedimento: ") + label,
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
  const QString label = QStringLiteral("ID: #%1; Codice: %2; Ver: %3").arg(id).arg(codice, versione);

  if (hasCurrentRow(ADm.IBttInstanceIter)) {
    DocMessages::ShowInfo(QStringLiteral("La procedura di importazione non può essere applicata al procedimento "
                                         "selezionato\rin quanto sono già stati generati uno o più documenti."),
                          kImportazioneAnnullata);
    return false;
  }
  if (!DocMessages::ShowMessageYesNo(QStringLiteral("Procedimento selezionato: ") + label +
                                         QStringLiteral("\rVuoi importare i dati per il procedimento selezionato?"),
                                     kImportazioneDati))
    return false;

  const QString fileName =
      AskOpenFileName(QStringLiteral("Seleziona file XML per importazione dati - Procedimento: ") + label,
                      InstanceDataDialogFolder(), kXmlFilter);
  if (fileName.isEmpty()) return false;
  rememberFolderOf(fileName);

  QFile file(fileName);
  if (!file.open(QIODevice::ReadOnly)) {
    DocMessages::ShowWarning(QStringLiteral("Impossibile leggere il file %1.").arg(QDir::toNativeSeparators(fileName)),
                             kImportazioneAnnullata);
    return false;
  }
  TProcDataImport data;
  const bool read = ReadProcDataImport(file, data);
  file.close();
  if (!read || !data.IsComplete()) {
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
    QHash<QString, QString> catalogue;
    try {
      catalogue = readCatalogue(ADm, id);
    } catch (const std::exception&) {
      catalogue.clear();
    }
    // The file is outside input: it is matched against the catalogue by
    // name and type, both without regard to case, and the catalogue's own
    // spelling of the type is what enters the registry.
    for (TVarRegistry::TXmlVar& v : data.Vars) {
      const auto it = catalogue.constFind(v.Name.trimmed().toUpper());
      if (it != catalogue.constEnd() && v.Type.trimmed().compare(*it, Qt::CaseInsensitive) == 0) v.Type = *it;
    }
    const TVarRegistry::TFieldInfoLookup previous = reg.OnGetIstanzaFieldInfo();
    reg.SetOnGetIstanzaFieldInfo([&catalogue](int AIstanzaID, const QString& AFieldName, TFieldsIst& AInfo) {
      const auto it = catalogue.constFind(AFieldName.trimmed().toUpper());
      if (it == catalogue.constEnd()) return false;
      AInfo = TFieldsIst();
      AInfo.IstanzaId = AIstanzaID;
      AInfo.FieldName = it.key();
      AInfo.FieldType = *it;
      return true;
    });
    imported = reg.ImportVars(data.Vars, id);
    reg.SetOnGetIstanzaFieldInfo(previous);
    // What is left of the file is not needed while the registry is saved.
    std::vector<TVarRegistry::TXmlVar>().swap(data.Vars);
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
