#pragma once
// Replacing the program's files with a downloaded update, so that a swap cut
// short at any point (the program killed, the machine switched off) leaves a
// folder that the next start turns into exactly one release: the previous
// one or the new one, never a mix.
//
// The swap keeps a journal in the work folder (UPDATE_WORK_FOLDER): the
// files it replaces or adds, each with the size and digest of the file that
// a roll-back would put back or remove, and the folders it creates. The journal is on
// disk before the first file is touched; every replaced file is kept in
// "old/" before any new file takes a place; once every new file is in
// place the journal is marked finished. At the next start (and before any
// later update) a journal still open is rolled back, a finished one is
// completed, and anything else in the work folder (a download cut short)
// is removed. Each step of the roll-back can run again after a kill.
//
// A roll-back acts only on a journal that reads whole and that matches the
// folder file by file (see RecoverUpdateFolder): it never removes a file of
// the previous release and never acts outside the program's folder.
#include <QList>
#include <QString>
#include <functional>

#include "gateway/uUpdateControl.h"

enum class TUpdateRecovery {
  Nothing,     // no work folder
  Cleaned,     // a download or the remains of a finished run removed; the program's files untouched
  RolledBack,  // a swap cut short was undone: the previous release is back
  Completed,   // a swap that had placed every file was finished: the new release stays
  Busy,        // another copy of the program is updating this folder: left alone
  Failed,      // a file could not be restored: the folder may hold a mix; left for the next try
  Damaged,     // the journal does not read whole or does not match the folder: nothing touched
  NotRemoved,  // the program's files are one release, but the work folder could not be removed
  NotAFolder,  // the work folder is a link or not a folder: never used, nothing touched
  JournalKept,  // the previous release is back, but the journal could not be removed
};

// Called after each step that changes the disk (tests stop the swap there).
using TUpdateStepHook = std::function<void()>;

// Swaps the files staged in "<work folder>/new/" into the program's folder,
// in the order listed. True when every file is in place and the journal is
// marked finished (the caller then starts the new program and calls
// CompleteUpdateSwap, or UndoUpdateSwap when it does not start). False with
// an Italian message otherwise; what was replaced is then put back already
// (or, when even that failed, left with its journal for the next start).
bool SwapInUpdate(const QString& appFolder, const QList<TUpdateFile>& files, QString& error,
                  const TUpdateStepHook& afterStep = {});
// Drops the previous release kept by a finished swap.
void CompleteUpdateSwap(const QString& appFolder);
// Puts the previous release back after a finished swap (the new program did
// not start). False with a message when a file could not be restored.
bool UndoUpdateSwap(const QString& appFolder, QString& error, const TUpdateStepHook& afterStep = {});

// Brings the work folder to rest: rolls back an open swap, completes a
// finished one, removes anything else. The caller holds the folder's lock.
// An open journal is checked whole before the first change: Damaged, with
// an Italian message that names the folder and what to do, when it is cut
// short, empty, names a place outside the folder, or does not match the
// files (a copy in old/ that is not the recorded installed file, an
// installed file that is neither kept nor back, a file to remove that is
// not the new one, a file named twice, a link on the way to a place in the
// program's folder or in the work folder); nothing is changed then. Every
// act goes through the folders that the check opened, so that a folder
// replaced by a link meanwhile is not followed. The work folder itself
// must be a folder of the program's folder: a link or a file in its place
// is left alone (NotAFolder). A roll-back whose journal cannot be removed
// ends with JournalKept: the next start would find it again.
TUpdateRecovery RecoverUpdateFolder(const QString& appFolder, QString& error,
                                    const TUpdateStepHook& afterStep = {});
// The same at the program's start: takes the folder's lock first and leaves
// the folder alone (Busy) while another copy holds it.
TUpdateRecovery RecoverProgramUpdate(const QString& appFolder, QString& error);

// An exclusive lock of the program's folder for one update run, so that a
// copy of the program that starts meanwhile does not clear the work folder
// under it. The lock goes with the process: a killed run leaves none. It is
// not handed to programs started from this one.
class TUpdateFolderLock {
 public:
  explicit TUpdateFolderLock(const QString& appFolder);
  ~TUpdateFolderLock();
  TUpdateFolderLock(const TUpdateFolderLock&) = delete;
  TUpdateFolderLock& operator=(const TUpdateFolderLock&) = delete;
  bool Held() const { return m_fd >= 0; }

 private:
  int m_fd = -1;
};
