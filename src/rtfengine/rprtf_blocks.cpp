// The template block language: IF, ELSIF, ELSE, ENDIF and SCAN loops with
// SCANENTRY, SCANFOOTER and ENDSCAN. The first pass turns the commands into
// block items; the second pass runs, skips and repeats the blocks, keeping
// the RTF groups of the output balanced.
#include "rtfengine/rprtf.h"

namespace {

bool IsFieldItem(int32_t id) { return id == 0 || (id >= 2 && id <= 5) || id == -1 || id == -2; }

// Appends the unescaped braces of a text, in order; a blank stands before
// its start. Most texts have none: nothing is built for them.
void AppendBracesOf(QString& out, const QString& s) {
  QChar prev = u' ';
  for (const QChar c : s) {
    if ((c == u'{' || c == u'}') && prev != u'\\') out += c;
    prev = c;
  }
}

// The same for a stretch of template bytes, which starts like a text: the
// byte before it is the closing backslash of a field's delimiter, which
// escapes nothing.
void AppendBracesOfBytes(QString& out, const QByteArray& b, int64_t from, int64_t len) {
  if (from < 0 || len <= 0 || from >= b.size()) return;
  if (from + len > b.size()) len = b.size() - from;
  const char* d = b.constData();
  char prev = ' ';
  for (int64_t i = from; i < from + len; ++i) {
    const char c = d[i];
    if ((c == '{' || c == '}') && prev != '\\') out += QChar::fromLatin1(c);
    prev = c;
  }
}

// The net count of the unescaped braces of a text, without building the text of the braces.
int NetBracesOf(const QString& s) {
  int n = 0;
  char16_t prev = u' ';
  for (const QChar c : s) {
    const char16_t u = c.unicode();
    if (prev != u'\\') {
      if (u == u'{') ++n;
      else if (u == u'}') --n;
    }
    prev = u;
  }
  return n;
}

// The same for a stretch of template bytes (see BracesOfBytes).
int NetBracesOfBytes(const QByteArray& b, int64_t from, int64_t len) {
  if (from < 0 || len <= 0 || from >= b.size()) return 0;
  if (from + len > b.size()) len = b.size() - from;
  const char* d = b.constData();
  int n = 0;
  char prev = ' ';
  for (int64_t i = from; i < from + len; ++i) {
    const char c = d[i];
    if (prev != '\\') {
      if (c == '{') ++n;
      else if (c == '}') --n;
    }
    prev = c;
  }
  return n;
}

bool IsAggregate(int n) { return n == rpf::SUM || n == rpf::CTN || n == rpf::CTS; }

}  // namespace

QString TRpRTF::RemoveEmptyBrackets(const QString& s) {
  QString r;
  for (int i = 0; i < s.size(); ++i) {
    const QChar c = s.at(i);
    if (c == u'{' && i + 1 < s.size() && s.at(i + 1) == u'}') continue;
    if (c == u'}' && i > 0 && s.at(i - 1) == u'{') continue;
    r += c;
  }
  return r;
}

// ---------------------------------------------------------------------------
// First pass

void TRpRTF::OpenBlock(int cmpos, IRpDataSet* ds, bool page, bool noeof, bool iswhile, const QString& cond,
                       int rplngId, const QString& command) {
  if (FScs->ScCount() >= 65535) throw EBadRtfFormat(QStringLiteral("Too many blocks in template"));
  const int parent = FScs->GetCurrentScanNum();
  FScs->EnterScan(cmpos, Fpnt, ds, page, noeof, iswhile, cond, rplngId);
  FBlockCommands.push_back(command);
  FBlockParents.push_back(parent);
}

void TRpRTF::CompileCondition(const QString& text, int ScanNum) {
  // A condition that calls no known function ends the run.
  if (!CompileCall(text, text, QString(), TRpFieldFormat(), false, true, ScanNum))
    throw EIllegalFunctionUse(QStringLiteral("Function not found: ") + text);
}

void TRpRTF::CompileBlockCommand(int cls, const QString&, const QString& fldname, const QString& fldoutstr) {
  if (FScs->ScCount() == 0) {
    // The first block command of a run.
    FElsIfChains.clear();
    FBlockCommands.assign(1, QString());
    FBlockParents.assign(1, 0);
    FOpenCommands = 0;
  }
  if (cls == rpc::If || cls == rpc::Scan) {
    // Every open command costs the run a little on each of its items; a
    // template may not nest them without end.
    if (FOpenCommands >= FMaxBlockNesting)
      throw EBadRtfFormat(QStringLiteral("Blocks nested too deeply: more than ") + IntToStr(FMaxBlockNesting) +
                          QStringLiteral(" IF and SCAN commands one inside the other, at command ") + fldname);
    ++FOpenCommands;
  } else if (cls == rpc::EndIf || cls == rpc::EndScan) {
    if (FOpenCommands > 0) --FOpenCommands;
  }
  // Most commands are one part: no comma, no quote mark and brackets that
  // close in order, which the splitting would give back whole. Only the
  // other ones, and the SCAN family, need the list of parts (which keeps its
  // room from one command to the next).
  bool onePart = true;
  int depth = 0;
  for (const QChar c : fldname) {
    // Letters, digits and blanks are never quote marks.
    const char16_t u = c.unicode();
    if ((u >= u'A' && u <= u'Z') || (u >= u'a' && u <= u'z') || (u >= u'0' && u <= u'9') || u == u' ') continue;
    if (c == u',' || LeftQuote(c)) onePart = false;
    else if (c == u'(') ++depth;
    else if (c == u')' && --depth < 0) onePart = false;
    if (!onePart) break;
  }
  QStringList& parts = FCommandParts;
  QString whole;
  const bool split = !onePart || depth != 0;
  if (!split) {
    const bool blanks = !fldname.isEmpty() && (fldname.front().isSpace() || fldname.back().isSpace());
    whole = blanks ? fldname.trimmed() : fldname;
  } else {
    parts.clear();
    SplitArgs(fldname, parts);
    for (QString& p : parts) p = p.trimmed();
    if (parts.isEmpty()) parts << fldname.trimmed();
  }
  const qsizetype count = split ? parts.size() : 1;
  const QString& command = split ? parts.at(0) : whole;
  switch (cls) {
    case rpc::If: ProcessIfDefinition(count, command, fldname, fldoutstr); break;
    case rpc::ElsIf: ProcessElsIfDefinition(count, command, fldname, fldoutstr); break;
    case rpc::Else: ProcessElseDefinition(count, fldname, fldoutstr); break;
    case rpc::EndIf: ProcessEndIfDefinition(count, fldname, fldoutstr); break;
    default:
      if (!split) {
        parts.clear();
        parts << whole;
      }
      ProcessScanDefinition(cls, parts, fldname, fldoutstr);
      break;
  }
}

void TRpRTF::ProcessIfDefinition(qsizetype parts, const QString& cmd, const QString& fldname,
                                 const QString& fldoutstr) {
  if (parts > 1) throw EIllegalIFUse(QStringLiteral("Illegal using of \"if\" command: ") + fldname);
  if (!cmd.endsWith(u')')) throw EIllegalIFUse(QStringLiteral("Illegal using of \"if\" keyword: ") + cmd);
  CompileCondition(cmd, -1);
  const int cmpos = int(FCmStream.Position());
  const QString mpar = KillPar();
  CmSaveIfItem(fldoutstr, mpar, uint16_t(FScs->ScCount() + 1), false);
  OpenBlock(cmpos, nullptr, false, false, true, cmd, rplngIf, fldname);
  // Each IF opens a chain of its own: ELSIF levels are counted per chain, so
  // an IF nested in a later part of the chain closes only its own levels.
  FElsIfChains.push_back(0);
  if (FLastBoundaryPnt == -1) FLastBoundaryPnt = FKwdPnt;
}

void TRpRTF::ProcessElseDefinition(qsizetype parts, const QString& fldname, const QString& fldoutstr) {
  if (parts > 1) throw EIllegalIFUse(QStringLiteral("Illegal using of \"Else\" command: ") + fldname);
  TRpScanInfo* top = FScs->ScLevel() > 0 ? FScs->GetTopScanInfo() : nullptr;
  if (!top) throw EIllegalIFUse(QStringLiteral("Error: \"else\" must be after \"if\": ") + fldname);
  if (!RpBaseLangControl[top->FrplngId][rplngElse])
    throw EIllegalIFUse(QStringLiteral("Error: \"else\" is not expected: ") + fldname);
  const QString mpar = KillPar();
  CmSaveEndIfItem(fldoutstr, mpar, uint16_t(top->FNumber));
  FScs->ExitScan();
  const int cmpos = int(FCmStream.Position());
  CmSaveIfItem(QString(), QString(), uint16_t(FScs->ScCount() + 1), true);
  OpenBlock(cmpos, nullptr, false, false, true, QString(), rplngElse, fldname);
}

void TRpRTF::ProcessElsIfDefinition(qsizetype parts, const QString& cmd, const QString& fldname,
                                    const QString& fldoutstr) {
  if (parts > 1) throw EIllegalIFUse(QStringLiteral("Illegal using of \"elsif\" command: ") + fldname);
  if (!cmd.endsWith(u')')) throw EIllegalIFUse(QStringLiteral("Illegal using of \"elsif\" keyword: ") + cmd);
  TRpScanInfo* top = FScs->ScLevel() > 0 ? FScs->GetTopScanInfo() : nullptr;
  if (!top) throw EIllegalIFUse(QStringLiteral("Error: \"elseif\" must be after \"if\": ") + fldname);
  if (!RpBaseLangControl[top->FrplngId][rplngElsIf])
    throw EIllegalIFUse(QStringLiteral("Error: \"elseif\" is not expected: ") + fldname);
  CmSaveEndIfItem(QString(), QString(), uint16_t(top->FNumber));
  FScs->ExitScan();
  int cmpos = int(FCmStream.Position());
  CmSaveIfItem(fldoutstr, QString(), uint16_t(FScs->ScCount() + 1), true);
  OpenBlock(cmpos, nullptr, false, false, true, QString(), rplngElse, fldname);
  CompileCondition(cmd, -1);
  cmpos = int(FCmStream.Position());
  const QString mpar = KillPar();
  CmSaveIfItem(fldoutstr, mpar, uint16_t(FScs->ScCount() + 1), false);
  OpenBlock(cmpos, nullptr, false, false, true, cmd, rplngElsIf, fldname);
  if (!FElsIfChains.empty()) ++FElsIfChains.back();
  if (FLastBoundaryPnt == -1) FLastBoundaryPnt = FKwdPnt;
}

void TRpRTF::ProcessEndIfDefinition(qsizetype parts, const QString& fldname, const QString& fldoutstr) {
  if (parts > 1) throw EIllegalIFUse(QStringLiteral("Illegal using of \"endif\" command: ") + fldname);
  TRpScanInfo* top = FScs->ScLevel() > 0 ? FScs->GetTopScanInfo() : nullptr;
  if (!top) throw EIllegalIFUse(QStringLiteral("Error: \"endif\" must be after \"if\": ") + fldname);
  if (!RpBaseLangControl[top->FrplngId][rplngEndIf])
    throw EIllegalIFUse(QStringLiteral("Error: \"endif\" is not expected: ") + fldname);
  int pending = 0;
  if (!FElsIfChains.empty()) {
    pending = FElsIfChains.back();
    FElsIfChains.pop_back();
  }
  for (; pending > 0 && FScs->ScLevel() > 1; --pending) {
    CmSaveEndIfItem(QString(), QString(), uint16_t(FScs->GetTopScanInfo()->FNumber));
    FScs->ExitScan();
  }
  const QString mpar = KillPar();
  CmSaveEndIfItem(fldoutstr, mpar, uint16_t(FScs->GetTopScanInfo()->FNumber));
  FScs->ExitScan();
}

void TRpRTF::CompileScanFunctions(const QStringList& parts, int from, const QString& fldname) {
  for (int i = from; i < parts.size(); ++i) {
    const QString& part = parts.at(i);
    QString t = part;
    TRpFieldFormat fmt;
    const int cls = fldnum(t, fmt);
    if (cls != rpc::Call)
      throw EIllegalScanUse(QStringLiteral("Cannot process expression ") + part +
                            QStringLiteral(" in scan command ") + fldname);
    if (fmt.fmtnumber != 0)
      throw EIllegalScanUse(QStringLiteral("Format function ") + part + QStringLiteral(" not allowed in scan command ") +
                            fldname);
    QStringList args;
    int num = 0;
    if (!ProcessUDFName(t, args, num)) throw EIllegalFunctionUse(QStringLiteral("Function not found: ") + part);
    if (num == rpf::VAR || IsAggregate(num)) {
      for (int k = 0; k < args.size(); ++k) {
        QString a = args.at(k).trimmed();
        TRpFieldFormat af;
        const int ac = fldnum(a, af);
        auto fail = [&](const char* msg) {
          throw EIllegalFunctionUse(QStringLiteral("Illegal function use: ") + args.at(k) + QLatin1String(msg) + part);
        };
        if (af.fmtnumber != 0) fail(" - format function not allowed in scan command in expression ");
        if (num == rpf::VAR) {
          if (ac != rpc::Variable) fail(" - report variable expected as argument in expression ");
        } else if (k == 0) {
          if (ac != rpc::DotField && ac != rpc::ColonField && ac != rpc::Variable && ac != rpc::Call)
            fail(" - datafield, variable or UDF expected as first argument in expression ");
        } else if (k == 1) {
          if (ac != rpc::Variable) fail(" - report variable expected as second argument in expression ");
        } else if (args.at(k).trimmed().toUpper() != QLatin1String("NORESET")) {
          fail(" - symbol \")\" or keyword \"NORESET\" expected as third argument in expression ");
        }
      }
    }
    CompileCall(t, part, QString(), fmt, false, false, -1);
  }
}

void TRpRTF::ProcessScanDefinition(int cls, const QStringList& parts, const QString& fldname,
                                   const QString& fldoutstr) {
  TRpScanInfo* top = FScs->ScLevel() > 0 ? FScs->GetTopScanInfo() : nullptr;
  switch (cls) {
    case rpc::Scan: {
      const QString cmd = parts.at(0);
      if (!cmd.endsWith(u')'))
        throw EIllegalScanUse(QStringLiteral("Illegal using of \"scan\" keyword: ") + cmd);
      const int open = cmd.indexOf(u'(');
      const QString alias = cmd.mid(open + 1, cmd.size() - 1 - (open + 1)).trimmed();
      IRpDataSet* ds = nullptr;
      if (!alias.isEmpty()) {
        const int n = CtoN(alias.toUpper());
        if (n < 0 || n >= FDFiles.size() || !FDFiles[n])
          throw EIllegalScanUse(QStringLiteral("Scan Alias not found: ") + alias);
        ds = FDFiles[n];
      }
      bool page = false, noeof = false;
      QString cond;
      QStringList rest;
      for (int i = 1; i < parts.size(); ++i) {
        const QString low = parts.at(i).toLower();
        if (low == QLatin1String("page")) {
          page = true;
        } else if (low == QLatin1String("noeof")) {
          noeof = true;
        } else if (low.size() >= 8 && low.startsWith(QLatin1String("while(")) && low.endsWith(u')')) {
          if (!cond.isEmpty())
            throw EIllegalScanUse(QStringLiteral("More than one \"while\" function is not allowed in command ") +
                                  fldname);
          cond = parts.at(i);
        } else {
          rest << parts.at(i);
        }
      }
      if (!cond.isEmpty()) CompileCondition(cond, -1);
      const int cmpos = int(FCmStream.Position());
      const QString mpar = KillPar();
      if (!ds && cond.isEmpty())
        throw EIllegalScanUse(
            QStringLiteral("Either \"scan\" with DataSet or \"while\" function must be present in command ") + fldname);
      const uint16_t num = uint16_t(FScs->ScCount() + 1);
      if (!cond.isEmpty()) CmSaveScanWhileItem(fldoutstr, mpar, num);
      else CmSaveScanItem(fldoutstr, mpar, num);
      OpenBlock(cmpos, ds, page, noeof, !cond.isEmpty(), cond, rplngScan, fldname);
      if (FLastBoundaryPnt == -1) FLastBoundaryPnt = FKwdPnt;
      CompileScanFunctions(rest, 0, fldname);
      break;
    }
    case rpc::ScanEntry: {
      if (!top) throw EIllegalScanUse(QStringLiteral("Error: Scanentry must be after scan: ") + fldname);
      if (top->FIsEntry)
        throw EIllegalScanUse(QStringLiteral("Error: Scanentry already exists for scan block: ") + fldname);
      if (top->FIsFooter)
        throw EIllegalScanUse(QStringLiteral("Error: Scanentry not allowed after scanfooter: ") + fldname);
      if (!RpBaseLangControl[top->FrplngId][rplngScanEntry])
        throw EIllegalScanUse(QStringLiteral("Error: Scanentry is not expected: ") + fldname);
      const QString mpar = KillPar();
      const int cmpos = int(FCmStream.Position());
      CmSaveScanEntryItem(fldoutstr, mpar, uint16_t(top->FNumber));
      FScs->SetScanEntry(cmpos, Fpnt);
      CompileScanFunctions(parts, 1, fldname);
      break;
    }
    case rpc::ScanFooter: {
      CompileScanFunctions(parts, 1, fldname);
      if (!top) throw EIllegalScanUse(QStringLiteral("Error: Scanfooter must be after Scan: ") + fldname);
      if (top->FIsFooter)
        throw EIllegalScanUse(QStringLiteral("Error: Scanfooter already exists for scan block: ") + fldname);
      if (!RpBaseLangControl[top->FrplngId][rplngScanFooter])
        throw EIllegalScanUse(QStringLiteral("Error: Scanfooter is not expected: ") + fldname);
      CmSaveScanSkipItem(uint16_t(top->FNumber));
      if (top->FIsWhile && !top->FWhileString.isEmpty()) CompileCondition(top->FWhileString, -1);
      const QString mpar = KillPar();
      const int cmpos = int(FCmStream.Position());
      CmSaveScanFooterItem(fldoutstr, mpar, uint16_t(top->FNumber));
      FScs->SetScanFooter(cmpos, Fpnt);
      break;
    }
    default: {  // ENDSCAN
      CompileScanFunctions(parts, 1, fldname);
      if (!top) throw EIllegalScanUse(QStringLiteral("Error: Endscan must be after scan: ") + fldname);
      if (!RpBaseLangControl[top->FrplngId][rplngEndScan])
        throw EIllegalScanUse(QStringLiteral("Error: Endscan is not expected: ") + fldname);
      if (!top->FIsFooter) {
        CmSaveScanSkipItem(uint16_t(top->FNumber));
        if (top->FIsWhile && !top->FWhileString.isEmpty()) CompileCondition(top->FWhileString, -1);
      }
      const QString mpar = KillPar();
      CmSaveEndScanItem(fldoutstr, mpar, uint16_t(top->FNumber));
      FScs->ExitScan();
      break;
    }
  }
}

// ---------------------------------------------------------------------------
// Brace counts

// One walk over the whole item stream gives every loop the net count of the
// braces that one pass of its body writes: an item counts for the innermost
// loop around it, a nested loop only with its opening RTF and the paragraph
// codes after its end. So nesting costs nothing more than the items do.
void TRpRTF::CountLoopBalances() {
  struct Open {
    TRpScanInfo* b;
    bool counting;
    int balance;
  };
  std::vector<Open> loops;
  // Only the items inside a loop body being counted are looked at closely;
  // the rest of the stream is passed item by item.
  auto counting = [&]() { return !loops.empty() && loops.back().counting; };
  auto add = [&](int v) {
    if (counting()) loops.back().balance += v;
  };
  auto finish = [&](Open& o) {
    o.b->FFullBalance = o.balance;
    o.b->FBalance = true;
    o.counting = false;
  };
  // The walk runs from the first loop to the end of the last one: the items
  // around them count for nothing.
  int64_t start = -1;
  int loopsLeft = 0;
  for (int k = 1; k <= FScs->ScCount(); ++k) {
    const TRpScanInfo* b = FScs->Block(k);
    if (!b || b->FrplngId != rplngScan) continue;
    ++loopsLeft;
    if (start < 0 || b->FCmPosition < start) start = b->FCmPosition;
  }
  Fpnt = 0;
  SeekToBeginCmStream();
  if (loopsLeft == 0) return;
  FCmStream.Seek(start);
  FLoopItemsFrom = start;
  // The items' texts are counted in the table, without copies.
  int32_t o = -1, s = -1;
  auto net = [&](int32_t t) { return NetBracesOf(CmStr(t)); };
  for (;;) {
    if (loopsLeft == 0 && loops.empty()) break;
    CmReadItemInfo();
    const int32_t id = FCmLastId;
    uint16_t n = 0;
    if (id == rpi::End) {
      CmSkipItem();
      break;
    }
    if (id == rpi::Scan || id == rpi::ScanWhile) {
      --loopsLeft;
      CmReadThreeRef(o, s, n);
      add(net(o));
      TRpScanInfo* b = FScs->Block(n);
      if (!b) throw EIOError(QStringLiteral("Undefined argument in UDF"));
      // With a SCANENTRY the count starts there; the part before it runs once.
      loops.push_back(Open{b, !b->FIsEntry, b->FIsEntry ? 0 : net(s)});
    } else if (id == rpi::ScanEntry) {
      CmReadThreeRef(o, s, n);
      if (!loops.empty() && loops.back().b->FNumber == n && !loops.back().b->FBalance) {
        loops.back().counting = true;
        loops.back().balance = net(s);
      }
    } else if (id == rpi::ScanFooter || id == rpi::EndScan) {
      CmReadThreeRef(o, s, n);
      if (!loops.empty() && loops.back().b->FNumber == n) {
        Open& top = loops.back();
        if (top.counting) {
          top.balance += net(o);
          finish(top);
        } else if (!top.b->FBalance) {
          finish(top);
        }
        if (id == rpi::EndScan) {
          loops.pop_back();
          add(net(s));
        }
      }
    } else if (!counting()) {
      CmSkipItem();
    } else if (IsFieldItem(id)) {
      TRpRowRef rc;
      CmReadFieldRef(rc);
      add(net(rc.sout));
    } else if (id == rpi::ExprBegin) {
      TRpRowRef rc;
      bool d = false, m = false;
      uint16_t sn = 0;
      CmReadExprBeginRef(rc, d, m, sn);
      add(net(rc.sout));
    } else if (id == rpi::Raw) {
      QString t;
      CmReadRawItem(t);
      add(NetBracesOf(t));
    } else if (id == rpi::Bloc) {
      add(NetBracesOfBytes(FPFile, FCmLastFpnt - 1, int64_t(Fpnt) - FCmLastFpnt));
      CmSkipItem();
    } else if (id == rpi::If) {
      bool e = false;
      CmReadIfRef(o, s, n, e);
      add(net(o) + net(s));
    } else if (id == rpi::EndIf) {
      CmReadThreeRef(o, s, n);
      add(net(o) + net(s));
    } else {
      CmSkipItem();
    }
  }
  FLoopItemsTo = FCmStream.Position();
  Fpnt = 0;
  SeekToBeginCmStream();
}

// ---------------------------------------------------------------------------
// Skipping

void TRpRTF::SkipIfBlock(TRpScanInfo* b, const QString& SPar) { SkipBlockItems(b, SPar, false); }

void TRpRTF::SkipScanBlock(TRpScanInfo* b, const QString& SPar) { SkipBlockItems(b, SPar, true); }

// Passes the items of a block up to its closing item. The expressions inside
// a skipped IF block are not looked at; those inside a skipped loop are
// prepared without being run, so that their accumulators and declared
// variables exist and reset. The braces written in place of the block are
// collected on the way the first time the block is skipped.
void TRpRTF::SkipBlockItems(TRpScanInfo* b, const QString& SPar, bool initExpressions) {
  const int32_t closing = b->FrplngId == rplngScan ? rpi::EndScan : rpi::EndIf;
  const bool collect = !b->FSkipBracesKnown;
  QString braces;
  auto note = [&](const QString& t) {
    if (collect) AppendBracesOf(braces, t);
  };
  note(SPar);
  b->FFirstPass = true;
  // The items' texts are looked at in the table, without copies.
  int32_t o = -1, s = -1;
  for (;;) {
    CmReadItemInfo();
    const int32_t id = FCmLastId;
    uint16_t n = 0;
    if (id == rpi::End) throw EIOError(QStringLiteral("Undefined argument in UDF"));
    if (id == rpi::If) {
      bool e = false;
      CmReadIfRef(o, s, n, e);
      note(CmStr(o));
      note(CmStr(s));
      if (TRpScanInfo* x = FScs->Block(n)) x->FFirstPass = true;
    } else if (id == rpi::Scan || id == rpi::ScanWhile) {
      CmReadThreeRef(o, s, n);
      note(CmStr(o));
      note(CmStr(s));
      if (TRpScanInfo* x = FScs->Block(n)) x->FFirstPass = true;
    } else if (id == rpi::ScanEntry || id == rpi::ScanFooter) {
      CmReadThreeRef(o, s, n);
      note(CmStr(o));
      note(CmStr(s));
    } else if (id == rpi::EndIf || id == rpi::EndScan) {
      CmReadThreeRef(o, s, n);
      if (id == closing && n == b->FNumber) break;
      note(CmStr(o));
      note(CmStr(s));
    } else if (id == rpi::ExprBegin) {
      if (initExpressions) {
        QString sout;
        InitSkipUDF(&sout);
        note(sout);
      } else {
        TRpRowRef rc;
        bool d = false, m = false;
        uint16_t sn = 0;
        CmReadExprBeginRef(rc, d, m, sn);
        note(CmStr(rc.sout));
      }
    } else if (collect && IsFieldItem(id)) {
      TRpRowRef rc;
      CmReadFieldRef(rc);
      note(CmStr(rc.sout));
    } else if (collect && id == rpi::Raw) {
      QString t;
      CmReadRawItem(t);
      note(t);
    } else if (collect && id == rpi::Bloc) {
      AppendBracesOfBytes(braces, FPFile, FCmLastFpnt - 1, int64_t(Fpnt) - FCmLastFpnt);
      CmSkipItem();
    } else {
      CmSkipItem();
    }
  }
  if (collect) {
    b->FEmptyBalanceS = RemoveEmptyBrackets(braces);
    b->FSkipBracesKnown = true;
  }
  wr(b->FEmptyBalanceS);
  wr(CmStr(o));
  wr(CmStr(s));
  FScs->SetCurrentScan(b->FNumber);
}

void TRpRTF::InitSkipUDF(QString* sout) {
  TRpRowContent rc;
  bool inDoc = false, isManage = false;
  uint16_t scanNum = 0;
  CmReadExprBeginItem(rc, inDoc, isManage, scanNum);
  if (sout) *sout = rc.sout;
  FScs->SetCurrentScan(scanNum);
  std::vector<std::unique_ptr<TRpObject>> owned;
  std::vector<TRpObject*> stack;
  auto local = [&]() {
    auto* v = new TRpReportVariable(this);
    v->SetLocal(true);
    owned.emplace_back(v);
    return v;
  };
  for (;;) {
    CmReadItemInfo();
    const int32_t id = FCmLastId;
    if (id == rpi::ExprEnd) {
      CmReadExprEndItem();
      break;
    }
    if (int(stack.size()) >= RpMaxOperandStack)
      throw EBadRtfFormat(QStringLiteral("Expression too large: ") + rc.Field);
    if (id == 0) {
      TRpRowContent f;
      CmReadField(f);
      auto* v = new TRpReportVariable(this, f.Field);
      owned.emplace_back(v);
      stack.push_back(v);
    } else if (id >= 2 && id <= 5) {
      TRpRowContent f;
      CmReadField(f);
      stack.push_back(local());
    } else if (id == -1 || id == -2) {
      TRpRowContent f;
      CmReadField(f);
      stack.push_back(nullptr);
    } else if (id == rpi::ExecuteUDF) {
      int32_t num, parcount, iif, argn, main;
      CmReadExecuteUDFItem(num, parcount, iif, argn, main);
      if (parcount < 0 || parcount > int(stack.size())) throw EIOError(QStringLiteral("Undefined argument in UDF"));
      TRpUDFArgs args(stack.end() - parcount, stack.end());
      if (IsAggregate(num) && args.size() == 3) {
        auto* v = RpVariableOf(args[2]);
        if (v && v->Name().trimmed().toUpper() == QLatin1String("NORESET")) {
          TRpReportVariable* nv = local();
          nv->SetName(v->Name());
          nv->SetAsBoolean(false);
          args[2] = nv;
        }
      }
      if (num < 0) InitFunctions(num, args, parcount, rc.Field);
      if (num != rpf::SYS_IIF_TRUE && num != rpf::SYS_IIF_FALSE) {
        stack.resize(stack.size() - size_t(parcount));
        stack.push_back(nullptr);
      }
    } else {
      throw EIOError(QStringLiteral("Undefined argument in UDF"));
    }
  }
}

// ---------------------------------------------------------------------------
// Second pass

void TRpRTF::ExecBlockItem(int32_t id) {
  // The texts of the items are written from the table, without copies.
  int32_t out = -1, spar = -1;
  uint16_t n = 0;
  auto blockOf = [&](int num) {
    TRpScanInfo* b = FScs->Block(num);
    if (!b) throw EIOError(QStringLiteral("Undefined argument in UDF"));
    return b;
  };
  switch (id) {
    case rpi::If: {
      bool elseflag = false;
      CmReadIfRef(out, spar, n, elseflag);
      TRpScanInfo* b = blockOf(n);
      wr(CmStr(out));
      // A part of a chain takes the first-pass state of the block around the
      // chain, also when it follows a part that has just ended.
      const int parent = n < FBlockParents.size() ? FBlockParents[n] : 0;
      const TRpScanInfo* p = parent > 0 ? FScs->Block(parent) : nullptr;
      b->FFirstPass = p ? p->FFirstPass : true;
      FScs->SetCurrentScan(n);
      b->FScanManageResult = FManageResult;
      if (FManageResult == elseflag) {
        SkipIfBlock(b, CmStr(spar));
        b->FIsCompleted = true;
      } else {
        wr(CmStr(spar));
        b->FIsCompleted = false;
      }
      break;
    }
    case rpi::EndIf: {
      CmReadThreeRef(out, spar, n);
      TRpScanInfo* b = blockOf(n);
      FScs->SetCurrentScan(n);
      b->FFirstPass = false;
      wr(CmStr(out));
      wr(CmStr(spar));
      b->FIsCompleted = true;
      FManageResult = b->FScanManageResult;
      break;
    }
    case rpi::Scan:
    case rpi::ScanWhile: {
      CmReadThreeRef(out, spar, n);
      TRpScanInfo* b = blockOf(n);
      wr(CmStr(out));
      FScs->SetCurrentScan(n);
      b->FFirstPass = true;
      if (OnScanBefore) OnScanBefore(b);
      // A dataset is put on its first row before it is tested, so a loop
      // over a dataset that an earlier loop left at its end still runs.
      FScs->GoFirst();
      if (b->FNoEof && !FScs->NotEof()) {
        SkipScanBlock(b, CmStr(spar));
        if (OnScanEof) OnScanEof(b);
        b->FIsCompleted = true;
      } else {
        CountPass(n);
        wr(CmStr(spar));
        b->FIsCompleted = false;
        if (OnScanRecord) OnScanRecord(b);
      }
      break;
    }
    case rpi::ScanEntry: {
      CmReadThreeRef(out, spar, n);
      blockOf(n);
      wr(CmStr(out));
      wr(CmStr(spar));
      FScs->SetCurrentScan(n);
      break;
    }
    case rpi::ScanSkip: {
      CmReadScanSkipItem(n);
      TRpScanInfo* b = blockOf(n);
      FScs->SetCurrentScan(n);
      if (FScs->NotDataSetEof()) FScs->GoNext();
      if (b->FIsWhile) FManageResult = false;
      break;
    }
    case rpi::ScanFooter:
    case rpi::EndScan: {
      CmReadThreeRef(out, spar, n);
      TRpScanInfo* b = blockOf(n);
      FScs->SetCurrentScan(n);
      b->FFirstPass = false;
      wr(CmStr(out));
      if (FScs->NotEof() && !b->FIsCompleted) {
        CountPass(n);
        if (OnScanRecord) OnScanRecord(b);
        const int balance = b->FFullBalance;
        if (balance < 0) wr(QString(-balance, u'{'));
        else if (balance > 0) wr(QString(balance, u'}'));
        FCmStream.Seek(b->FEntryCmPosition);
        CmReadItemInfo();
        int32_t o2 = -1, s2 = -1;
        uint16_t n2 = 0;
        if (FCmLastId == rpi::If) {
          bool e = false;
          CmReadIfRef(o2, s2, n2, e);
        } else {
          CmReadThreeRef(o2, s2, n2);
        }
        Fpnt = b->FScanEntryPnt;
        wr(CmStr(s2));
        if (b->FNewPage) wr(QStringLiteral("\\page "));
      } else {
        wr(CmStr(spar));
        b->FFirstPass = true;
        if (!b->FIsCompleted) {
          if (OnScanEof) OnScanEof(b);
          b->FIsCompleted = true;
        }
      }
      break;
    }
    default:
      CmSkipItem();
      break;
  }
}

// Every loop is bounded, and so is their sum: a while condition that never
// fails, a body that moves its own dataset back, or loops inside loops must
// not keep the program busy without end.
void TRpRTF::CountPass(int n) {
  if (++FRunPasses > FLoopLimit)
    throw EIllegalScanUse(QStringLiteral("Loop limit exceeded: more than ") + IntToStr(FLoopLimit) +
                          QStringLiteral(" loop passes in one run, in command ") +
                          (size_t(n) < FBlockCommands.size() ? FBlockCommands[size_t(n)] : QString()));
}
