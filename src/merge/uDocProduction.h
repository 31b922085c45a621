#pragma once
// Production of the final document of an iteration: the node's definition is
// written to the work folder, merged with the player's registries and the
// public body's data, and the merged RTF is previewed, frozen into the
// iteration's DOC_GEN, or written to a file and opened with the desktop's
// RTF program. The player's IterRTFPreview, IterRTFFreeze and
// IterRTFSysEditor call these through the hooks InstallDocumentProduction
// sets.
#include <QByteArray>
#include <QIODevice>
#include <QString>
#include <functional>

class TVoPlayer;
class TDocMerger;

// Runs a prepared merger (definition queued, values set): the program shows
// the merge form while it runs; without one the merger runs on its own.
using TMergeRunner = std::function<bool(TDocMerger&)>;
// Shows a merged document (title, RTF bytes).
using TPreviewer = std::function<void(const QString& ATitle, QIODevice& AStream)>;

// Merges the document of the player's current iteration (the current row of
// the data module's iteration dataset) and appends the result to AStream.
// The outcome is RTFMergeResult.
void IterRTFSaveToStream(TVoPlayer& APlayer, QIODevice& AStream, const TMergeRunner& ARunner = {});
// Writes the node's document definition (W_XDOC) to the file; false when the
// node row is missing or the file could not be written (ADiskFull, when
// given, tells whether its disk was full).
bool SaveDocTemplateToFile(TVoPlayer& APlayer, int ANodeID, const QString& APackageFileName,
                           bool* ADiskFull = nullptr);
// Removes the definition and its ".txm" beside it.
void CleanUP(const QString& APackageFileName);

void DocIterRTFPreview(TVoPlayer& APlayer, const TMergeRunner& ARunner, const TPreviewer& APreview);
// Merges and stores the document in DOC_GEN with the status "F" and its
// hash, and the instance's "F" when all its documents are now frozen, in one
// commit. False when the merge failed, produced nothing, or could not be
// stored (rolled back, the iteration left as it was).
bool DocIterRTFFreeze(TVoPlayer& APlayer, const TMergeRunner& ARunner);
// Writes the frozen document as "<safe title>.rtf" in the work folder and
// opens it with the desktop's program for RTF files.
bool DocIterRTFSysEditor(TVoPlayer& APlayer);

// Connects the player's three production hooks.
void InstallDocumentProduction(TVoPlayer& APlayer, TMergeRunner ARunner, TPreviewer APreview);
