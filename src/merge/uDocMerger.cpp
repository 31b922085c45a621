#include "merge/uDocMerger.h"

#include <QDir>
#include <QDomDocument>
#include <QFile>
#include <QFileInfo>
#include <exception>

#include "documents/uDocExpression.h"
#include "documents/uDocField.h"
#include "documents/uDocUtils.h"
#include "documents/uVarRegistry.h"
#include "platform/DelphiFormat.h"
#include "platform/IoErrors.h"
#include "platform/MessageBox.h"
#include "platform/TxmFile.h"
#include "platform/XmlValues.h"
#include "player/uPlayer.h"
#include "rtfengine/rpbasereport.h"
#include "rtfengine/rpfunc.h"
#include "rtfengine/rprtf.h"
#include "store/ConfManager.h"

bool RTFMergeResult = true;

namespace {

// A step that cannot go on: the run ends as a failure with this reason.
class MergeFailure : public std::runtime_error {
 public:
  explicit MergeFailure(const QString& why) : std::runtime_error(why.toStdString()), reason(why) {}
  QString reason;
};

QString withExtension(const QString& fileName, const QString& ext) {
  const QFileInfo fi(fileName);
  const QString dir = fi.path();
  return (dir == QLatin1String(".") && !fileName.startsWith(QLatin1String("./")) ? QString() : dir + u'/') +
         fi.completeBaseName() + ext;
}

void showError(const QString& text) {
  MessageBoxService::instance().show(text, QStringLiteral("Errore"), MsgIcon::Error, MsgButtonSet::Ok, MsgButton::Ok);
}

}  // namespace

// ---------------------------------------------------------------------------
// Creation

TDocMerger::TDocMerger(QObject* AOwner) : QObject(AOwner) {
  setObjectName(QStringLiteral("DocMerger"));
  RTFMergeResult = true;
  RTFOutStream.open(QIODevice::ReadWrite);
  // The control reports its errors to the run, which ends as a failure:
  // no box of its own.
  TC.OnError = [](const QString&, bool& cancelDisplay) { cancelDisplay = true; };
  TCShadow.OnError = [](const QString&, bool& cancelDisplay) { cancelDisplay = true; };
  TCShadow.OnTableCreated = [this](int tableId, int& newTableId) { TCShadowTableCreated(tableId, newTableId); };
  // Values are text: a backslash in one must never become a field delimiter
  // of the template engine. Only the IF writer writes real delimiters.
  TC.SetLiteralBackslash(true);
  TCShadow.SetLiteralBackslash(true);

  FUDFList = std::make_unique<TRpUDFList>();
  TRpUDF* f = FUDFList->Functions().Add();
  f->SetName(QStringLiteral("CHKLITEMVALUE"));
  f->SetArgMinCount(2);
  f->SetArgMaxCount(2);
  f->SetResultType(udfrTRpReportVariable);
  f->OnCalculate = [this](TRpBaseReport*, TRpUDFArgs& Args, int ArgCount, TRpObject* UDFResult) {
    auto* result = dynamic_cast<TRpReportVariable*>(UDFResult);
    if (!result) return;
    result->SetAsString(QString());
    if (ArgCount != 2 || Args.size() < 2) return;
    auto* a0 = dynamic_cast<TRpReportVariable*>(Args[0]);
    auto* a1 = dynamic_cast<TRpReportVariable*>(Args[1]);
    const QString name = a0 ? a0->AsString() : QString();
    bool ok = false;
    int index = a1 ? a1->AsString().trimmed().toInt(&ok) : 0;
    if (!ok) index = 0;
    const TDocField* field = FindFieldByName(name);
    if (field && field->IsCheckList()) result->SetAsString(CheckListItemValue(field, index));
  };

  RpRTF1 = std::make_unique<TRpRTF>();
  RpRTF1->SetOutFile(QStringLiteral("outfile.doc"));
  RpRTF1->SetTrueValue(QStringLiteral("True"));
  RpRTF1->SetFalseValue(QStringLiteral("False"));
  RpRTF1->SetUDFList(FUDFList.get());
  RpRTF1->SetUnicodeByDefault(false);
  // The engine writes this number as the charset of every font of the
  // document, and it writes its text in Windows-1252. "Default" (1) means
  // the system's own code page only to a Windows reader: other word
  // processors read the bytes as Latin-1, where the euro sign of a currency
  // format (and every other Windows-1252 sign from 128 to 159) becomes a
  // control character and is lost. 0 names Windows-1252 itself.
  RpRTF1->SetCharset(0);  // ANSI_CHARSET
  RpRTF1->SetLang(0);
  RpRTF1->SetOptions(rpOpt(eoGraphicsBinary) | rpOpt(eoDotAsColon));
  RpRTF1->SetDisableControls(true);
}

TDocMerger::~TDocMerger() {
  RemoveWorkFiles();
  ClearFieldDefs();
  RpRTF1.reset();
}

void TDocMerger::ClearFieldDefs() {
  for (TDocField* f : FFieldDefs) delete f;
  FFieldDefs.clear();
  FFieldByName.clear();
}

void TDocMerger::AddFiles(const QString& AFieldDefsFileName, const QString& FieldValueFileName) {
  FMergeFieldDefsList.append(AFieldDefsFileName);
  FMergeFieldValuesList.append(FieldValueFileName);
}

TVarRegistry* TDocMerger::GlobalRegistry() const {
  if (ObjGlobalRegistry) return ObjGlobalRegistry;
  return ObjPlayer ? ObjPlayer->GlobalRegistry() : nullptr;
}

TVarRegistry* TDocMerger::LocalRegistry() const {
  if (ObjLocalRegistry) return ObjLocalRegistry;
  return ObjPlayer ? ObjPlayer->LocalRegistry() : nullptr;
}

// ---------------------------------------------------------------------------
// The run

bool TDocMerger::Run() {
  // A run never inherits an earlier run's success or output.
  RTFMergeResult = false;
  FLastError.clear();
  FFailureCause.clear();
  RTFOutStream.buffer().clear();
  RTFOutStream.seek(0);
  try {
    DoMergeS();
    RTFMergeResult = true;
  } catch (const MergeFailure& e) {
    FLastError = e.reason;
  } catch (const TTextControlError& e) {
    FLastError = e.Message();
  } catch (const EIOError& e) {
    // The engine could not write the document: the user learns why and
    // where, with the engine's own text as detail.
    FLastError = QString::fromUtf8(e.what());
    if (e.DiskFull)
      FFailureCause = MessageWithCause(DiskFullLine(e.Path.isEmpty() ? QStringLiteral("documento") : e.Path), FLastError);
    else if (!e.Path.isEmpty())
      FFailureCause = MessageWithCause(QStringLiteral("Impossibile scrivere il file: ") + e.Path, FLastError);
  } catch (const std::exception& e) {
    FLastError = QString::fromUtf8(e.what());
  } catch (...) {
    FLastError = QStringLiteral("errore sconosciuto");
  }
  delete FExprEval;
  FExprEval = nullptr;
  RemoveWorkFiles();
  if (!RTFMergeResult) {
    RTFOutStream.buffer().clear();
  }
  RTFOutStream.seek(0);
  return RTFMergeResult;
}

bool TDocMerger::Merge() {
  if (Run()) return true;
  DocMessages::ShowWarning(MessageWithCause(QStringLiteral("Errore durante l'elaborazione del documento."), FFailureCause),
                           QStringLiteral("Attenzione"));
  return false;
}

void TDocMerger::DoMergeS() {
  FMergedFileList.clear();
  if (FMergeFieldDefsList.isEmpty()) throw MergeFailure(QStringLiteral("nessun documento da elaborare"));
  for (const QString& name : std::as_const(FMergeFieldDefsList)) {
    FCurrentDocument = name;
    if (!LoadDocTemplate(FCurrentDocument))
      throw MergeFailure(QStringLiteral("modello del documento non leggibile: ") + FCurrentDocument);
    if (!LoadDocFieldValuesS()) throw MergeFailure(QStringLiteral("valori del documento non leggibili"));

    FExprEval = new TDocExpression(this, false);
    FExprEval->Interpreter()->OnGetValue = [this](TJvInterpreterExpression*, const QString& Identifier,
                                                  Variant& Value, TJvInterpreterArgs& Args, bool& Done) {
      Value = Variant(QString());
      const QString id = Identifier.toUpper();
      if (const TDocField* f = FindFieldByName(id)) {
        if (f->IsNumber()) {
          // A text that is no number fails the evaluation.
          Value = Variant(StrToFloat(f->ValueAsString.trimmed()));
        } else {
          Value = Variant(f->ValueAsString);
        }
        Done = true;
        return;
      }
      FuncGetValue(FExprEval, id, Value, Args, Done);
    };
    FExprEval->OnGetTableColSum = [this](TDocExpression*, const QString& TableName, const QString& ColName,
                                         bool& Done, QString&, Variant& Value) {
      Done = false;
      const TDocField* f = FindFieldByName(TableName.toUpper());
      if (!f || !f->IsTable() || !f->DataSourceDefs()) return;
      db::MemTable& cols = *f->DataSourceDefs();
      bool numeric = false;
      cols.first();
      while (!cols.eof()) {
        if (cols.field(QStringLiteral("ColFieldName"))->asString() == ColName) {
          numeric = cols.field(QStringLiteral("ColFieldType"))->asString() == QLatin1String("NUM");
          break;
        }
        cols.next();
      }
      if (!numeric) return;
      Variant sum;
      if (!TblColSumFromMarkup(f->ValueAsString, ColName, sum)) return;
      Value = sum;
      Done = true;
    };
    FExprEval->OnGetChekcListItemValue = [this](TDocExpression*, const QString& CheckListName, int Index,
                                                bool& Done, QString&, Variant& Value) {
      Done = false;
      const TDocField* f = FindFieldByName(CheckListName.toUpper());
      if (!f || !f->IsCheckList()) return;
      Value = Variant(CheckListItemValue(f, Index));
      Done = true;
    };

    MergeDocument();

    delete FExprEval;
    FExprEval = nullptr;

    // The engine writes its values as Windows-1252 bytes: a template in the
    // Mac or a PC character set goes to it as a Windows-1252 document, so
    // that its text and the engine's read alike.
    TC.ToWindows1252();

    const QString rtfName = withExtension(FCurrentDocument, QStringLiteral(".rtf"));
    FWorkFiles.append(rtfName);
    if (!TC_SaveFile(rtfName)) throw MergeFailure(QStringLiteral("documento non salvato: ") + rtfName);
    FMergedFileList.append(rtfName);

    RpRTF1->SetInFile(rtfName);
    RpRTF1->SetOutFile(rtfName);
    RpRTF1->ClearVars();
    for (const TDocField* f : FFieldDefs) {
      if (f->IsNumber()) {
        const Variant v = ConvertToFloat(Variant(f->ValueAsString));
        RpRTF1->CreateVar(f->FieldName(), v.isEmptyOrNull() ? 0.0L : (long double)v.toDouble());
      } else {
        RpRTF1->CreateVar(f->FieldName(), f->ValueAsString);
      }
    }
    RpRTF1->ExecuteStream(QList<IRpDataSet*>(), &RTFOutStream);
  }
}

void TDocMerger::RemoveWorkFiles() {
  for (const QString& f : std::as_const(FWorkFiles))
    if (!f.isEmpty() && QFile::exists(f)) QFile::remove(f);
  FWorkFiles.clear();
}

// ---------------------------------------------------------------------------
// Template and values

bool TDocMerger::LoadDocTemplate(const QString& APackageFileName) {
  if (!QFileInfo(APackageFileName).isFile()) return false;
  QFile file(APackageFileName);
  if (!file.open(QIODevice::ReadOnly)) return false;
  // One streaming pass: a definition may hold fields with very many choices
  // or columns, which a tree of the whole package would multiply.
  TDocDefinitionXml def;
  if (!ReadDocDefinitionXml(file, {QStringLiteral("DocData")}, true, def)) return false;
  file.close();
  // Not a definition: it is left where it is.
  if (!def.IsDoc) return false;

  // From here on the definition and the template are work files of the run.
  FWorkFiles.append(APackageFileName);
  for (std::unique_ptr<TDocField>& f : def.Fields) {
    // A later definition of a name already given is kept in the list (it
    // still becomes a report variable) but never found by name.
    const QString key = f->FieldName().toCaseFolded();
    if (!FFieldByName.contains(key)) FFieldByName.insert(key, f.get());
    FFieldDefs.push_back(f.release());
  }

  FTCCurrentFileName = withExtension(APackageFileName, QStringLiteral(".txm"));
  FWorkFiles.append(FTCCurrentFileName);
  if (QFile::exists(FTCCurrentFileName)) QFile::remove(FTCCurrentFileName);

  bool result = false;
  const auto data = def.Texts.constFind(QStringLiteral("DocData"));
  if (data != def.Texts.constEnd()) {
    if (DecodeBase64ToFile(*data, FTCCurrentFileName)) result = TC_LoadFile(FTCCurrentFileName);
  }
  if (QFile::exists(FTCCurrentFileName)) QFile::remove(FTCCurrentFileName);
  if (QFile::exists(APackageFileName)) QFile::remove(APackageFileName);
  return result;
}

bool TDocMerger::LoadDocFieldValuesS() {
  if (!ObjConf || (!ObjPlayer && !ObjGlobalRegistry)) return false;
  try {
    for (TDocField* f : FFieldDefs) {
      f->ValueAsString.clear();
      Variant v;
      if (ObjConf->IsConfVar(f->FieldName(), v)) {
        f->ValueAsString = v.isEmptyOrNull() ? QString() : v.toString();
        continue;
      }
      TVarRegistry* reg = f->FieldScopeLocal() == QLatin1String("S") ? LocalRegistry() : GlobalRegistry();
      if (!reg) continue;
      v = reg->GetVar(f->FieldName());
      if (!v.isEmptyOrNull()) f->ValueAsString = v.toString();
      // Earlier versions stored an empty time as its edit mask (":").
      if (f->IsTime()) f->ValueAsString = TimeFieldText(f->ValueAsString);
    }
  } catch (const std::exception&) {
    return false;
  }
  return true;
}

bool TDocMerger::TC_LoadFile(const QString& AFileName) {
  const int format = TC_GetFileFormat(AFileName);
  try {
    if (format == TTextControl::fmtInternal) {
      txm::Page page;
      qint64 offset = 0;
      if (!txm::ReadHeader(AFileName, page, offset)) throw std::runtime_error("header");
      TC.SetPageMarginL(page.LeftMargin);
      TC.SetPageMarginT(page.TopMargin);
      TC.SetPageMarginR(page.RightMargin);
      TC.SetPageMarginB(page.BottomMargin);
      TC.SetPageHeight(page.Height);
      TC.SetPageWidth(page.Width);
      TC.Load(AFileName, offset, TTextControl::fmtInternal, false);
    } else {
      TC.Load(AFileName, 0, format, false);
      void (TTextControl::*setters[6])(int) = {&TTextControl::SetPageWidth,   &TTextControl::SetPageHeight,
                                               &TTextControl::SetPageMarginL, &TTextControl::SetPageMarginT,
                                               &TTextControl::SetPageMarginR, &TTextControl::SetPageMarginB};
      for (int i = 0; i < 6; ++i)
        if (TC.LoadSaveAttribute(i) > 0) (TC.*setters[i])(TC.LoadSaveAttribute(i));
      TC.SetSelStart(0);
    }
    return true;
  } catch (...) {
    showError(QStringLiteral("Impossibile aprire il file %1.").arg(QDir::toNativeSeparators(AFileName)));
    return false;
  }
}

bool TDocMerger::TC_SaveFile(const QString& AFileName) {
  const int format = TC_GetFileFormat(AFileName);
  try {
    if (format == TTextControl::fmtInternal) {
      txm::Page page;
      page.LeftMargin = TC.PageMarginL();
      page.TopMargin = TC.PageMarginT();
      page.RightMargin = TC.PageMarginR();
      page.BottomMargin = TC.PageMarginB();
      page.Height = TC.PageHeight();
      page.Width = TC.PageWidth();
      if (!txm::WriteHeader(AFileName, page)) throw std::runtime_error("header");
      TC.Save(AFileName, txm::kHeaderSize, TTextControl::fmtInternal, false);
    } else {
      const int values[6] = {TC.PageWidth(),   TC.PageHeight(),  TC.PageMarginL(),
                             TC.PageMarginT(), TC.PageMarginR(), TC.PageMarginB()};
      for (int i = 0; i < 6; ++i) TC.SetLoadSaveAttribute(i, values[i]);
      TC.Save(AFileName, 0, format, false);
    }
    return true;
  } catch (...) {
    showError(QStringLiteral("Impossibile salvare il file %1.").arg(QDir::toNativeSeparators(AFileName)));
    return false;
  }
}
