#pragma once
// Messages of a write that found the disk full: the program's own Italian
// message first, then what happened and where, then the engine's text as
// detail, one per line.
#include <QString>

// "Disco pieno: " and where (a file's path, or "database").
QString DiskFullLine(const QString& where);
// The message, then each line that is not empty, separated by CR LF.
QString MessageWithCause(const QString& message, const QString& cause, const QString& detail = QString());
