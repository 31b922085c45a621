#pragma once
// A small file system of a test's own, to see what a full disk does: a
// tmpfs of the given size ("1m", "9m") mounted on a new temporary folder
// and unmounted with the object. Mounting needs root; without it `why`
// says so and the test skips.
#include <QByteArray>
#include <QFile>
#include <QString>
#include <QTemporaryDir>
#include <cerrno>
#include <cstring>
#include <sys/mount.h>

class SmallFileSystem {
 public:
  explicit SmallFileSystem(const char* size) {
    if (!m_dir.isValid()) {
      why = QStringLiteral("no temporary folder to mount on");
      return;
    }
    const QByteArray options = QByteArray("size=") + size;
    if (::mount("tmpfs", QFile::encodeName(m_dir.path()).constData(), "tmpfs", MS_NOSUID | MS_NODEV,
                options.constData()) != 0) {
      why = QStringLiteral("a tmpfs cannot be mounted here (") + QString::fromLocal8Bit(std::strerror(errno)) +
            QStringLiteral("); run the tests as root");
      return;
    }
    mounted = true;
  }
  ~SmallFileSystem() {
    if (mounted) ::umount2(QFile::encodeName(m_dir.path()).constData(), MNT_DETACH);
  }
  SmallFileSystem(const SmallFileSystem&) = delete;
  SmallFileSystem& operator=(const SmallFileSystem&) = delete;
  QString path() const { return m_dir.path(); }
  bool mounted = false;
  QString why;

 private:
  QTemporaryDir m_dir;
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
