#pragma once
// The program's windows, created on the data module in their order: the
// main window, then the login, upgrade and entity-data dialogs (hidden),
// wired to each other; freed in the reverse order.
class Tdm;

class TProgram {
 public:
  // Sets the globals frmMain, dlgUserLogin, dlgDBUpgrade and dlgConf, and
  // creates dm.Conf when the data module has none.
  explicit TProgram(Tdm& dm);
  ~TProgram();
  TProgram(const TProgram&) = delete;
  TProgram& operator=(const TProgram&) = delete;
};
