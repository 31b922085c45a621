/*
 * Runs one GET at a time through libcurl's multi interface on the caller's thread, and turns the
 * resulting codes into Italian messages. Run builds an easy handle from the request fields and
 * drives it in a loop of perform calls and 50 ms polls; between rounds it calls OnWait, watches
 * Cancel and applies the speed and whole-request bounds itself. The static callbacks of Exchange
 * receive the head and body, pass them to OnHead and OnBody, and stop the transfer by returning a
 * short count once a failure is recorded. After the loop, the library's result, the recorded
 * failure and the cancel flag are merged into one code, which TransferErrorReason,
 * TransferFailureText and IsUnreachableCode read.
 */
#include "gateway/HttpTransfer.h"

#include <QElapsedTimer>
#include <curl/curl.h>

#include <cerrno>
#include <deque>
#include <utility>

#include "platform/Cp1252.h"

namespace {

// A function-local static is initialised once, even when several threads build a THttpGet at the
// same time, so the library's global set-up runs exactly once; it is never undone.
void globalInit() {
  static const bool done = [] {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    return true;
  }();
  (void)done;
}

// The state of one request while the library runs it.
struct Exchange {
  THttpGet* get = nullptr;
  CURL* easy = nullptr;
  QByteArray rawHeaders;
  bool headDone = false;
  bool discard = false;    // an answer other than 200: its body is not read
  int failure = wieNone;   // a code of the caller or of the bounds that stopped the transfer
  qint64 wireBytes = 0;    // every byte of the answer so far, head included (the speed bound)

  // Runs at most once per final head, because headDone is set first: any status but 200 marks the
  // body for discarding, and a code other than wieNone from OnHead is kept as the failure that
  // stops the transfer.
  void headComplete() {
    headDone = true;
    long status = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    discard = status != 200;
    if (get->OnHead) {
      const int rc = get->OnHead(status, rawHeaders);
      if (rc != wieNone) failure = rc;
    }
  }

  static size_t onHeader(char* data, size_t size, size_t n, void* user) {
    auto* r = static_cast<Exchange*>(user);
    const size_t len = size * n;
    r->wireBytes += static_cast<qint64>(len);
    const QByteArray line(data, static_cast<qsizetype>(len));
    // An interim head, such as 100 Continue, is followed by a new status line; clearing here
    // leaves rawHeaders holding only the final answer's head.
    if (line.startsWith("HTTP/")) {  // a new response head (after an interim one)
      r->rawHeaders.clear();
      r->headDone = false;
    }
    // Only the first 64 KB of the head is kept for OnHead; longer lines are still counted in
    // wireBytes and still checked for the blank line.
    if (r->rawHeaders.size() < 64 * 1024) r->rawHeaders += line;
    if (line == "\r\n" || line == "\n") {  // the end of a head
      long status = 0;
      curl_easy_getinfo(r->easy, CURLINFO_RESPONSE_CODE, &status);
      // A 1xx status is an interim head and is skipped, so headComplete sees only the final
      // status.
      if (status >= 200 && !r->headDone) r->headComplete();
    }
    // Returning anything but len makes the library end the transfer with a write error, which Run
    // later replaces with the recorded failure.
    return r->failure == wieNone ? len : 0;
  }

  static size_t onBody(char* data, size_t size, size_t n, void* user) {
    auto* r = static_cast<Exchange*>(user);
    const size_t len = size * n;
    r->wireBytes += static_cast<qint64>(len);
    // A body can arrive before the blank line was seen; the head is then completed here, so OnHead
    // always runs before OnBody.
    if (!r->headDone) r->headComplete();
    // Returning 0 for a discarded body ends the transfer at its first byte; Run turns the
    // library's write error back into success when no failure is recorded.
    if (r->failure != wieNone || r->discard) return 0;
    if (r->get->OnBody) {
      const int rc = r->get->OnBody(data, len);
      if (rc != wieNone) {
        r->failure = rc;
        return 0;
      }
    }
    return len;
  }

  // Ends the transfer from inside the library as soon as the caller cancels.
  static int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* r = static_cast<Exchange*>(user);
    // A non-zero return aborts with CURLE_ABORTED_BY_CALLBACK, which Run maps to wieCancelled;
    // with no Cancel set, the transfer is never stopped from here.
    return r->get->Cancel && r->get->Cancel->load() ? 1 : 0;
  }
};

}  // namespace

// Global set-up must precede any easy or multi handle that Run creates.
THttpGet::THttpGet() { globalInit(); }

int THttpGet::Run() {
  m_status = 0;
  m_osErrno = 0;
  Exchange r;
  r.get = this;
  CURL* easy = curl_easy_init();
  CURLM* multi = curl_multi_init();
  // Either handle missing ends the request before anything is sent; m_status stays 0.
  if (!easy || !multi) {
    if (easy) curl_easy_cleanup(easy);
    if (multi) curl_multi_cleanup(multi);
    return CURLE_FAILED_INIT;
  }
  r.easy = easy;
  curl_slist* headers = nullptr;
  // Either field being non-empty sends the header; a user "a" with an empty password sends the
  // credentials of "a:".
  if (!User.isEmpty() || !Password.isEmpty()) {
    // One line, whatever the length of the credentials; the gateway reads
    // them as Windows-1252.
    const QByteArray cred = Cp1252::fromUnicode(User + u':' + Password).toBase64();
    headers = curl_slist_append(headers, QByteArray("Authorization: Basic " + cred).constData());
  }
  const QByteArray agent = UserAgent.toUtf8();
  curl_easy_setopt(easy, CURLOPT_URL, Url.constData());
  // The option is variadic and expects a long, hence the cast.
  if (Http10) curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_0));
  if (!agent.isEmpty()) curl_easy_setopt(easy, CURLOPT_USERAGENT, agent.constData());
  if (headers) curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Exchange::onHeader);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, &r);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Exchange::onBody);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &r);
  curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &Exchange::onProgress);
  curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &r);
  // Without this the progress callback is never called, and a cancel would be seen only between
  // rounds of the loop.
  curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  // A redirection arrives as the final answer: OnHead sees its 3xx status and its body is
  // discarded.
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
  // The connect bound is the library's; the speed and whole-request bounds
  // are checked below, so that each failure names its own bound.
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT, static_cast<long>(qMax(1, ConnectTimeoutSec)));
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
#if LIBCURL_VERSION_NUM >= 0x075500
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
#else
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS, static_cast<long>(CURLPROTO_HTTP | CURLPROTO_HTTPS));
#endif
  // Driving the multi handle round by round, rather than with one blocking call, lets the loop run
  // OnWait and check the bounds while the request waits.
  curl_multi_add_handle(multi, easy);

  // With the defaults, windowMs is 60000, windowBytes is 1024 × 60 = 61440, requestMs is 120000
  // and connectMs is 30000; a setting of 0 or below counts as 1 second.
  const qint64 windowMs = qMax(1, TransferTimeoutSec) * 1000LL;
  const qint64 windowBytes = static_cast<qint64>(kMinTransferBytesPerSec) * qMax(1, TransferTimeoutSec);
  const qint64 requestMs = qMax(1, RequestTimeoutSec) * 1000LL;
  const qint64 connectMs = qMax(1, ConnectTimeoutSec) * 1000LL;
  std::deque<std::pair<qint64, qint64>> samples;  // (ms since the start, wireBytes), one per 100 ms at most
  bool connected = false;
  QElapsedTimer clock;
  clock.start();

  int code = CURLE_OK;
  bool multiFailed = false;
  int running = 1;
  while (running) {
    const CURLMcode mc = curl_multi_perform(multi, &running);
    if (mc != CURLM_OK) {
      // The flag keeps this mapped code apart from a genuine out-of-memory result, which is later
      // read as an oversized head.
      multiFailed = true;
      code = CURLE_OUT_OF_MEMORY;
      break;
    }
    // OnWait may run the event loop, which can set Cancel; it is checked just after.
    if (OnWait) OnWait();
    if (!running || r.failure != wieNone) break;
    // The progress callback runs only inside perform, so a cancel set while polling is caught
    // here.
    if (Cancel && Cancel->load()) {
      r.failure = wieCancelled;
      break;
    }

    const qint64 now = clock.elapsed();
    if (!connected) {
      curl_off_t connectTime = 0;
      curl_easy_getinfo(easy, CURLINFO_CONNECT_TIME_T, &connectTime);
      // Past the connect bound the library has either connected or failed.
      connected = connectTime > 0 || r.wireBytes > 0 || now >= connectMs;
      // The first sample is taken at connection, so the speed window is counted from the
      // connection and not from the start.
      if (connected) samples.emplace_back(now, r.wireBytes);
    } else if (now - samples.back().first >= 100) {
      // One sample per 100 ms at most keeps the queue near 600 entries for a 60 s window.
      samples.emplace_back(now, r.wireBytes);
    }
    if (connected) {
      while (samples.size() > 1 && samples[1].first <= now - windowMs) samples.pop_front();
      // The front sample is the newest that is at least windowMs old. Example: connected at 2000
      // ms with 0 bytes, and only 50000 bytes by 62000 ms, which is fewer than 61440, so the
      // transfer ends as wieTooSlow.
      if (samples.front().first <= now - windowMs && r.wireBytes - samples.front().second < windowBytes) {
        r.failure = wieTooSlow;
        break;
      }
    }
    // OnHead may clear RequestBound during perform; the new value counts from the next round.
    if (RequestBound && now >= requestMs) {
      r.failure = wieRequestTimeout;
      break;
    }
    // Waits at most 50 ms for activity, so OnWait, the cancel and the bounds are checked about 20
    // times a second even on an idle line.
    curl_multi_poll(multi, nullptr, 0, 50, nullptr);
  }
  // After an early break no DONE message is queued; code then stays CURLE_OK, and the recorded
  // failure takes its place further down.
  int queued = 0;
  while (CURLMsg* msg = curl_multi_info_read(multi, &queued))
    if (msg->msg == CURLMSG_DONE && msg->easy_handle == easy) code = msg->data.result;
  // A head that ended with the connection, without the blank line.
  if (!r.headDone && r.rawHeaders.size() > 0 && code == CURLE_OK && r.failure == wieNone) r.headComplete();
  // Without a completed head, m_status keeps the 0 set at the start.
  if (r.headDone) curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &m_status);
  // The library keeps a line of the head whole before it hands it on, up to
  // a bound of its own, and tells a longer one as memory run out: once the
  // request has gone and before the head is complete, that is the server's
  // head being too long.
  long requestSize = 0;
  curl_easy_getinfo(easy, CURLINFO_REQUEST_SIZE, &requestSize);
  if (code == CURLE_OUT_OF_MEMORY && !multiFailed && !r.headDone && requestSize > 0) code = wieHeadTooLarge;
  // Why a connection could not be made (refused, no route), for the message.
  if (code == CURLE_COULDNT_CONNECT) curl_easy_getinfo(easy, CURLINFO_OS_ERRNO, &m_osErrno);
  // The header list is freed only after the easy handle that refers to it is gone.
  curl_multi_remove_handle(multi, easy);
  curl_easy_cleanup(easy);
  curl_multi_cleanup(multi);
  curl_slist_free_all(headers);

  // A body that stopped on purpose (a status other than 200) is no error; a
  // failure of the caller or of a bound takes the place of the library's
  // code; a cancel seen by the library is the caller's.
  if (r.discard && r.failure == wieNone && code == CURLE_WRITE_ERROR) code = CURLE_OK;
  // Example: when OnBody refuses an answer as wieTooLarge, the library reports a write error, and
  // this line makes 63 the result instead of 23.
  if (r.failure != wieNone) code = r.failure;
  if (code == CURLE_ABORTED_BY_CALLBACK && Cancel && Cancel->load()) code = wieCancelled;
  return code;
}

// The program's codes that share a value with the library's, such as wieWriteFailed (23), fall on
// the library's case and read its text.
QString TransferErrorReason(int code) {
  switch (code) {
    case CURLE_OK:
      return QString();
    case CURLE_UNSUPPORTED_PROTOCOL:
      return QStringLiteral("Protocollo non supportato dal server");
    case CURLE_FAILED_INIT:
    case CURLE_BAD_FUNCTION_ARGUMENT:
    case CURLE_UNKNOWN_OPTION:
    case CURLE_SETOPT_OPTION_SYNTAX:
    case CURLE_RECURSIVE_API_CALL:
    case CURLE_NOT_BUILT_IN:
      return QStringLiteral("Impossibile preparare la connessione con il server");
    case CURLE_URL_MALFORMAT:
      return QStringLiteral("L'indirizzo del server non è valido");
    case CURLE_COULDNT_RESOLVE_PROXY:
      return QStringLiteral("Impossibile risolvere il nome del server proxy");
    case CURLE_COULDNT_RESOLVE_HOST:
      return QStringLiteral("Impossibile risolvere il nome o l'indirizzo del server");
    case CURLE_COULDNT_CONNECT:
      return QStringLiteral("Impossibile stabilire una connessione con il server");
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
    case CURLE_HTTP3:
      return QStringLiteral("Il server ha restituito una risposta non valida");
    case CURLE_PARTIAL_FILE:
      return QStringLiteral("La connessione con il server si è interrotta prima della fine dei dati");
    case CURLE_HTTP_RETURNED_ERROR:
      return QStringLiteral("Il server ha risposto con un errore");
    case CURLE_WRITE_ERROR:
      return QStringLiteral("Impossibile scrivere il file ricevuto dal server");
    case CURLE_READ_ERROR:
      return QStringLiteral("Impossibile leggere i dati da inviare al server");
    case CURLE_OUT_OF_MEMORY:
      return QStringLiteral("Memoria insufficiente");
    case CURLE_OPERATION_TIMEDOUT:
      return QStringLiteral("Tempo scaduto per l'operazione");
    case CURLE_ABORTED_BY_CALLBACK:
    case wieCancelled:
      return QStringLiteral("Trasferimento interrotto");
    case CURLE_INTERFACE_FAILED:
      return QStringLiteral("Impossibile usare l'interfaccia di rete");
    case CURLE_TOO_MANY_REDIRECTS:
      return QStringLiteral("Il server rimanda a un altro indirizzo troppe volte");
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_USE_SSL_FAILED:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_CLIENTCERT:
    case CURLE_QUIC_CONNECT_ERROR:
      return QStringLiteral("Impossibile stabilire una connessione protetta con il server");
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CRL_BADFILE:
      return QStringLiteral("Impossibile leggere i certificati di sicurezza del sistema");
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
      return QStringLiteral("Il certificato di sicurezza del server non è valido");
    case CURLE_GOT_NOTHING:
      return QStringLiteral("Il server non ha inviato alcun dato");
    case CURLE_SEND_ERROR:
    case CURLE_SEND_FAIL_REWIND:
      return QStringLiteral("Errore durante l'invio dei dati al server");
    case CURLE_RECV_ERROR:
      return QStringLiteral("Errore durante la ricezione dei dati dal server");
    case CURLE_BAD_CONTENT_ENCODING:
      return QStringLiteral("Il server ha inviato i dati in una codifica non riconosciuta");
    case CURLE_FILESIZE_EXCEEDED:
      return QStringLiteral("La risposta del server supera la dimensione massima consentita");
    case CURLE_LOGIN_DENIED:
    case CURLE_AUTH_ERROR:
      return QStringLiteral("Autenticazione presso il server non riuscita");
    case CURLE_AGAIN:
    case CURLE_NO_CONNECTION_AVAILABLE:
      return QStringLiteral("Nessuna connessione con il server disponibile");
    case CURLE_PROXY:
      return QStringLiteral("Il server proxy ha rifiutato la connessione");
    case CURLE_UNRECOVERABLE_POLL:
      return QStringLiteral("Errore del sistema durante l'attesa dei dati dal server");
    case wieBusy:
      return QStringLiteral("Un'altra richiesta al server è in corso");
    case wieTooSlow:
      return QStringLiteral("Il server trasmette troppo lentamente: trasferimento interrotto");
    case wieRequestTimeout:
      return QStringLiteral("Il server non ha completato la risposta nel tempo massimo: richiesta interrotta");
    case wieHeadTooLarge:
      return QStringLiteral("Il server ha inviato un'intestazione della risposta troppo lunga");
    case wieBadCredentials:
      return QStringLiteral("Il nome utente o la password contengono caratteri che non possono essere inviati al "
                            "server");
    default:
      // The library's codes of protocols the program does not speak (FTP,
      // LDAP, TFTP, SSH…) cannot arise; should one do, it still reads Italian.
      if (code > 0 && code < CURL_LAST) return QStringLiteral("Errore di comunicazione con il server");
      return QString();
  }
}

// wieConnectTimeout has the value of the library's CURLE_OPERATION_TIMEDOUT; Run sets only the
// library's connect timeout, so that code from the library means the connect bound ran out.
bool IsUnreachableCode(int code) {
  switch (code) {
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case wieConnectTimeout:
      return true;
    default:
      return false;
  }
}

QString TransferFailureText(const TTransferFailure& f) {
  // The clamp to 1 matches Run's, so the message names the bound that was actually applied: a
  // setting of 0 reads "1 secondo".
  const auto seconds = [](int n) {
    n = qMax(1, n);
    return n == 1 ? QStringLiteral("1 secondo") : QStringLiteral("%1 secondi").arg(n);
  };
  switch (f.Code) {
    case wieConnectTimeout:
      return QStringLiteral("Impossibile stabilire una connessione con il server entro %1")
          .arg(seconds(f.ConnectTimeoutSec));
    case wieTooSlow:
      return QStringLiteral("Il server ha inviato meno di 1 KB al secondo per %1: trasferimento interrotto")
          .arg(seconds(f.TransferTimeoutSec));
    case wieRequestTimeout:
      return QStringLiteral("Il server non ha completato la risposta entro %1: richiesta interrotta")
          .arg(seconds(f.RequestTimeoutSec));
    case wieTooLarge: {
      const qint64 bound = f.RefusedBound;
      QString size;
      // Examples: 5242880 gives "5 MB", 2048 gives "2 KB", 1536 gives "1536 byte", and 0 gives "0
      // byte".
      if (bound > 0 && bound % (1024 * 1024) == 0)
        size = QStringLiteral("%1 MB").arg(bound / (1024 * 1024));
      else if (bound > 0 && bound % 1024 == 0)
        size = QStringLiteral("%1 KB").arg(bound / 1024);
      else
        size = QStringLiteral("%1 byte").arg(bound);
      return QStringLiteral("La risposta del server supera la dimensione massima consentita (%1)").arg(size);
    }
    case CURLE_COULDNT_CONNECT: {
      QString reason;
      // An errno not listed, or 0, leaves only the sentence that names the host.
      switch (f.OsErrno) {
        case ECONNREFUSED:
          reason = QStringLiteral("connessione rifiutata");
          break;
        case EHOSTUNREACH:
          reason = QStringLiteral("server non raggiungibile");
          break;
        case ENETUNREACH:
          reason = QStringLiteral("rete non raggiungibile");
          break;
        case ETIMEDOUT:
          reason = QStringLiteral("nessuna risposta dal server");
          break;
        default:
          break;
      }
      const QString text = QStringLiteral("Impossibile contattare il server %1").arg(f.Host);
      return reason.isEmpty() ? text : text + QStringLiteral(": ") + reason;
    }
    // Every other code, and the codes handled above but with no data beyond the code itself, reads
    // the code-only reason.
    default:
      return TransferErrorReason(f.Code);
  }
}
