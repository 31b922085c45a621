#pragma once
// A real user without rights, for the tests of a folder that the user
// cannot write. The tests run as root in CI, where no permission holds: a
// child then drops to the user "nobody" (uid 65534 when it has no entry).
// Run as another user, the test's own uid is the one without rights: a
// folder of mode 555 stops it as well.
#include <QByteArray>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QString>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

namespace testsupport {

struct UserIds {
  uid_t uid;
  gid_t gid;
};

// The user a test hands its files to and runs its child as.
inline UserIds UnprivilegedUser() {
  if (::geteuid() != 0) return {::geteuid(), ::getegid()};
  if (const passwd* pw = ::getpwnam("nobody")) return {pw->pw_uid, pw->pw_gid};
  return {65534, 65534};
}

// Drops this process (a forked child, or a QProcess child before it runs
// the program) to that user; only calls that are safe after a fork. False
// when it cannot: the child must not go on as root.
inline bool BecomeUnprivileged(const UserIds& user) {
  if (::geteuid() != 0) return true;
  return ::setgroups(0, nullptr) == 0 && ::setresgid(user.gid, user.gid, user.gid) == 0 &&
         ::setresuid(user.uid, user.uid, user.uid) == 0 && ::geteuid() == user.uid;
}

// Hands a folder and everything under it to the user (links themselves,
// never what they lead to). Nothing to do when the test is that user.
inline bool GiveTo(const QString& root, const UserIds& user) {
  if (::geteuid() != 0) return true;
  if (::lchown(QFile::encodeName(root).constData(), user.uid, user.gid) != 0) return false;
  QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                  QDirIterator::Subdirectories);
  while (it.hasNext())
    if (::lchown(QFile::encodeName(it.next()).constData(), user.uid, user.gid) != 0) return false;
  return true;
}

// Takes a folder from the user and leaves it readable but not writable
// (mode 555): root's when the test runs as root, the test's own otherwise.
inline bool MakeUnwritable(const QString& folder) {
  const QByteArray path = QFile::encodeName(folder);
  if (::geteuid() == 0 && ::lchown(path.constData(), 0, 0) != 0) return false;
  return ::chmod(path.constData(), 0555) == 0;
}

// A folder every user can pass through (a temporary folder is the test's
// own, mode 700).
inline bool OpenToAll(const QString& folder) {
  return ::chmod(QFile::encodeName(folder).constData(), 0755) == 0;
}

}  // namespace testsupport
