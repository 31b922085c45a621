#pragma once
// A small file system of a test's own, to see what a full disk does: a
// tmpfs of the given size ("1m", "9m") mounted on a new temporary folder,
// or on a folder the test names, and unmounted with the object. Mounting
// needs root; without it `why` says so and the test skips. fill() takes
// every byte left with a file of its own, release() gives them back.
#include <QByteArray>
#include <QFile>
#include <QString>
#include <QTemporaryDir>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

class SmallFileSystem {
 public:
  explicit SmallFileSystem(const char* size, const QString& mountOn = QString()) : m_path(mountOn) {
    if (m_path.isEmpty()) {
      if (!m_dir.isValid()) {
        why = QStringLiteral("no temporary folder to mount on");
        return;
      }
      m_path = m_dir.path();
    }
    const QByteArray options = QByteArray("size=") + size;
    if (::mount("tmpfs", QFile::encodeName(m_path).constData(), "tmpfs", MS_NOSUID | MS_NODEV,
                options.constData()) != 0) {
      why = QStringLiteral("a tmpfs cannot be mounted here (") + QString::fromLocal8Bit(std::strerror(errno)) +
            QStringLiteral("); run the tests as root");
      return;
    }
    mounted = true;
  }
  ~SmallFileSystem() {
    if (mounted) ::umount2(QFile::encodeName(m_path).constData(), MNT_DETACH);
  }
  SmallFileSystem(const SmallFileSystem&) = delete;
  SmallFileSystem& operator=(const SmallFileSystem&) = delete;
  QString path() const { return m_path; }
  // Writes a file until the file system has no byte left; true when it
  // ended full.
  bool fill() {
    const int fd = ::open(QFile::encodeName(m_path + QStringLiteral("/.filler")).constData(),
                          O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    // Large pieces first, then smaller ones for what is left.
    static char block[64 * 1024];
    std::memset(block, 'x', sizeof block);
    for (size_t piece = sizeof block; piece >= 1; piece /= 2)
      while (::write(fd, block, piece) == ssize_t(piece)) {
      }
    const bool full = errno == ENOSPC;
    ::close(fd);
    return full;
  }
  void release() { QFile::remove(m_path + QStringLiteral("/.filler")); }
  // After fill(): gives back the given number of bytes (whole blocks of the
  // file system) and no more.
  bool giveBack(qint64 bytes) {
    QFile filler(m_path + QStringLiteral("/.filler"));
    return filler.size() >= bytes && filler.resize(filler.size() - bytes);
  }
  bool mounted = false;
  QString why;

 private:
  QTemporaryDir m_dir;
  QString m_path;
};

// An environment variable set for one test and put back afterwards.
class EnvGuard {
 public:
  EnvGuard(const char* name, const QByteArray& value) : m_name(name), m_had(qEnvironmentVariableIsSet(name)) {
    m_old = qgetenv(name);
    qputenv(name, value);
  }
  ~EnvGuard() {
    if (m_had) qputenv(m_name, m_old);
    else qunsetenv(m_name);
  }
  EnvGuard(const EnvGuard&) = delete;
  EnvGuard& operator=(const EnvGuard&) = delete;

 private:
  const char* m_name;
  bool m_had;
  QByteArray m_old;
};
