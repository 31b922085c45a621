/*
 * Writes the current row of the attachments query (NOME_FILE, DATA_FILE) to a file, either in the
 * work folder or where the user picks, and hands it to the desktop only after IsRunnableAttachment
 * has looked at it. Both entry points keep one order: check for a row, clean the name with
 * SafeFileName, write the bytes, test name and content, then open. A failed write or a runnable
 * file ends the call with a warning and nothing opened.
 */
#include "player/uAttachOpen.h"

#include <QDir>
#include <QFileInfo>

#include "platform/DesktopOpen.h"
#include "platform/FileDialogs.h"
#include "platform/FilePaths.h"
#include "platform/WaitCursor.h"
#include "store/Datamodule.h"
#include "store/Global.h"

namespace {

// Caption of every warning shown from this file.
const QString kAttenzione = QStringLiteral("Attenzione");

// A closed or empty query has no current row, so its fields are never read.
bool hasCurrentRow(const db::DataSet& ds) { return ds.isActive() && !ds.isEmpty(); }

// Gives the base name and the full native path, so the user can find the copy that was kept.
void tellNotOpened(Tdm& ADm, const QString& APath) {
  ADm.ShowWarning(QStringLiteral("Il file \"%1\" potrebbe avviare un programma e non viene aperto.\r"
                                 "Una copia è stata salvata in:\r%2")
                      .arg(QFileInfo(APath).fileName(), QDir::toNativeSeparators(APath)),
                  kAttenzione);
}

}  // namespace

bool IsRunnableAttachment(const QString& AFileName, const QByteArray& ABytes) {
  // Compared with the lower-cased text after the last dot, so "Report.SH" matches "sh".
  static const QStringList kRunnable = {
      QStringLiteral("desktop"),  QStringLiteral("sh"),  QStringLiteral("bash"),    QStringLiteral("csh"),
      QStringLiteral("ksh"),      QStringLiteral("zsh"), QStringLiteral("fish"),    QStringLiteral("run"),
      QStringLiteral("bin"),      QStringLiteral("out"), QStringLiteral("elf"),     QStringLiteral("so"),
      QStringLiteral("appimage"), QStringLiteral("py"),  QStringLiteral("pyw"),     QStringLiteral("pl"),
      QStringLiteral("rb"),       QStringLiteral("php"), QStringLiteral("jar"),     QStringLiteral("exe"),
      QStringLiteral("com"),      QStringLiteral("bat"), QStringLiteral("cmd"),     QStringLiteral("msi"),
      QStringLiteral("scr"),      QStringLiteral("pif"), QStringLiteral("vbs"),     QStringLiteral("vbe"),
      QStringLiteral("js"),       QStringLiteral("jse"), QStringLiteral("wsf"),     QStringLiteral("ps1"),
      QStringLiteral("lnk"),      QStringLiteral("url"), QStringLiteral("command"), QStringLiteral("kdelnk"),
      QStringLiteral("x86_64"),   QStringLiteral("deb"), QStringLiteral("rpm"),     QStringLiteral("flatpakref"),
      QStringLiteral("snap")};
  // Surrounding blanks go first, so "run.sh " still ends in "sh".
  const QString name = AFileName.trimmed();
  const int dot = name.lastIndexOf(u'.');
  // Only the last extension counts: "notes.sh.txt" passes this test and goes on to the content
  // checks; a name without a dot does too.
  if (dot >= 0 && kRunnable.contains(name.mid(dot + 1).toLower())) return true;
  // By content: programs (ELF, Windows), scripts with an interpreter line,
  // launchers whatever their name.
  if (ABytes.startsWith("\x7F"
                        "ELF") ||
      ABytes.startsWith("MZ") || ABytes.startsWith("#!"))
    return true;
  // Launcher headers are looked for only in the first 4096 bytes, after a UTF-8 byte order mark
  // and leading blanks are dropped, so a marked, indented "[Desktop Entry]" still counts.
  QByteArray head = ABytes.left(4096);
  if (head.startsWith("\xEF\xBB\xBF")) head.remove(0, 3);
  head = head.trimmed();
  if (head.startsWith("[Desktop Entry]") || head.startsWith("[KDE Desktop Entry]")) return true;
  return false;
}

bool ShowSelectedAttachSafely(Tdm& ADm) {
  WaitCursor wait;
  db::DataSet& q = ADm.IBqrProcVerAllegati;
  // Without a work folder there is nowhere to put the copy.
  if (!hasCurrentRow(q) || AppSettings.Dir.TempDir.isEmpty()) return false;
  const QString name = SafeFileName(q.field(QStringLiteral("NOME_FILE"))->asString());
  const QString path = PathInside(AppSettings.Dir.TempDir, name);
  // An empty path from PathInside stops the call before anything is written.
  if (path.isEmpty()) return false;
  const QByteArray bytes = q.field(QStringLiteral("DATA_FILE"))->asBytes();
  // Written afresh every time, read-only and without execute bits, so a
  // stale or planted file is never the one opened.
  if (!WriteFileBytes(path, bytes, true)) {
    ADm.ShowWarning(QStringLiteral("Impossibile scrivere il file %1.").arg(QDir::toNativeSeparators(path)),
                    kAttenzione);
    return false;
  }
  // The check comes after the write, so a runnable attachment is still saved and the warning can
  // point at the copy.
  if (IsRunnableAttachment(name, bytes)) {
    tellNotOpened(ADm, path);
    return false;
  }
  return DesktopOpen::OpenFile(path);
}

void DwlSelectedAttachSafely(Tdm& ADm) {
  db::DataSet& q = ADm.IBqrProcVerAllegati;
  if (!hasCurrentRow(q)) return;
  const QString proposed = SafeFileName(q.field(QStringLiteral("NOME_FILE"))->asString());
  // A chooser set on the data module takes over from the dialog; the dialog proposes the cleaned
  // name in the home folder.
  const QString target = ADm.SaveFileChooser
                             ? ADm.SaveFileChooser(proposed)
                             : AskSaveFileName(QStringLiteral("Salva allegato"), QDir::homePath() + u'/' + proposed,
                                               QStringLiteral("Tutti i file (*)"));
  // An empty name means the user cancelled; nothing is written.
  if (target.isEmpty()) return;
  const QByteArray bytes = q.field(QStringLiteral("DATA_FILE"))->asBytes();
  // Unlike the work-folder copy, this write does not pass true as the third argument.
  if (!WriteFileBytes(target, bytes)) {
    ADm.ShowWarning(QStringLiteral("Impossibile salvare il file %1.").arg(QDir::toNativeSeparators(target)),
                    kAttenzione);
    return;
  }
  // Answering No keeps the saved file unopened.
  if (!ADm.ShowMessageYesNo(QStringLiteral("Aprire il file?"), QStringLiteral("Informazioni"))) return;
  // Tested on the chosen name, which the user may have changed, together with the same bytes.
  if (IsRunnableAttachment(target, bytes)) {
    tellNotOpened(ADm, target);
    return;
  }
  DesktopOpen::OpenFile(target);
}
