// The virtual display that the window tests start the program on: a
// program that connects just as the test's own short client leaves the
// display is served, not dropped.
#include <QStandardPaths>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include "support/VirtualDisplay.h"

namespace {

// A bare connection to the display's local socket, nothing sent yet. Every
// read and write gives up after a minute, so that a server that never
// answers fails the test instead of holding it.
int ConnectTo(const QString& display) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  timeval limit{60, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const QByteArray path = "/tmp/.X11-unix/X" + display.mid(1).toLatin1();
  std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Sends the connection set-up (protocol 11.0, least significant byte first,
// no authorization) and reads the server's answer whole: "accepted" when
// the server set the connection up, otherwise what happened.
QString SetUpConnection(int fd) {
  const unsigned char request[12] = {'l', 0, 11, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  if (::send(fd, request, sizeof request, MSG_NOSIGNAL) != ssize_t(sizeof request))
    return QStringLiteral("the request could not be sent: ") + QString::fromLocal8Bit(std::strerror(errno));
  QByteArray answer;
  qsizetype whole = 8;  // the head, which gives the length of the rest
  while (answer.size() < whole) {
    char buffer[4096];
    const ssize_t n = ::recv(fd, buffer, size_t(std::min<qsizetype>(whole - answer.size(), sizeof buffer)), 0);
    if (n == 0) return QStringLiteral("the server closed the connection");
    if (n < 0) return QStringLiteral("no answer: ") + QString::fromLocal8Bit(std::strerror(errno));
    answer.append(buffer, n);
    if (answer.size() == 8)
      whole = 8 + 4 * qsizetype(quint8(answer[6]) | quint8(answer[7]) << 8);
  }
  return answer[0] == 1 ? QStringLiteral("accepted") : QStringLiteral("refused");
}

}  // namespace

// One client, set up, is the display's only one; a second has connected
// but not yet sent its set-up. The first leaves, and a third connects
// after it: the server reads the first one's leaving before the third's
// set-up, so once the third is served the second, still waiting, must be
// served too.
TEST(VirtualDisplay, AClientThatConnectsAsTheLastOneLeavesIsServed) {
  if (QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty()) GTEST_SKIP() << "no virtual X server here";
  testsupport::VirtualDisplay display;
  ASSERT_TRUE(display.start());

  const int waiting = ConnectTo(display.name());
  ASSERT_GE(waiting, 0) << std::strerror(errno);
  const int leaving = ConnectTo(display.name());
  ASSERT_GE(leaving, 0) << std::strerror(errno);
  // Accepted after the waiting one, which the server has then accepted too.
  EXPECT_EQ(SetUpConnection(leaving).toStdString(), "accepted");
  ::close(leaving);

  const int next = ConnectTo(display.name());
  ASSERT_GE(next, 0) << std::strerror(errno);
  EXPECT_EQ(SetUpConnection(next).toStdString(), "accepted");
  EXPECT_EQ(SetUpConnection(waiting).toStdString(), "accepted");
  ::close(next);
  ::close(waiting);
}
