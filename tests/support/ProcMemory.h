#pragma once
// The resident memory of this process as the kernel counts it, for the tests
// and benchmarks that bound what a piece of work takes on top of the rest.
#include <QByteArray>
#include <QFile>
#include <QString>

namespace testsupport {

// A kB figure of /proc/self/status ("VmRSS", "VmHWM"); -1 when unknown.
inline long StatusKb(const char* key) {
  QFile f(QStringLiteral("/proc/self/status"));
  if (!f.open(QIODevice::ReadOnly)) return -1;
  const QByteArray prefix = QByteArray(key) + ':';
  for (const QByteArray& line : f.readAll().split('\n'))
    if (line.startsWith(prefix)) return line.mid(prefix.size()).trimmed().split(' ').value(0).toLong();
  return -1;
}

// Sets the peak resident size back to the present one; false when the
// system does not allow it.
inline bool ResetPeakMemory() {
  QFile f(QStringLiteral("/proc/self/clear_refs"));
  return f.open(QIODevice::WriteOnly) && f.write("5") == 1 && f.flush();
}

}  // namespace testsupport
