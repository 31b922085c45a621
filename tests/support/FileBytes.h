#pragma once
// A whole file read or written at once, for tests that look at or damage
// the bytes a program keeps on disk.
#include <QByteArray>
#include <QFile>
#include <QString>

namespace testsupport {

// The bytes of the file, or none when it cannot be read.
inline QByteArray readAll(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The file made to hold exactly `bytes`; false unless every byte reached
// the file.
inline bool writeAll(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size() && f.flush();
}

}  // namespace testsupport
