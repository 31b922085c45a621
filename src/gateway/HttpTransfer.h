#pragma once
// The one driver of the HTTP library (libcurl): the gateway client and the
// program updater send every GET through it, so that each request is held
// by the same bounds, goes through the network the same way and fails with
// the same Italian reasons.
//
// A request is held by three bounds, each ending it with a code of its own
// so that the message can name the bound:
//   connect        the server is reached within ConnectTimeoutSec seconds
//                  (wieConnectTimeout);
//   minimum speed  once connected, the bytes of the last TransferTimeoutSec
//                  seconds reach kMinTransferBytesPerSec a second, so a
//                  silent or dripping server ends after that many seconds
//                  (wieTooSlow);
//   whole request  the answer is complete within RequestTimeoutSec seconds
//                  of the start (wieRequestTimeout), unless the head
//                  handler lifts the bound for a file download, which
//                  keeps only the speed bound so that a big file on a slow
//                  line still arrives.
// The proxy is the one the environment names (http_proxy, https_proxy,
// no_proxy), as for the other programs of the desktop. Only http and https
// are spoken, redirections are not followed, and the server's certificate
// is verified.
#include <QByteArray>
#include <QString>
#include <atomic>
#include <functional>

// Transport error codes: those of the HTTP library (libcurl), of which the
// driver and its callers raise a few themselves with the same meaning, and
// codes of the program's own from 1000 on.
enum TWIError {
  wieNone = 0,
  wieBadServer = 3,          // the server setting cannot be used (malformed address)
  wieWriteFailed = 23,       // the destination file could not be created or written
  wieNothingReceived = 52,   // the server sent no data
  wieConnectTimeout = 28,    // the server was not reached within the connect timeout
  wieTooLarge = 63,          // the answer is larger than allowed
  wieBusy = 1000,            // another request of this client is running
  wieTooSlow = 1001,         // below the minimum speed for the whole speed window
  wieRequestTimeout = 1002,  // an answer that is not a file download took longer than allowed
  wieBadCredentials = 1003,  // the credentials cannot travel in a Basic header
  wieCancelled = 1004,       // the caller stopped the request
  wieHeadTooLarge = 1005,    // a line of the answer's head is longer than the library takes
};

// The slowest transfer that is still waited for, in bytes per second.
constexpr int kMinTransferBytesPerSec = 1024;

// One GET, run on the caller's thread.
class THttpGet {
 public:
  THttpGet();

  // ---- the request
  QByteArray Url;          // scheme://host[:port]/path, already encoded
  QString UserAgent;       // no User-Agent header when empty
  QString User, Password;  // Basic credentials, sent as Windows-1252 on one line; none when both are empty
  bool Http10 = false;     // speak HTTP/1.0 (the gateway's protocol)
  int ConnectTimeoutSec = 30;
  int TransferTimeoutSec = 60;
  int RequestTimeoutSec = 120;
  // The whole-request bound holds while this is true; the head handler
  // clears it for an answer that is a file download.
  bool RequestBound = true;

  // ---- the caller's part
  // The head of the final answer (its status and its raw header block,
  // lines ended by CR LF). Returns wieNone to go on, or a code that ends
  // the request. The body of an answer other than 200 is not read, and
  // that is no failure: the status tells.
  std::function<int(long status, const QByteArray& rawHeaders)> OnHead;
  // Bytes of the body of a 200 answer; wieNone to go on, or a code that
  // ends the request.
  std::function<int(const char* data, size_t len)> OnBody;
  // Runs between rounds while the request waits (the gateway client lets
  // the event loop run there).
  std::function<void()> OnWait;
  // When it turns true (from any thread), the request ends with wieCancelled.
  const std::atomic<bool>* Cancel = nullptr;

  // Sends the request and waits for the whole answer: wieNone when it
  // arrived (whatever its status), otherwise the code that ended it.
  int Run();

  // The HTTP status of the final answer; 0 when none arrived.
  long Status() const { return m_status; }
  // The system's reason (errno) why a connection could not be made; 0 when
  // the failure was another.
  long OsErrno() const { return m_osErrno; }

 private:
  long m_status = 0;
  long m_osErrno = 0;
};

// What an Italian message of a failed request needs besides its code.
struct TTransferFailure {
  int Code = wieNone;
  QString Host;  // host[:port] of the server, named by the connection messages
  long OsErrno = 0;
  int ConnectTimeoutSec = 30;
  int TransferTimeoutSec = 60;
  int RequestTimeoutSec = 120;
  qint64 RefusedBound = 0;  // the size bound of an answer refused as too large
};

// The Italian sentence (without a final full stop) that tells why a request
// failed, naming the server that could not be reached or the bound that
// ended it; empty only for wieNone.
QString TransferFailureText(const TTransferFailure& failure);

// The Italian reason of a transport error code alone; empty for a code that
// is neither the HTTP library's nor one of the program's own.
QString TransferErrorReason(int code);

// True for the codes of a request that did not reach the server at all:
// its name did not resolve, the connection was refused or could not be
// made, or the connect timeout ran out.
bool IsUnreachableCode(int code);
