#include "rtfengine/rprtf.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileDevice>
#include <QSaveFile>
#include <QTemporaryFile>
#include <QVarLengthArray>
#include <algorithm>
#include <cerrno>
#include <climits>
#include <typeinfo>

#include "platform/Cp1252.h"

// ---------------------------------------------------------------------------
// Blocks

TRpScanInfo::TRpScanInfo(TRpRTF* owner, int number, int level, int rplngId, int cmpos, int pnt,
                         IRpDataSet* ds, bool page, bool noeof, bool iswhile, const QString& whileString)
    : FOwnerReport(owner), FNumber(number), FLevel(level), FrplngId(rplngId), FScanPnt(pnt),
      FCmPosition(cmpos), FEntryCmPosition(cmpos), FScanEntryPnt(pnt), FFooterCmPosition(cmpos),
      FScanFooterPnt(pnt), FDataSet(ds), FNewPage(page), FNoEof(noeof), FIsWhile(iswhile),
      FWhileString(whileString) {}

void TRpScans::EnterScan(int m_cmpos, int m_pnt, IRpDataSet* Ds, bool m_page, bool m_noeof,
                         bool m_iswhile, const QString& swh, int mrplngId) {
  ++FScLevel;
  if (FScLevel > FScLevelMax) FScLevelMax = FScLevel;
  ++FScCount;
  // The blocks lie side by side, with room for those of a usual template at
  // once. They move only while the template is compiled, when nobody holds
  // them.
  if (FArrScanInfo.empty()) FArrScanInfo.reserve(64);
  FArrScanInfo.emplace_back(FOwnerReport, FScCount, FScLevel, mrplngId, m_cmpos, m_pnt, Ds, m_page, m_noeof,
                            m_iswhile, swh);
  if (FScanNum.size() < FScLevel) FScanNum.resize(FScLevel);
  FScanNum[FScLevel - 1] = FScCount;
}

void TRpScans::ExitScan() {
  if (FScLevel == 0) return;
  --FScLevel;
  if (FScLevel == 0) {
    FScLevelMax = 0;
    FScanNum.clear();
  }
}

void TRpScans::SetScanEntry(int m_cmpos, int m_pnt) {
  TRpScanInfo* s = GetTopScanInfo();
  if (!s) return;
  s->FEntryCmPosition = m_cmpos;
  s->FScanEntryPnt = m_pnt;
  s->FIsEntry = true;
}

void TRpScans::SetScanFooter(int m_cmpos, int m_pnt) {
  TRpScanInfo* s = GetTopScanInfo();
  if (!s) return;
  s->FFooterCmPosition = m_cmpos;
  s->FScanFooterPnt = m_pnt;
  s->FIsFooter = true;
}

int TRpScans::GetCurrentScanNum() const {
  if (FScLevel == 0 || FScanNum.size() < FScLevel) return 0;
  return FScanNum[FScLevel - 1];
}

TRpScanInfo* TRpScans::GetTopScanInfo() const { return Block(GetCurrentScanNum()); }

void TRpScans::GoFirst() {
  TRpScanInfo* s = GetCurrentScanInfo();
  if (!s || s->FIsWhile) return;
  if (s->FUseBookMarkList) {
    s->FBookMarkPos = 0;
    if (s->FBookMarkList && !s->FBookMarkList->isEmpty() && s->FDataSet)
      s->FDataSet->GotoBookmark(s->FBookMarkList->at(0));
  } else if (s->FDataSet) {
    s->FDataSet->First();
  }
}

void TRpScans::GoNext() {
  TRpScanInfo* s = GetCurrentScanInfo();
  if (!s || (s->FIsWhile && !s->FDataSet)) return;
  if (s->FUseBookMarkList) {
    ++s->FBookMarkPos;
    if (s->FBookMarkList && s->FBookMarkPos < s->FBookMarkList->size() && s->FDataSet)
      s->FDataSet->GotoBookmark(s->FBookMarkList->at(s->FBookMarkPos));
  } else if (s->FDataSet) {
    s->FDataSet->Next();
  }
}

bool TRpScans::NotDataSetEof() const {
  const TRpScanInfo* s = GetCurrentScanInfo();
  if (!s) return false;
  if (s->FIsWhile && !s->FDataSet) return true;
  if (s->FUseBookMarkList) return s->FBookMarkList && s->FBookMarkPos < s->FBookMarkList->size();
  return s->FDataSet && !s->FDataSet->Eof();
}

bool TRpScans::NotEof() const {
  const TRpScanInfo* s = GetCurrentScanInfo();
  bool r = NotDataSetEof();
  if (s && s->FIsWhile) r = r && LastManageResult();
  return r;
}

bool TRpScans::LastManageResult() const { return FOwnerReport->ManageResult(); }
int TRpScans::GetScanpnt() const {
  const TRpScanInfo* s = GetCurrentScanInfo();
  return s ? s->FScanPnt : 0;
}
int TRpScans::GetScanEntryPnt() const {
  const TRpScanInfo* s = GetCurrentScanInfo();
  return s ? s->FScanEntryPnt : 0;
}

// ---------------------------------------------------------------------------
// Component

TRpRTF::TRpRTF() = default;

void TRpRTF::DisControls(const QList<IRpDataSet*>& DS) {
  FControlStatus.clear();
  for (IRpDataSet* d : DS) {
    FControlStatus.push_back(d ? d->ControlsDisabled() : false);
    if (d) d->DisableControls();
  }
}

void TRpRTF::EnaControls(const QList<IRpDataSet*>& DS) {
  for (int i = 0; i < DS.size() && size_t(i) < FControlStatus.size(); ++i)
    if (DS[i] && !FControlStatus[size_t(i)]) DS[i]->EnableControls();
}

// The run frame shared by the three ways of running a template: the
// datasets' controls are held for the run, the outcome is recorded in
// ExecuteSuccessful and LastErrMsg, and an error still reaches the caller.
void TRpRTF::RunFrame(const QList<IRpDataSet*>& DS, const std::function<void()>& AfterRun) {
  FExecuteSuccessful = true;
  FLastErrMsg = QStringLiteral("No errors.");
  try {
    if (FDisableControls) DisControls(DS);
    ExecReport(DS);
    FUseStream = false;
    if (AfterRun) AfterRun();
    if (OnFinished) OnFinished(this);
    if (FDisableControls) EnaControls(DS);
  } catch (const std::exception& e) {
    FUseStream = false;
    FExecuteSuccessful = false;
    FLastErrMsg = RpErrorText(e);
    try {
      if (FDisableControls) EnaControls(DS);
    } catch (...) {
    }
    throw;
  }
}

void TRpRTF::ExecuteStream(const QList<IRpDataSet*>& DS, QIODevice* OutStream) {
  FOutStream = OutStream;
  FUseStream = true;
  RunFrame(DS, nullptr);
}

void TRpRTF::Execute(const QList<IRpDataSet*>& DS) {
  FUseStream = false;
  FOutStream = nullptr;
  RunFrame(DS, nullptr);
}

void TRpRTF::ExecuteOpen(const QList<IRpDataSet*>& DS, int ShowCmd) {
  FUseStream = false;
  FOutStream = nullptr;
  RunFrame(DS, [&] {
    const int rc = ShellOpenFile(FOutFile, ShowCmd);
    if (rc <= 32)
      throw EIOError(QStringLiteral("Failed to open report results. Error message: ") + geterrrunmsg(rc));
  });
}

void TRpRTF::ExecReport(const QList<IRpDataSet*>& DS) {
  FExecute = true;
  FScs = std::make_unique<TRpScans>(this);
  ResetIifNumber();
  FInDList.clear();
  FInDListOneCharExists = false;
  for (int i = 0; i < DS.size(); ++i) {
    const QString name = DS[i] ? DS[i]->Name().toUpper() : QString();
    FInDList.append(name + u'=' + IntToStr(i));
    if (name.size() == 1) FInDListOneCharExists = true;
  }
  FDFiles = DS;
  try {
    PutField();
  } catch (...) {
    FreeRun();
    throw;
  }
  FreeRun();
}

void TRpRTF::FreeRun() {
  FScs.reset();
  FTmpStream.reset();
  FOwnedOut.reset();
  FOutf = nullptr;
  FOutInBuf = false;
  SettleOut();
  FOutBuf.truncate(0);
  FreeCmStream();
  if (!FTmLoaded) {
    FPFile.clear();
    Flent = -1;
  }
  FDocColorTable.clear();
  FRTFFont.clear();
  FRTFColor.clear();
  FRTFStyle.clear();
  FRTFDocInfo.clear();
  FOutTab.clear();
  FDFiles.clear();
  FInDList.clear();
  FExecute = false;
}

void TRpRTF::CreateTmpStream() {
  FWorkOrigin = 0;
  if (FUseStream && qobject_cast<QBuffer*>(FOutStream)) {
    // In memory the gathered output is the work stream itself. It starts
    // after room for the tables of the document, which are put there at the
    // end, so that the work becomes the document without being copied (see
    // Assemble). The tables read from the template tell their size.
    qsizetype room = 64;
    const QStringList* tables[] = {&FRTFFont, &FRTFColor, &FRTFStyle};
    for (const QStringList* l : tables)
      for (const QString& e : *l) room += e.size();
    FWorkOrigin = room;
    SettleOut();
    FOutBuf.truncate(0);
    FOutBuf.reserve(Flent + Flent / 4 + 4096 + room);
    FOutBuf.fill(' ', room);
    auto* b = new QBuffer(&FOutBuf);
    b->open(QIODevice::ReadWrite);
    b->seek(room);
    FTmpStream.reset(b);
    FOutInBuf = true;
  } else {
    auto* f = new QTemporaryFile(TempFolder() + QStringLiteral("/rprXXXXXX"));
    if (!f->open()) {
      delete f;
      throw EIOError(QStringLiteral("Can't create temporary file"));
    }
    FTmpStream.reset(f);
  }
  FOutf = FTmpStream.get();
}

void TRpRTF::SetOutf(bool workInFile) {
  if (FUseStream) {
    if (!FOutStream) throw EIOError(QStringLiteral("Can't write report results"));
    if (!FOutStream->isOpen() && !FOutStream->open(QIODevice::ReadWrite))
      throw EIOError(QStringLiteral("Can't write report results"));
    // A work file is read back while the document is put together, and can
    // fail half-way: the caller's memory stream then keeps what it held, as
    // the document goes to a buffer of its own first and takes the stream's
    // place only when it is complete.
    if (workInFile && typeid(*FOutStream) == typeid(QBuffer)) {
      auto* b = new QBuffer;
      b->open(QIODevice::ReadWrite);
      FOwnedOut.reset(b);
      FOutf = b;
      return;
    }
    if (!FOutStream->isSequential()) RpSeek(FOutStream, 0);
    FOutf = FOutStream;
  } else {
    // The document is written beside its file and takes the file's name only
    // once complete: a disk that fills up leaves no document cut short.
    auto* f = new QSaveFile(FOutFile);
    if (!f->open(QIODevice::WriteOnly)) {
      delete f;
      throw EIOError(QStringLiteral("Can't create file ") + FOutFile, FOutFile, false);
    }
    FOwnedOut.reset(f);
    FOutf = f;
    FOutfCreated = true;
  }
}

void TRpRTF::Assemble(QByteArray* workMem) {
  QIODevice* work = FTmpStream.get();
  const qint64 start = FOutf->pos();
  auto copy = [&](qint64 from, qint64 to) {
    from = qMax(from, FWorkOrigin);  // the room kept before the work is no output
    if (to <= from) return;
    if (workMem) {
      if (from >= workMem->size()) return;
      FlushOut();
      RpWriteAll(FOutf, workMem->constData() + from, qMin<qint64>(to, workMem->size()) - from);
      return;
    }
    RpSeek(work, from);
    qint64 left = to - from;
    while (left > 0) {
      const QByteArray chunk = RpReadExactly(work, qMin<qint64>(left, 1 << 20));
      FlushOut();
      RpWriteAll(FOutf, chunk);
      left -= chunk.size();
    }
  };
  auto table = [&](int id) {
    switch (id) {
      case rpi::FontTable: OutFontTable(); break;
      case rpi::ColorTable: OutColorTable(); break;
      case rpi::StyleSheet: OutStyle(); break;
      default: break;
    }
  };
  // What the work file still buffers must reach it before it is read back.
  if (!workMem) RpFlush(work);
  if (FOutTab.empty()) {
    copy(0, workMem ? workMem->size() : work->size());
    FlushOut();
    FWritten = FOutf->pos() - start;
    return;
  }
  // The caller's memory buffer takes the work buffer itself: what comes
  // before the last piece of the work (the start of the document and its
  // tables, a few hundred bytes) is written to it and then put in front of
  // that piece, in the room kept there; the piece itself is not copied.
  // Only a plain QBuffer: a class of the caller's built on it may want to see
  // every write.
  auto* target = workMem && FUseStream && typeid(*FOutf) == typeid(QBuffer) ? static_cast<QBuffer*>(FOutf) : nullptr;
  const TRpOutTabRec& last = FOutTab.back();
  const bool inPlace = target && start == 0 && target->isWritable() && last.id == 0 &&
                       last.n2 == workMem->size() && last.n1 <= last.n2;
  // Otherwise the caller's memory stream gets room for the whole document at once.
  if (workMem && !inPlace)
    if (auto* b = qobject_cast<QBuffer*>(FOutf)) b->buffer().reserve(start + workMem->size() + 65536);
  const size_t head = inPlace ? FOutTab.size() - 1 : FOutTab.size();
  for (size_t k = 0; k < head; ++k) {
    copy(FOutTab[k].n1, FOutTab[k].n2);
    table(FOutTab[k].id);
  }
  FlushOut();
  if (inPlace) {
    const qint64 from = qMax(last.n1, FWorkOrigin);
    const qint64 headLen = FOutf->pos();
    if (headLen <= from) {
      QByteArray& doc = target->buffer();
      std::memcpy(workMem->data() + from - headLen, doc.constData(), size_t(headLen));
      // Cutting the front of a buffer moves its start without moving its bytes.
      workMem->remove(0, from - headLen);
      doc.swap(*workMem);
      target->seek(doc.size());
    } else {
      copy(last.n1, last.n2);
      FlushOut();
    }
  }
  FWritten = FOutf->pos() - start;
}

// ---------------------------------------------------------------------------
// The run

void TRpRTF::PutField() {
  FDocColorTable.clear();
  DefLang = IntToStr(FLang);
  FLangPrefix = QStringLiteral("\\lang") + DefLang + u' ';
  SettleOut();
  FOutf = nullptr;
  ResetScanner();
  ReadFileBody();
  if (!FPFile.startsWith("{\\rtf")) {
    if (!FTmLoaded) {
      FPFile.clear();
      Flent = -1;
    }
    throw EBadRtfFormat(QStringLiteral("Template is not RTF file."));
  }
  if (!FOutFile.isEmpty() && QFile::exists(FOutFile)) QFile::remove(FOutFile);
  CreateCmStream();
  CmSaveBegin();
  FUnicodeSkipCount = 1;
  FUcStack.Clear();

  // First pass: compile.
  while (!FileEof()) {
    const QString raw = GetNextReportField();
    // A bare name is its own field text.
    const bool bare = FieldIsName();
    QString tst = bare ? raw : QString(), fldoutstr;
    if (!bare) CutRtString(raw, tst, fldoutstr);
    TRpFieldFormat fmt;
    const int cls = fldnum(tst, fmt);
    CompileField(cls, raw, tst, fldoutstr, fmt);
  }
  CmSaveEnd();
  if (FScs->ScLevel() > 0) {
    const TRpScanInfo* top = FScs->GetTopScanInfo();
    if (top && top->FrplngId == rplngScan)
      throw EIllegalScanUse(QStringLiteral("Nesting error - endscan expected, but end of document found"));
    throw EIllegalIFUse(QStringLiteral("Endif expected, but end of document found"));
  }

  // Second pass: execute into the work stream.
  FInTable = false;
  FLoopItemsFrom = FLoopItemsTo = 0;
  if (FScs->ScCount() > 0) CountLoopBalances();
  FRunPasses = 0;
  NewVarStamp();
  CreateTmpStream();
  Fpnt = 0;
  SeekToBeginCmStream();
  for (;;) {
    // While the work is in memory its size is the output position: the
    // bound is tested here, without a call, at every item.
    if (FOutInBuf) {
      if (OutLen() > kWorkInMemory) SpillWorkToFile();
      else if (OutLen() > FMaxOutputSize) CheckOutputSize();
    }
    if (!FOutInBuf) CheckOutputSize();
    CmReadItemInfo();
    const int32_t id = FCmLastId;
    // Template text and variables are the most frequent items: they go first.
    if (id == rpi::Bloc) {
      wrBlock(FPFile, FCmLastFpnt - 1, int64_t(Fpnt) - FCmLastFpnt);
      CmSkipItem();
      continue;
    }
    if (id == 0) {
      ExecVarField();
      continue;
    }
    if (id == rpi::End) {
      CmSkipItem();
      break;
    }
    switch (id) {
      case rpi::Bloc:
      case rpi::BalancedBloc:
        wrBlock(FPFile, FCmLastFpnt - 1, int64_t(Fpnt) - FCmLastFpnt);
        CmSkipItem();
        break;
      case rpi::TableBegin: FInTable = true; CmSkipItem(); break;
      case rpi::TableEnd: FInTable = false; CmSkipItem(); break;
      case rpi::Raw: OutRaw(); break;
      case rpi::FontTable: case rpi::ColorTable: case rpi::StyleSheet: case rpi::DocInfo:
        SaveToOutTable(id);
        CmSkipItem();
        break;
      case 0: case 2: case 3: case 4: case 5: case -1: case -2:
        ExecField(id);
        break;
      case rpi::ExprBegin: ExecuteExpression(); break;
      case rpi::If: case rpi::EndIf: case rpi::Scan: case rpi::ScanWhile: case rpi::ScanEntry:
      case rpi::ScanSkip: case rpi::ScanFooter: case rpi::EndScan:
        ExecBlockItem(id);
        break;
      default: CmSkipItem(); break;
    }
  }

  // Assembly.
  SaveToOutTable(0);
  // The work held in memory changes place with the (empty) gathering buffer,
  // so that both keep their room for the next run.
  const bool inMem = FOutInBuf;
  if (inMem) {
    FTmpStream.reset();
    SettleOut();
    FWorkMem.swap(FOutBuf);
    FOutBuf.truncate(0);
    FOutInBuf = false;
  }
  SetOutf(!inMem);
  Assemble(inMem ? &FWorkMem : nullptr);
  if (inMem) FWorkMem.truncate(0);
  RpFlush(FOutf);
  if (FUseStream) {
    if (FOutf != FOutStream) {
      // The document was put together apart (see SetOutf): now complete, it
      // becomes the stream's content.
      auto* b = static_cast<QBuffer*>(FOutStream);
      b->seek(0);
      b->buffer().swap(static_cast<QBuffer*>(FOutf)->buffer());
      FOwnedOut.reset();
      FOutf = FOutStream;
    }
    // The stream holds exactly this document: a longer old content is cut.
    if (auto* b = qobject_cast<QBuffer*>(FOutStream)) {
      if (b->buffer().size() > FWritten) {
        b->seek(0);
        b->buffer().truncate(int(FWritten));
      }
    } else if (auto* f = qobject_cast<QFileDevice*>(FOutStream)) {
      if (f->size() > FWritten) {
        errno = 0;
        if (!f->resize(FWritten))
          throw EIOError(QStringLiteral("I/O error during write of file ") + f->fileName() + QStringLiteral(": ") +
                             f->errorString(),
                         f->fileName(), false);
      }
    }
    if (!FOutStream->isSequential()) FOutStream->seek(0);
  }
  FTmpStream.reset();
  if (auto* f = dynamic_cast<QSaveFile*>(FOwnedOut.get())) {
    errno = 0;
    if (!f->commit()) {
      const bool full = errno == ENOSPC || f->error() == QFileDevice::ResourceError;
      throw EIOError(QStringLiteral("I/O error during write of file ") + FOutFile + QStringLiteral(": ") +
                         (full ? QStringLiteral("No space left on device") : f->errorString()),
                     FOutFile, full);
    }
  }
  FOwnedOut.reset();
  FOutf = nullptr;
  FreeCmStream();
}

// The work output is kept in memory while it has the size of a document. A
// run that writes far more (a loop that does not end) goes on in a temporary
// file: fresh memory for hundreds of megabytes costs far more than writing
// them to a file.
void TRpRTF::SpillWorkToFile() {
  auto* f = new QTemporaryFile(TempFolder() + QStringLiteral("/rprXXXXXX"));
  std::unique_ptr<QIODevice> file(f);
  if (!f->open()) throw EIOError(QStringLiteral("Can't create temporary file"));
  SettleOut();
  RpWriteAll(f, FOutBuf);
  FTmpStream = std::move(file);
  FOutf = FTmpStream.get();
  FOutInBuf = false;
  FOutBuf.truncate(0);
}

// The work stream is bounded: a loop that writes on every pass fails with a
// clear message long before it fills the memory or the disk.
void TRpRTF::CheckOutputSize() const {
  if (FOutf && OutPos() - FWorkOrigin > FMaxOutputSize)
    throw EIOError(QStringLiteral("Output size limit exceeded: the merged document would be larger than ") +
                   IntToStr(FMaxOutputSize) + QStringLiteral(" bytes"));
}

// ---------------------------------------------------------------------------
// First pass

namespace {

constexpr int kNoCommand = INT_MIN;

// The block command a field's text begins with, or kNoCommand. Kept apart
// from the field reading so that a plain field does not pay for the
// upper-case copy this may need.
[[gnu::noinline]] int CommandOf(const QString& tst) {
  // The words are compared upper-cased; a text whose first characters are
  // ASCII is compared as it stands, without making its upper-case copy.
  bool ascii = true;
  for (qsizetype i = 0; ascii && i < qMin<qsizetype>(tst.size(), 10); ++i) ascii = tst.at(i).unicode() < 0x80;
  QString upCopy;
  if (!ascii) upCopy = tst.toUpper();
  const QString& up = ascii ? tst : upCopy;
  auto startsWithWord = [&](QLatin1StringView w) {
    if (!ascii) return up.startsWith(w);
    if (tst.size() < w.size()) return false;
    for (qsizetype i = 0; i < w.size(); ++i) {
      char16_t c = tst.at(i).unicode();
      if (c >= u'a' && c <= u'z') c = char16_t(c - 32);
      if (c != char16_t(uchar(w.at(i).toLatin1()))) return false;
    }
    return true;
  };
  // The command's first ")" must stand after its opening bracket.
  auto closeAfter = [&](qsizetype pos) {
    for (qsizetype i = 0; i < up.size(); ++i)
      if (up.at(i) == u')') return i >= pos;
    return false;
  };
  // Only the words that begin with the text's first letter can match.
  char16_t first = up.isEmpty() ? u' ' : up.at(0).unicode();
  if (first >= u'a' && first <= u'z') first = char16_t(first - 32);
  switch (first) {
    case u'S':
      if (startsWithWord(QLatin1StringView("SCAN(")) && closeAfter(5)) return rpc::Scan;
      if (startsWithWord(QLatin1StringView("SCANENTRY"))) return rpc::ScanEntry;
      if (startsWithWord(QLatin1StringView("SCANFOOTER"))) return rpc::ScanFooter;
      break;
    case u'E':
      if (startsWithWord(QLatin1StringView("ENDSCAN"))) return rpc::EndScan;
      if (startsWithWord(QLatin1StringView("ENDIF"))) return rpc::EndIf;
      if (startsWithWord(QLatin1StringView("ELSE"))) return rpc::Else;
      if (startsWithWord(QLatin1StringView("ELSIF(")) && closeAfter(7)) return rpc::ElsIf;
      break;
    case u'I':
      if (startsWithWord(QLatin1StringView("IF(")) && closeAfter(4)) return rpc::If;
      break;
    default:
      break;
  }
  return kNoCommand;
}

}  // namespace

int TRpRTF::fldnum(QString& tst, TRpFieldFormat& fformat, TRpExprElement* firstOperand) {
  fformat = TRpFieldFormat();
  const QChar* c = tst.constData();
  const qsizetype n = tst.size();
  // Every command begins with S, E or I once upper-cased; an ASCII first
  // letter other than these is no command, and the text need not be
  // upper-cased to know it.
  const char16_t first = n == 0 ? u' ' : c[0].unicode();
  if (first >= 0x80 || first == u'S' || first == u's' || first == u'E' || first == u'e' || first == u'I' ||
      first == u'i') {
    if (const int cmd = CommandOf(tst); cmd != kNoCommand) return cmd;
  }
  // Most fields are a plain ASCII name: a report variable as it stands,
  // unless it begins with TRUE or FALSE (a constant and the rest of the name).
  // A run of digits is a number constant as it stands.
  static constexpr struct NameChars {
    // 1: letter or "_", 2: digit
    unsigned char t[128] = {};
    constexpr NameChars() {
      for (int k = 'A'; k <= 'Z'; ++k) t[k] = t[k + 32] = 1;
      t[int('_')] = 1;
      for (int k = '0'; k <= '9'; ++k) t[k] = 2;
    }
  } kinds;
  auto kindOf = [&](qsizetype i) {
    const char16_t u = c[i].unicode();
    return u < 128 ? kinds.t[u] : 0;
  };
  if (n > 0 && kindOf(0) != 0) {
    const unsigned char k0 = kindOf(0);
    qsizetype i = 1;
    if (k0 == 1)
      while (i < n && kindOf(i) != 0) ++i;
    else
      while (i < n && kindOf(i) == 2) ++i;
    if (i == n) {
      if (k0 == 2) return rpc::Number;
      const char16_t f = c[0].unicode() & ~char16_t(0x20);
      auto startsWithWord = [&](const char* w, qsizetype wl) {
        if (n < wl) return false;
        for (qsizetype j = 0; j < wl; ++j)
          if ((c[j].unicode() & ~char16_t(0x20)) != char16_t(w[j])) return false;
        return true;
      };
      if ((f != u'T' || !startsWithWord("TRUE", 4)) && (f != u'F' || !startsWithWord("FALSE", 5)))
        return rpc::Variable;
    }
  }
  return FieldClassRead(tst, fformat, firstOperand);
}

// The general reading of a field: its format function, then its operand;
// something left after the operand makes an expression.
int TRpRTF::FieldClassRead(QString& tst, TRpFieldFormat& fformat, TRpExprElement* first) {
  QString s = tst;
  // A format function's call ends with its bracket: another text keeps the
  // default format without being looked at for one.
  fformat = !s.isEmpty() && s.at(s.size() - 1) == u')' ? CheckFormat(s) : TRpFieldFormat();
  // Read through the const accessors: a text read in place must not be copied.
  if (!s.isEmpty() && (s.at(0).isSpace() || s.at(s.size() - 1).isSpace())) s = s.trimmed();
  qsizetype used = 0;
  TRpExprElement e;
  e.cls = ReadExprOperand(s, HasOption(eoDotAsColon), used, e.colonAt);
  if (e.cls == rpc::Expression || (e.cls != rpc::NoField && used < s.size())) {
    if (s.constData() != tst.constData() || s.size() != tst.size()) tst = s;
    if (first && e.cls != rpc::Expression) {
      *first = e;
      first->text = QStringView(tst).left(used);
    }
    return rpc::Expression;
  }
  // The operand is the whole field.
  if (e.cls != rpc::NoField) {
    e.text = s;
    tst = ExprOperandText(e);
  }
  return e.cls;
}

const TRpRowContent& TRpRTF::OperandContent(const QString& field, const TRpFieldFormat& fmt) {
  // One row, kept for the run, takes each operand in turn: only its text and
  // format change from one to the next.
  FOperandRow.Field = field;
  FOperandRow.fmt = fmt;
  return FOperandRow;
}

// The built-in function of an operator (its internal name's row).
static int OperatorFunction(const TRpMathID* m) {
  static const std::vector<int> ids = [] {
    std::vector<int> v(size_t(RpMathIDsCount), 0);
    for (int i = 0; i < RpMathIDsCount; ++i)
      for (int k = 0; k < RpBaseFunctionsCount; ++k)
        if (qstrcmp(RpMathIDs[i].sysname, RpBaseFunctionsArr[k].name) == 0) {
          v[size_t(i)] = RpBaseFunctionsArr[k].id;
          break;
        }
    return v;
  }();
  return ids[size_t(m - RpMathIDs)];
}

static void SplitDataField(int cls, const QString& ref, QString& alias, QString& field) {
  const QChar delim = cls == rpc::ColonField ? u':' : u'.';
  const int p = ref.indexOf(delim);
  alias = p == 1 ? ref.left(1) : ref.left(p).toUpper();
  field = ref.mid(p + 1);
}

void TRpRTF::CompileField(int cls, const QString& raw, const QString& fldname, const QString& fldoutstr,
                          const TRpFieldFormat& fmt) {
  switch (cls) {
    case rpc::Variable:
      CmSaveWrittenField(0, raw, QString(), fldname, fldoutstr, fmt);
      break;
    case rpc::Number: case rpc::Boolean: case rpc::Date:
      CmSaveWrittenField(cls, raw, QString(), fldname, fldoutstr, fmt);
      break;
    case rpc::Text:
      CmSaveWrittenField(cls, raw, QString(), fldname.mid(1, fldname.size() - 2), fldoutstr, fmt);
      break;
    case rpc::DotField: case rpc::ColonField: {
      QString alias, field;
      SplitDataField(cls, fldname, alias, field);
      CmSaveWrittenField(cls, raw, alias, field, fldoutstr, fmt);
      break;
    }
    case rpc::Call:
      CompileCall(fldname, fldname, fldoutstr, fmt);
      break;
    case rpc::Expression: {
      const int ce = ConvertExpressionParts(fldname, HasOption(eoDotAsColon));
      if (!ReadsAsTree(ce)) {
        CompileCall(ConvertedCallText(ce), fldname, fldoutstr, fmt);
        break;
      }
      const int num = OperatorFunction(ExprElement(ce, ExprCount(ce) - 1).op);
      if (!CheckUdfFormat(num, fmt)) FormatMismatch(fmt, ConvertedCallText(ce));
      SaveExprBegin(num, fldname, fldoutstr, fmt, true, false, -1);
      CompileExprTree(ce, 0, 0, 0, 0);
      CmSaveExprEndItem();
      break;
    }
    case rpc::If: case rpc::ElsIf: case rpc::Else: case rpc::EndIf:
    case rpc::Scan: case rpc::ScanEntry: case rpc::ScanFooter: case rpc::EndScan:
      CompileBlockCommand(cls, raw, fldname, fldoutstr);
      break;
    default:
      CmSaveBlocItem();
      break;
  }
}

void TRpRTF::FormatMismatch(const TRpFieldFormat& fmt, const QString& callText) {
  throw EIllegalFunctionUse(QStringLiteral("Format function ") +
                            QLatin1String(RpBaseFormatsArr[qBound(0, fmt.fmtnumber, RpBaseFormatsCount - 1)].name) +
                            QStringLiteral(" doesn't conform to it's expression: ") + callText);
}

void TRpRTF::SaveExprBegin(int num, const QString& ownText, const QString& fldoutstr, const TRpFieldFormat& fmt,
                           bool InDocument, bool IsManage, int ScanNum) {
  // As for the operands, one row takes every expression's start in turn.
  TRpRowContent& rc = FExprBeginRow;
  rc.Field = ownText;
  rc.NField = num;
  rc.sout = fldoutstr;
  rc.fmt = fmt;
  rc.ftype = rc.DefinedType = rcdata;
  rc.Defined = true;
  CmSaveExprBeginItem(rc, InDocument, IsManage, uint16_t(ScanNum < 0 ? FScs->GetCurrentScanNum() : ScanNum));
}

bool TRpRTF::CompileCall(const QString& text, const QString& ownText, const QString& fldoutstr,
                         const TRpFieldFormat& fmt, bool InDocument, bool IsManage, int ScanNum) {
  TRpArgViews args;
  int num = 0;
  if (!ProcessUDFName(QStringView(text), args, num)) {
    if (HasOption(eoClearMissedFields)) CmSaveRawItem(fldoutstr);
    else CmSaveBlocItem();
    return false;
  }
  if (!CheckUdfFormat(num, fmt)) FormatMismatch(fmt, text);
  SaveExprBegin(num, ownText, fldoutstr, fmt, InDocument, IsManage, ScanNum);
  CompileArgs(num, args, 0, 0, 0, 0);
  CmSaveExprEndItem();
  return true;
}

void TRpRTF::CompileArgs(int udfnumber, const TRpArgViews& args, int iifnumber, int argnumber,
                         int mainudfnumber, int depth) {
  if (depth > RpMaxCallDepth)
    throw EBadRtfFormat(QStringLiteral("Expression nested too deeply: ") + RpBaseFunctionName(udfnumber));
  const int local = udfnumber == rpf::IIF ? GetNextIifNumber() : 0;
  for (int i = 0; i < args.size(); ++i) {
    CompileArg(args.at(i), i, udfnumber, local, depth);
    if (udfnumber == rpf::IIF && i <= 2)
      CmSaveExecuteUDFItem(rpf::SYS_IIF_TEST - i, 1, rpf::IIF, i, local);
  }
  CmSaveExecuteUDFItem(udfnumber, int32_t(args.size()), iifnumber, argnumber, mainudfnumber);
}

void TRpRTF::CompileArg(QStringView arg, int i, int udfnumber, int local, int depth) {
  // The argument is read where it stands; only what the compiled stream
  // keeps of it is copied.
  QString a = QString::fromRawData(arg.data(), arg.size());
  TRpFieldFormat f;
  TRpExprElement firstOperand;
  const int cls = fldnum(a, f, &firstOperand);
  if (f.fmtnumber != 0)
    throw EIllegalFunctionUse(QStringLiteral("Illegal function use: expression ") + arg.toString() +
                              QStringLiteral(" has format function ") +
                              QLatin1String(RpBaseFormatsArr[f.fmtnumber].name) +
                              QStringLiteral(", which is not allowed within another expression"));
  const bool inPlace = a.constData() == arg.data();  // not replaced by the field reading
  // What is kept of the argument owns its characters: a variable's name goes
  // on to the variables that the run declares and to user functions, and
  // must not change when the engine's room is filled by its next run.
  auto stored = [](QStringView t) { return t.toString(); };
  switch (cls) {
    case rpc::Variable: case rpc::Number: case rpc::Boolean: case rpc::Date:
      CmSaveField(cls, OperandContent(inPlace ? stored(a) : a, f));
      break;
    case rpc::Text:
      CmSaveField(cls, OperandContent(stored(QStringView(a).mid(1, a.size() - 2)), f));
      break;
    case rpc::DotField: case rpc::ColonField: {
      TRpRowContent rc = OperandContent(QString(), f);
      SplitDataField(cls, a, rc.Dalias, rc.Field);
      CmSaveField(cls, rc);
      break;
    }
    case rpc::Expression: {
      const int ce = ConvertExpressionParts(a, HasOption(eoDotAsColon), &firstOperand);
      if (ReadsAsTree(ce)) {
        CompileExprTree(ce, local, i, udfnumber, depth + 1);
        break;
      }
      a = ConvertedCallText(ce);
      [[fallthrough]];
    }
    case rpc::Call: {
      TRpArgViews sub;
      int subnum = 0;
      if (!ProcessUDFName(QStringView(a), sub, subnum))
        throw EIllegalFunctionUse(QStringLiteral("Function not found: ") + arg.toString());
      CompileArgs(subnum, sub, local, i, udfnumber, depth + 1);
      break;
    }
    default:
      throw EIllegalFunctionUse(QStringLiteral("Cannot use ") +
                                (arg.trimmed().isEmpty() ? QStringLiteral("empty string") : arg.toString()) +
                                QStringLiteral(" as argument for another expression"));
  }
}

// Numbers, dates, texts and the names that no command word can begin are
// read by fldnum as the conversion read them, without a format: they are
// written as they stand. The others are read as any argument.
void TRpRTF::CompileOperand(const TRpExprElement& e, int i, int udfnumber, int depth) {
  const char16_t c0 = e.text.isEmpty() ? u' ' : e.text.front().unicode();
  const char16_t up0 = c0 & ~char16_t(0x20);
  const bool asRead = e.cls == rpc::Number || e.cls == rpc::Date || e.cls == rpc::Text ||
                      (e.cls == rpc::Variable && c0 < 0x80 && up0 != u'S' && up0 != u'E');
  if (!asRead) {
    CompileArg(e.text, i, udfnumber, 0, depth);
    return;
  }
  // A text of its own, as for any argument (see CompileArg).
  const QStringView t = e.cls == rpc::Text ? e.text.mid(1, e.text.size() - 2) : e.text;
  CmSaveField(e.cls, OperandContent(t.toString(), TRpFieldFormat()));
}

// The call text of an expression, read back, gives each operator its
// operands exactly as they were written, as long as no operand holds a comma,
// bracket or quote that would cut it elsewhere, and no user function takes
// the name of an operator's internal function. Then the operators can be
// compiled straight from the postfix order, without writing and reading that
// text.
bool TRpRTF::ReadsAsTree(int ce) const {
  if (FUDFList)
    for (int k = 0; k < FUDFList->Count(); ++k)
      if (FUDFList->Functions().Items(k)->Name().trimmed().startsWith(QLatin1String("SYS_"), Qt::CaseInsensitive))
        return false;
  for (int k = 0; k < ExprCount(ce); ++k) {
    const TRpExprElement& e = ExprElement(ce, k);
    if (e.op) continue;
    // Numbers, dates and the two Boolean words hold no comma, bracket or
    // quote; a text constant is one quoted stretch. Only the other operands
    // need reading through.
    if (e.cls == rpc::Number || e.cls == rpc::Date || e.cls == rpc::Boolean || e.cls == rpc::Text) continue;
    if (!IsWholeArgument(e.text)) return false;
  }
  return true;
}

void TRpRTF::CompileExprTree(int ce, int iifnumber, int argnumber, int mainudfnumber, int depth) {
  // The number of elements of each element's subtree: an operator's
  // operands are the subtrees just before it, the one taken first off the
  // stack (the right operand) nearest.
  const int n = ExprCount(ce);
  QVarLengthArray<int, 64> size(n);
  for (int k = 0; k < n; ++k) {
    int s = 1;
    if (const TRpMathID* m = ExprElement(ce, k).op)
      for (int j = 0, c = k - 1; j < m->operands; ++j) {
        s += size[c];
        c -= size[c];
      }
    size[k] = s;
  }
  CompileExprNode(ce, size.constData(), n - 1, iifnumber, argnumber, mainudfnumber, depth);
}

void TRpRTF::CompileExprNode(int ce, const int* size, int node, int iifnumber, int argnumber, int mainudfnumber,
                             int depth) {
  const TRpMathID* m = ExprElement(ce, node).op;
  const int num = OperatorFunction(m);
  if (depth > RpMaxCallDepth)
    throw EBadRtfFormat(QStringLiteral("Expression nested too deeply: ") + RpBaseFunctionName(num));
  for (int j = 0, c = node - 1; j < m->operands; ++j) {
    // A copy: compiling an operand may convert other expressions, which
    // moves the elements.
    const TRpExprElement e = ExprElement(ce, c);
    if (e.op) CompileExprNode(ce, size, c, 0, j, num, depth + 1);
    else CompileOperand(e, j, num, depth);
    c -= size[c];
  }
  CmSaveExecuteUDFItem(num, m->operands, iifnumber, argnumber, mainudfnumber);
}

// ---------------------------------------------------------------------------
// Second pass: fields

IRpDataSet* TRpRTF::DataSetOf(const TRpRowContent& rc) const {
  const int n = CtoNOfRun(rc.Dalias);
  return n >= 0 && n < FDFiles.size() ? FDFiles[n] : nullptr;
}

IRpField* TRpRTF::FieldOf(const TRpRowContent& rc) const {
  IRpDataSet* ds = DataSetOf(rc);
  if (!ds || rc.NField < 0 || rc.NField >= ds->FieldCount()) return nullptr;
  return ds->Field(rc.NField);
}

void TRpRTF::DefineFieldNumber(TRpRowContent& rc) {
  rc.NField = -1;
  rc.DefinedType = rcsimple;
  for (int i = 0; i < FDFiles.size(); ++i) {
    if (CtoN(rc.Dalias) != i || !FDFiles[i]) continue;
    IRpDataSet* ds = FDFiles[i];
    const QString& f = rc.Field;
    bool allDigits = f.size() > 2 && f.startsWith(u'(') && f.endsWith(u')');
    for (int k = 1; allDigits && k < f.size() - 1; ++k)
      if (!Digit(f.at(k))) allDigits = false;
    if (allDigits) {
      int n = 0;
      if (TryStrToInt(f.mid(1, f.size() - 2), n) && n < ds->FieldCount()) {
        rc.NField = n;
        rc.DefinedType = rcdata;
        return;
      }
      continue;
    }
    for (int k = 0; k < ds->FieldCount(); ++k) {
      IRpField* fld = ds->Field(k);
      if (fld && fld->FieldName().toUpper() == f.toUpper()) {
        rc.NField = k;
        rc.DefinedType = rcdata;
        return;
      }
    }
  }
}

int TRpRTF::LoopItemVarNumber(const TRpRowRef& r) {
  if (FVarList.Generation() != FVarStampGeneration) NewVarStamp();
  if (r.DefinedWord == FVarStamp && r.NField >= 0 && r.NField < FVarList.Count()) return r.NField + 1;
  // A name that is not found is looked up again next time: the variable may
  // be created later in the run.
  const int n = GetVarNumber(CmStr(r.Field));
  if (n > 0) {
    FCmStream.PokeInt32(r.at + kRowNFieldAt, n - 1);
    FCmStream.PokeInt32(r.at + kRowDefinedAt, FVarStamp);
  }
  return n;
}

void TRpRTF::ExecVarField() {
  // A variable, the most frequent field: its texts are read in place.
  TRpRowRef r;
  CmReadFieldRef(r);
  if (const int n = ItemVarNumber(r); n > 0) {
    // Only numbers and dates are converted for reading.
    const TRpDataType t = GetVarTypeByNumber(n);
    if (t == rpdtNumber || t == rpdtDateTime)
      WriteVarRTF(VarByNumber(CmStr(r.Field), n)->AsString(), r.fmt, CmStr(r.sout));
    else if (r.fmt.fmtnumber == fmtNOFORMAT)
      wrTxt(FLangPrefix, GetVarByNumber(n), CmStr(r.sout));  // what WriteVarRTF does with it
    else
      WriteVarRTF(GetVarByNumber(n), r.fmt, CmStr(r.sout));
  } else {
    wr(HasOption(eoClearMissedFields) ? CmStr(r.sout) : CmStr(r.stestf));
  }
}

void TRpRTF::ExecField(int32_t id) {
  if (id == 0) {
    ExecVarField();
    return;
  }
  const int64_t itemStart = FCmStream.Position() - 12;
  if (id == -1 || id == -2) {
    // A dataset field, written row after row in a SCAN: its texts too are
    // read in place, and only resolving its number takes them out.
    TRpRowRef r;
    CmReadFieldRef(r);
    if (!r.Defined) {
      TRpRowContent rc;
      rc.Dalias = CmGetString(r.Dalias);
      rc.Field = CmGetString(r.Field);
      DefineFieldNumber(rc);
      r.NField = rc.NField;
      r.DefinedType = rc.DefinedType;
      r.Defined = true;
      const int64_t after = FCmStream.Position();
      FCmStream.Seek(itemStart);
      CmUpdateField(r.NField, r.DefinedType, true);
      FCmStream.Seek(after);
    }
    const QString sout = CmStr(r.sout);
    // FieldOf, with the alias's dataset number kept from the last field.
    IRpField* fld = nullptr;
    if (r.DefinedType == rcdata) {
      const int dsn = CtoNOfRun(CmStr(r.Dalias));
      IRpDataSet* ds = dsn >= 0 && dsn < FDFiles.size() ? FDFiles[dsn] : nullptr;
      if (ds && r.NField >= 0 && r.NField < ds->FieldCount()) fld = ds->Field(r.NField);
    }
    if (!fld) {
      wr(HasOption(eoClearMissedFields) ? sout : CmStr(r.stestf));
    } else if (fld->DataSet() && fld->DataSet()->Eof()) {
      wr(u' ' + sout);
    } else {
      WriteFieldRTF(fld, r.fmt, sout);
    }
    return;
  }
  TRpRowContent rc;
  CmReadField(rc);
  switch (id) {
    case 2: {
      // A number constant prints as a number, in the program's notation.
      TRpReportVariable v(this);
      v.SetLocal(true);
      QString t = rc.Field;
      if (FFmtSett.DecimalSeparator != u'.') {
        const int p = t.indexOf(u'.');
        if (p >= 0) t[p] = FFmtSett.DecimalSeparator;
      }
      long double x = 0;
      if (TryStrToFloat(t, x, FFmtSett)) v.SetAsFloat(x);
      else v.SetStoredValue(rc.Field, rpdtNumber);
      WriteVarRTF(v.AsString(), rc.fmt, rc.sout);
      break;
    }
    case 3: WriteVarRTF(rc.Field, rc.fmt, rc.sout); break;
    case 4: {
      TRpFieldFormat f = rc.fmt;
      if (f.fmtnumber == 0) f.fmtnumber = fmtFBOOL;
      WriteVarRTF(rc.Field, f, rc.sout);
      break;
    }
    case 5: WriteVarRTF(DateConstToStr(rc.Field), rc.fmt, rc.sout); break;
    default: break;
  }
}

// ---------------------------------------------------------------------------
// Second pass: expressions

struct TRpRTF::ExprState {
  std::vector<TRpObject*> stack;
  std::vector<std::unique_ptr<TRpObject>> my;
  std::vector<int> skipIif;
  TRpUDFArgs args;
  QString ishexpr;
  // The variables and values made for operands and results. They are kept
  // from one expression to the next and made anew in place: an expression
  // runs for every condition of every pass of a loop.
  std::vector<std::unique_ptr<TRpReportVariable>> vars;
  size_t usedVars = 0;
  bool busy = false;
  TRpObject* own(TRpObject* o) {
    my.emplace_back(o);
    return o;
  }
  void Reset() {
    stack.clear();
    my.clear();
    skipIif.clear();
    usedVars = 0;
  }
};

TRpReportVariable* TRpRTF::NewVariable(ExprState& st, const QString& name, bool local) {
  TRpReportVariable* v;
  if (st.usedVars < st.vars.size()) {
    v = st.vars[st.usedVars].get();
    v->Renew(name, local);
  } else {
    st.vars.push_back(std::make_unique<TRpReportVariable>(this, name));
    v = st.vars.back().get();
    if (local) v->SetLocal(true);
  }
  ++st.usedVars;
  return v;
}

// A value of its own, without a name (the empty text kept by the engine).
TRpReportVariable* TRpRTF::NewLocal(ExprState& st) { return NewVariable(st, FCmNoText, true); }

void TRpRTF::ApplyNoReset(int udfnumber, TRpUDFArgs& args, ExprState& st) {
  if (udfnumber > rpf::SUM || udfnumber < rpf::CTS || args.size() != 3) return;
  auto* v = RpVariableOf(args[2]);
  if (!v || v->Name().trimmed().toUpper() != QLatin1String("NORESET")) return;
  TRpReportVariable* nv = NewLocal(st);
  nv->SetName(v->Name());
  nv->SetAsBoolean(false);
  args[2] = nv;
}

void TRpRTF::ExecuteExpression() {
  TRpRowRef rc;
  bool inDoc = false, isManage = false;
  uint16_t scanNum = 0;
  CmReadExprBeginRef(rc, inDoc, isManage, scanNum);
  if (FScs) FScs->SetCurrentScan(scanNum);
  // The engine's own state serves every expression; a new one only where an
  // expression would start while another runs.
  if (!FExprState) FExprState = std::make_unique<ExprState>();
  std::unique_ptr<ExprState> spare;
  if (FExprState->busy) spare = std::make_unique<ExprState>();
  ExprState& st = spare ? *spare : *FExprState;
  st.Reset();
  st.busy = true;
  struct Release {
    ExprState& s;
    ~Release() { s.busy = false; }
  } release{st};
  st.ishexpr = CmStr(rc.Field);
  int lastType = udfrNil;
  TRpObject* lastResult = nullptr;
  for (;;) {
    CmReadItemInfo();
    const int32_t id = FCmLastId;
    if (id == rpi::ExprEnd) {
      CmReadExprEndItem();
      break;
    }
    if (int(st.stack.size()) >= RpMaxOperandStack)
      throw EBadRtfFormat(QStringLiteral("Expression too large: ") + st.ishexpr);
    if (id == 0) {
      // Only the name is read: the row's other texts are not copied.
      TRpRowRef f;
      CmReadFieldRef(f);
      TRpReportVariable* v = NewVariable(st, CmStr(f.Field));
      // The handle starts from the entry the item knows, instead of looking
      // the name up again at its first reading.
      if (const int n = ItemVarNumber(f); n > 0) v->SetKnownIndex(n - 1);
      st.stack.push_back(v);
    } else if (id >= 2 && id <= 5) {
      TRpRowRef r;
      CmReadFieldRef(r);
      const QString& fieldText = CmStr(r.Field);
      TRpReportVariable* v = NewLocal(st);
      switch (id) {
        case 5:
          v->SetAsDate(EncodeDate(StrToInt(fieldText.mid(1, 4)), StrToInt(fieldText.mid(6, 2)),
                                  StrToInt(fieldText.mid(9, 2))));
          break;
        case 2: v->SetStoredValue(fieldText, rpdtNumber); break;
        case 3: v->SetStoredValue(fieldText, rpdtString); break;
        default: v->SetStoredValue(fieldText, rpdtBoolean); break;
      }
      st.stack.push_back(v);
    } else if (id == -1 || id == -2) {
      const int64_t itemStart = FCmStream.Position() - 12;
      TRpRowContent f;
      CmReadField(f);
      if (!f.Defined) {
        DefineFieldNumber(f);
        const int64_t after = FCmStream.Position();
        FCmStream.Seek(itemStart);
        CmUpdateField(f.NField, f.DefinedType, true);
        FCmStream.Seek(after);
      }
      IRpField* fld = f.DefinedType == rcdata ? FieldOf(f) : nullptr;
      if (!fld)
        throw EIllegalFunctionUse(QStringLiteral("Illegal function use: ") + st.ishexpr +
                                  QStringLiteral(" - dataset field ") + f.Field + QStringLiteral(" not found"));
      st.stack.push_back(fld);
    } else if (id == rpi::ExecuteUDF) {
      int32_t num, parcount, iif, argn, main;
      CmReadExecuteUDFItem(num, parcount, iif, argn, main);
      if (parcount < 0 || parcount > int(st.stack.size())) throw EIOError(QStringLiteral("Undefined argument in UDF"));
      TRpUDFArgs& args = st.args;
      args.assign(st.stack.end() - parcount, st.stack.end());
      const int rt = GetUDFResultType(num);
      TRpObject* result = nullptr;
      switch (rt) {
        case udfrNil: break;
        case udfrTRpReportVariable: result = NewLocal(st); break;
        case udfrTPicture: result = st.own(new TRpPictureResult); break;
        case udfrTMemoryStream: result = st.own(new TRpStreamResult); break;
        default: {
          const QString name = (num >= 0 && FUDFList && num < FUDFList->Count())
                                   ? FUDFList->Functions().Items(num)->Name()
                                   : RpBaseFunctionName(num);
          throw EIllegalFunctionUse(QStringLiteral("Result type defined in function") + name +
                                    QStringLiteral(" is not supported"));
        }
      }
      ApplyNoReset(num, args, st);
      ExecUDF(num, args, parcount, result, st.ishexpr);
      if (num != rpf::SYS_IIF_TRUE && num != rpf::SYS_IIF_FALSE) {
        st.stack.resize(st.stack.size() - size_t(parcount));
        st.stack.push_back(result);
      }
      lastType = rt;
      lastResult = result;
      if (num == rpf::SYS_IIF_TEST) {
        const auto* r = RpVariableOf(result);
        if (r && r->AsBoolean()) st.skipIif.push_back(main);
        else SkipIifPart(rpf::SYS_IIF_TRUE, main, st);
      } else if (num == rpf::SYS_IIF_TRUE &&
                 std::find(st.skipIif.begin(), st.skipIif.end(), main) != st.skipIif.end()) {
        SkipIifPart(rpf::SYS_IIF_FALSE, main, st);
      }
    } else {
      throw EIOError(QStringLiteral("Undefined argument in UDF"));
    }
  }
  if (inDoc) {
    switch (lastType) {
      case udfrTRpReportVariable: {
        auto* v = RpVariableOf(lastResult);
        WriteVarRTF(v ? v->AsString() : QString(), rc.fmt, CmStr(rc.sout));
        break;
      }
      case udfrTPicture:
        WritePictureResult(dynamic_cast<TRpPictureResult*>(lastResult), rc.fmt);
        wr(CmStr(rc.sout));
        break;
      case udfrTMemoryStream: {
        auto* s = dynamic_cast<TRpStreamResult*>(lastResult);
        if (s && !s->Data.isEmpty()) wrBytes(s->Data);
        wr(CmStr(rc.sout));
        break;
      }
      default: wr(CmStr(rc.sout)); break;
    }
  }
  if (isManage) {
    auto* v = RpVariableOf(lastResult);
    FManageResult = v && v->AsBoolean();
  }
}

void TRpRTF::SkipIifPart(int endnumber, int iifcommandnumber, ExprState& st) {
  for (;;) {
    CmReadItemInfo();
    const int32_t id = FCmLastId;
    if (int(st.stack.size()) >= RpMaxOperandStack)
      throw EBadRtfFormat(QStringLiteral("Expression too large: ") + st.ishexpr);
    if (id == -1 || id == -2) {
      TRpRowContent f;
      CmReadField(f);
      st.stack.push_back(nullptr);
    } else if (id == 0) {
      TRpRowContent f;
      CmReadField(f);
      st.stack.push_back(NewVariable(st, f.Field));
    } else if (id >= 2 && id <= 5) {
      TRpRowContent f;
      CmReadField(f);
      st.stack.push_back(NewLocal(st));
    } else if (id == rpi::ExecuteUDF) {
      int32_t num, parcount, iif, argn, main;
      CmReadExecuteUDFItem(num, parcount, iif, argn, main);
      if (parcount < 0 || parcount > int(st.stack.size())) throw EIOError(QStringLiteral("Undefined argument in UDF"));
      TRpUDFArgs args(st.stack.end() - parcount, st.stack.end());
      ApplyNoReset(num, args, st);
      if (num < 0) InitFunctions(num, args, parcount, st.ishexpr);
      st.stack.resize(st.stack.size() - size_t(parcount));
      st.stack.push_back(nullptr);
      if (num == endnumber && main == iifcommandnumber) return;
    } else if (id == rpi::ExprEnd || id == rpi::End) {
      throw EIOError(QStringLiteral("Undefined argument in UDF"));
    } else {
      CmSkipItem();
    }
  }
}

// Defined after ExprState, which the engine owns.
TRpRTF::~TRpRTF() = default;
