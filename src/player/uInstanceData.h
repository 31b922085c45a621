#pragma once
// Export and import of the instance-wide variables of an instance, as an
// XML file that another instance of the same procedure (or, after a
// question, of another one) can load before any of its documents exists:
//
//   <?xml version="1.0" encoding="ISO-8859-1"?>
//   <ExportProc>
//     <Procedimento Codice="ABC" Versione="2">Subject of the instance</Procedimento>
//     <Registry>
//       <Field Name="IMPORTO" Type="NUM" Owner="0">MTIzNCw1</Field>
//     </Registry>
//   </ExportProc>
//
// Both work on the current row of the data module's instance dataset and
// on the registries that the player holds; file names are asked through
// the file-dialog service, outcomes told through message boxes.
#include <QByteArray>
#include <QString>
#include <vector>

#include "documents/uVarRegistry.h"

class QIODevice;
class Tdm;
class TVoPlayer;

// What an import reads from a file, in one streaming pass: the file may
// be as large as the bounded reader allows, so no tree of it is built and
// each value is held once, decoded.
struct TProcDataImport {
  bool HasExportProc = false;  // the document element is ExportProc
  bool HasProc = false;        // ... with a Procedimento child
  bool HasRegistry = false;    // ... and a Registry child
  QString ProcCodice;          // trimmed, empty when absent
  QString ProcVersione;        // trimmed, empty when absent
  QString ProcOggetto;         // read, not used
  // The child elements of the first Registry, in file order.
  std::vector<TVarRegistry::TXmlVar> Vars;
  // All three elements are there and both attributes have a value.
  bool IsComplete() const;
};

// The bytes of an export file (ISO-8859-1; characters beyond it are
// written as character references).
QByteArray BuildExportProcXml(const QString& ACodice, const QString& AVersione, const QString& AOggetto,
                              const TVarRegistry& ARegistry);
// Reads an import file. False when the input is not a well-formed
// document that the bounded reader accepts, or when a value of the
// registry is not Base64; what is missing stays empty.
bool ReadProcDataImport(QIODevice& AFile, TProcDataImport& AData);
bool ReadProcDataImport(const QByteArray& ABytes, TProcDataImport& AData);
// "<code>_<version>_<id>.xml", made safe as a file name.
QString ExportProposedFileName(const QString& ACodice, const QString& AVersione, int AIstanzaID);

// The folder the export and import dialogs start in: the folder of the
// last file chosen, else the user's home folder.
QString InstanceDataDialogFolder();
void SetInstanceDataDialogFolder(const QString& AFolder);

// True when the file was written.
bool EsportaDatiProcedimento(Tdm& ADm, TVoPlayer& APlayer, bool AIstInitialize);
// True when variables were imported (callers rely on the messages only).
bool ImportaDatiProcedimento(Tdm& ADm, TVoPlayer& APlayer, bool AIstInitialize, bool AIstFinalize);
