#pragma once
// Opening and saving the attachments of a procedure version. An
// attachment comes from a package: its copy keeps only a safe base name,
// never has execute bits, and is opened through a file URL; a file that
// the desktop would run instead of show (launchers, scripts, programs) is
// saved but never opened, and the user is told where the copy is.
#include <QByteArray>
#include <QString>

class Tdm;

// Whether the desktop would run the file rather than show it, by its name
// or by its first bytes.
bool IsRunnableAttachment(const QString& AFileName, const QByteArray& ABytes);

// Writes the current attachment of the data module's attachments query
// into the work folder and opens it when that is safe. True when it was
// handed to the desktop.
bool ShowSelectedAttachSafely(Tdm& ADm);
// Lets the user save the current attachment where they choose (the data
// module's chooser, else the file-dialog service), then offers to open it
// when that is safe.
void DwlSelectedAttachSafely(Tdm& ADm);
