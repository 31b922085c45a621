#include "gateway/uWINET.h"

#include <QCoreApplication>
#include <QDomDocument>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QUrl>
#include <curl/curl.h>

#include <cerrno>
#include <climits>
#include <ctime>
#include <deque>
#include <memory>
#include <utility>

#include "platform/Cp1252.h"
#include "platform/IniFile.h"
#include "platform/MessageBox.h"
#include "store/Global.h"

namespace {

constexpr int BufferSize = 1024;

void globalInit() {
  static const bool done = [] {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    return true;
  }();
  (void)done;
}

// Milliseconds since the system started, as a signed 32-bit number.
int tickCount() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  const unsigned long long ms = static_cast<unsigned long long>(ts.tv_sec) * 1000ULL + ts.tv_nsec / 1000000;
  return static_cast<int>(static_cast<quint32>(ms));
}

// The text after "Name:" of the first header line with that name
// (ignoring case), trimmed; found tells whether the header was there.
QString headerValue(const QList<QByteArray>& lines, const QByteArray& name, bool* found = nullptr) {
  if (found) *found = false;
  for (const QByteArray& line : lines) {
    const int colon = line.indexOf(':');
    if (colon <= 0) continue;
    if (line.left(colon).trimmed().compare(name, Qt::CaseInsensitive) != 0) continue;
    if (found) *found = true;
    return QString::fromLatin1(line.mid(colon + 1)).trimmed();
  }
  return QString();
}

// The request path as it may stand in a URL: bytes outside the printable
// ASCII range and blanks are percent-encoded, everything else kept.
QByteArray pathBytes(const QString& path) {
  const QByteArray utf8 = path.toUtf8();
  QByteArray out;
  out.reserve(utf8.size() + 1);
  if (!utf8.startsWith('/')) out += '/';
  static const char hex[] = "0123456789ABCDEF";
  for (char ch : utf8) {
    const auto c = static_cast<unsigned char>(ch);
    if (c <= 0x20 || c >= 0x7F || c == '"' || c == '<' || c == '>' || c == '\\' || c == '^' || c == '`' ||
        c == '{' || c == '|' || c == '}') {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    } else {
      out += ch;
    }
  }
  return out;
}

}  // namespace

QString GatewayBaseUrl(const QString& server) {
  QString s = server.trimmed();
  QString scheme = QStringLiteral("http");
  const qsizetype sep = s.indexOf(QStringLiteral("://"));
  if (sep >= 0) {
    scheme = s.left(sep).toLower();
    s = s.mid(sep + 3);
  }
  if (scheme != u"http" && scheme != u"https") return QString();
  while (s.endsWith(u'/')) s.chop(1);
  if (s.isEmpty()) return QString();
  // Only a host and a port: no user, path, query or blanks.
  for (QChar c : s) {
    const bool ok = c.isLetterOrNumber() || c == u'.' || c == u'-' || c == u'_' || c == u':' || c == u'[' ||
                    c == u']';
    if (!ok || c.unicode() > 0x7E) return QString();
  }
  return scheme + QStringLiteral("://") + s;
}

TTransferLimits ReadTransferLimits() {
  TTransferLimits r;
  const IniFile ini(SettingsFileName());
  const QString section = QStringLiteral("VGW_SETTINGS");
  const int connect = ini.readInteger(section, QStringLiteral("CONNECT_TIMEOUT"), r.ConnectTimeoutSec);
  const int transfer = ini.readInteger(section, QStringLiteral("TRANSFER_TIMEOUT"), r.TransferTimeoutSec);
  const int request = ini.readInteger(section, QStringLiteral("REQUEST_TIMEOUT"), r.RequestTimeoutSec);
  const int maxMB = ini.readInteger(section, QStringLiteral("MAX_DOWNLOAD_MB"), AppSettings.Site.PackageMaxTotalMB);
  if (connect > 0) r.ConnectTimeoutSec = connect;
  if (transfer > 0) r.TransferTimeoutSec = transfer;
  if (request > 0) r.RequestTimeoutSec = request;
  if (maxMB > 0) r.MaxDownloadBytes = static_cast<qint64>(maxMB) * 1024 * 1024;
  return r;
}

QString CredentialsProblem(const QString& AUser, const QString& APassword) {
  const QString west = QStringLiteral("sono ammessi solo i caratteri dell'alfabeto latino occidentale.");
  // A Basic header splits user and password at the first colon.
  if (AUser.contains(u':')) return QStringLiteral("Il nome utente non pu\u00F2 contenere il carattere \":\".");
  QStringList refused;
  char byte = 0;
  for (qsizetype i = 0; i < AUser.size(); ++i) {
    if (Cp1252::encodeChar(AUser[i], byte)) continue;
    QString ch = AUser.mid(i, 1);
    if (AUser[i].isHighSurrogate() && i + 1 < AUser.size() && AUser[i + 1].isLowSurrogate()) ch = AUser.mid(i++, 2);
    if (!refused.contains(ch)) refused << ch;
  }
  if (!refused.isEmpty())
    return QStringLiteral("Il nome utente contiene caratteri non ammessi (%1): %2").arg(refused.join(u' '), west);
  // The password's own characters are not repeated on the screen.
  for (QChar c : APassword)
    if (!Cp1252::encodeChar(c, byte)) return QStringLiteral("La password contiene caratteri non ammessi: ") + west;
  return QString();
}

// ------------------------------------------------------------ helpers

THeaderFields ParseHeaderFields(const QByteArray& rawHeaders) {
  THeaderFields h;
  QList<QByteArray> lines;
  for (const QByteArray& l : rawHeaders.split('\n')) {
    QByteArray line = l;
    if (line.endsWith('\r')) line.chop(1);
    lines << line;
  }
  // The file name: the quoted value of the first "filename=".
  const QByteArray lower = rawHeaders.toLower();
  const qsizetype fn = lower.indexOf("filename=");
  if (fn >= 0) {
    const qsizetype q1 = fn + 9;
    if (q1 < rawHeaders.size() && rawHeaders[q1] == '"') {
      const qsizetype q2 = rawHeaders.indexOf('"', q1 + 1);
      if (q2 > q1) h.FileName = QString::fromLatin1(rawHeaders.mid(q1 + 1, q2 - q1 - 1));
    }
  }
  h.TransNo = headerValue(lines, "X-TransNo");
  if (h.TransNo.isEmpty()) {
    QString etag = headerValue(lines, "ETag");
    etag.remove(u'"');
    h.TransNo = etag.trimmed();
  }
  if (h.TransNo.isEmpty() && !h.FileName.isEmpty()) {
    QString base = h.FileName;
    const qsizetype dot = base.lastIndexOf(u'.');
    if (dot >= 0) base.truncate(dot);
    if (CheckTransNoFormat(base)) h.TransNo = base;
  }
  bool found = false;
  const QString len = headerValue(lines, "Content-Length", &found);
  if (found) {
    bool ok = false;
    const qint64 n = len.toLongLong(&ok);
    h.ContentLength = ok && n >= 0 ? n : -1;
  }
  h.ContentType = headerValue(lines, "Content-Type");
  return h;
}

QString GetWinInetError(int ErrorCode) {
  switch (ErrorCode) {
    case CURLE_UNSUPPORTED_PROTOCOL:
      return QStringLiteral("Protocollo non supportato dal server");
    case CURLE_URL_MALFORMAT:
      return QStringLiteral("L'indirizzo del server non è valido");
    case CURLE_COULDNT_RESOLVE_PROXY:
      return QStringLiteral("Impossibile risolvere il nome del server proxy");
    case CURLE_COULDNT_RESOLVE_HOST:
      return QStringLiteral("Impossibile risolvere il nome o l'indirizzo del server");
    case CURLE_COULDNT_CONNECT:
      return QStringLiteral("Impossibile stabilire una connessione con il server");
    case CURLE_WEIRD_SERVER_REPLY:
      return QStringLiteral("Il server ha restituito una risposta non valida");
    case CURLE_PARTIAL_FILE:
      return QStringLiteral("La connessione con il server si è interrotta prima della fine dei dati");
    case CURLE_WRITE_ERROR:
      return QStringLiteral("Impossibile scrivere il file ricevuto dal server");
    case CURLE_OUT_OF_MEMORY:
      return QStringLiteral("Memoria insufficiente");
    case CURLE_OPERATION_TIMEDOUT:
      return QStringLiteral("Tempo scaduto per l'operazione");
    case CURLE_SSL_CONNECT_ERROR:
      return QStringLiteral("Impossibile stabilire una connessione protetta con il server");
    case CURLE_GOT_NOTHING:
      return QStringLiteral("Il server non ha inviato alcun dato");
    case CURLE_SEND_ERROR:
      return QStringLiteral("Errore durante l'invio dei dati al server");
    case CURLE_RECV_ERROR:
      return QStringLiteral("Errore durante la ricezione dei dati dal server");
    case CURLE_PEER_FAILED_VERIFICATION:
      return QStringLiteral("Il certificato di sicurezza del server non è valido");
    case CURLE_FILESIZE_EXCEEDED:
      return QStringLiteral("La risposta del server supera la dimensione massima consentita");
    case wieBusy:
      return QStringLiteral("Un'altra richiesta al server è in corso");
    case wieTooSlow:
      return QStringLiteral("Il server trasmette troppo lentamente: trasferimento interrotto");
    case wieRequestTimeout:
      return QStringLiteral("Il server non ha completato la risposta nel tempo massimo: richiesta interrotta");
    case wieBadCredentials:
      return QStringLiteral("Il nome utente o la password contengono caratteri che non possono essere inviati al "
                            "server");
    default:
      return QString();
  }
}

QString EncodeQueryValue(const QString& value) {
  return QString::fromLatin1(value.toUtf8().toPercentEncoding());
}

QString FormatRequestPath(const QString& pattern, const QList<int>& ints, const QStringList& texts) {
  QString out;
  qsizetype ii = 0, ti = 0;
  for (qsizetype i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == u'%' && i + 1 < pattern.size()) {
      const QChar k = pattern[i + 1];
      if (k == u'd') {
        out += QString::number(ii < ints.size() ? ints[ii++] : 0);
        ++i;
        continue;
      }
      if (k == u's') {
        out += EncodeQueryValue(ti < texts.size() ? texts[ti++] : QString());
        ++i;
        continue;
      }
    }
    out += pattern[i];
  }
  return out;
}

// ------------------------------------------------------------ one transfer

// The state of one request while the HTTP library runs it.
struct TWINET::Transfer {
  TWINET* owner = nullptr;
  CURL* easy = nullptr;
  QByteArray rawHeaders;
  bool headersDone = false;
  long status = 0;
  THeaderFields fields;
  enum class Sink { Undecided, Discard, Xml, File } sink = Sink::Undecided;
  std::unique_ptr<QFile> file;
  bool fileCreated = false;  // we created or truncated the destination
  qint64 received = 0;
  qint64 wireBytes = 0;      // every byte of the answer so far, head included (the speed bound)
  qint64 total = 0;          // the progress total
  qint64 bound = 0;          // the largest body this answer may have
  QByteArray slice;          // bytes of the slice being filled
  int failure = wieNone;     // a failure of our own that stopped the transfer

  // Called once the whole head of the final response is in.
  void headersComplete() {
    headersDone = true;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    fields = ParseHeaderFields(rawHeaders);
    owner->FDownloadedFileName = fields.FileName;
    owner->FTransactionNo = fields.TransNo;
    if (status != 200) {
      sink = Sink::Discard;
      return;
    }
    const bool xml = fields.ContentType.toLower().contains(QStringLiteral("text/xml")) || fields.FileName.isEmpty();
    if (xml) {
      sink = Sink::Xml;
      total = fields.ContentLength > 0 ? fields.ContentLength : 0;
      bound = owner->MaxXmlBytes();
      if (fields.ContentLength > bound) failure = wieTooLarge;
      return;
    }
    sink = Sink::File;
    total = fields.ContentLength > 0 ? fields.ContentLength : 0;
    bound = owner->MaxDownloadBytes;
    if (fields.ContentLength > bound) {
      failure = wieTooLarge;
      return;
    }
    file = std::make_unique<QFile>(owner->FileDest);
    if (owner->FileDest.isEmpty() || !file->open(QIODevice::WriteOnly | QIODevice::Truncate))
      failure = wieWriteFailed;
    else
      fileCreated = true;
  }

  void emitSlice() {
    if (slice.isEmpty()) return;
    const int n = static_cast<int>(slice.size());
    const int tot = static_cast<int>(qMin<qint64>(total, INT_MAX));
    if (sink == Sink::Xml) {
      owner->doHandleReceiveXMLResponse(slice.constData(), n);
      owner->FXmlResponse += slice;
      owner->doHandleProgress(n, tot);
    } else {
      if (file->write(slice) != n) {
        failure = wieWriteFailed;
        slice.clear();
        return;
      }
      owner->doHandleProgress(n, tot);
    }
    slice.clear();
  }

  // Bytes of the body; false stops the transfer.
  bool body(const char* data, size_t len) {
    wireBytes += static_cast<qint64>(len);
    if (!headersDone) headersComplete();
    if (failure != wieNone) return false;
    if (sink == Sink::Discard) return false;  // a status other than 200: the body is not read
    received += static_cast<qint64>(len);
    // Checked on every piece, so an endless answer stops at the bound.
    if (received > bound) {
      failure = wieTooLarge;
      return false;
    }
    size_t pos = 0;
    while (pos < len) {
      const size_t take = qMin<size_t>(len - pos, static_cast<size_t>(BufferSize - slice.size()));
      slice.append(data + pos, static_cast<qsizetype>(take));
      pos += take;
      if (slice.size() == BufferSize) {
        emitSlice();
        if (failure != wieNone) return false;
      }
    }
    return true;
  }

  static size_t onHeader(char* data, size_t size, size_t n, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const size_t len = size * n;
    t->wireBytes += static_cast<qint64>(len);
    const QByteArray line(data, static_cast<qsizetype>(len));
    if (line.startsWith("HTTP/")) {  // a new response head (after an interim one)
      t->rawHeaders.clear();
      t->headersDone = false;
    }
    if (t->rawHeaders.size() < 64 * 1024) t->rawHeaders += line;
    if (line == "\r\n" || line == "\n") {  // the end of a head
      long status = 0;
      curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &status);
      if (status >= 200 && !t->headersDone) t->headersComplete();
    }
    return len;
  }

  static size_t onBody(char* data, size_t size, size_t n, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const size_t len = size * n;
    return t->body(data, len) ? len : 0;
  }
};

// ------------------------------------------------------------ TWINET

TWINET::TWINET() {
  globalInit();
  SetResource(AppSettings.VGW.Resource);
}

TWINET::~TWINET() = default;

Tdm& TWINET::data() const {
  Tdm* d = DataModule ? DataModule : dm;
  if (!d) throw std::runtime_error("no data module");
  return *d;
}

void TWINET::SetResource(const QString& AResource) {
  FResource = AResource;
  callResourceUserAuth = AResource + QStringLiteral("?func=authuser");
  callResourceProcItem = AResource + QStringLiteral("?func=procitem&id=%d&vid=%d");
  callResourceProcList = AResource + QStringLiteral("?func=proclist");
  callResourceProcVerList = AResource + QStringLiteral("?func=procverlist&id=%d");
  callResourceIndList = AResource + QStringLiteral("?func=indlist");
  callResourceIndListExt = AResource + QStringLiteral("?func=indlistext");
  callResourceCheckTrans = AResource + QStringLiteral("?func=checktrans&c=%s");
  callResourceStartTrans = AResource + QStringLiteral("?func=starttrans&c=%s&v=%d");
  callResourceCommitTrans = AResource + QStringLiteral("?func=committrans&t=%s&i=%d");
  callResourceGetTrans = AResource + QStringLiteral("?func=gettrans&t=%s");
  callResourceGetAuthPassToken = AResource + QStringLiteral("?func=getauthpasstoken");
  callResourceGetMieiProc = AResource + QStringLiteral("?func=getmieiproc");
}

void TWINET::doHandleStart(const QString& AUrl) {
  if (OnStart) OnStart(this, AUrl);
}
void TWINET::doHandleEnd() {
  if (OnEnd) OnEnd(this);
}
void TWINET::doHandleProgress(int Pos, int Tot) {
  if (OnProgress) OnProgress(this, Pos, Tot);
}
void TWINET::doHandleError(const QString& ErrorMessage, int ErrorCode) {
  if (OnError) OnError(this, ErrorMessage, ErrorCode);
}
void TWINET::doHandleReceiveXMLResponse(const char* Buff, int Len) {
  if (OnReceiveMessageResponse) OnReceiveMessageResponse(this, Buff, Len);
}

int TWINET::Http_Get(const QString& AResource) {
  if (m_busy) {
    // Only an event handler can get here; the running request goes on.
    FErrorCode = wieBusy;
    return 0;
  }
  m_busy = true;
  FLastMessage.clear();
  FTransactionNo.clear();
  FDownloadedFileName.clear();
  FXmlResponse.clear();
  FFileDowloaded = false;
  FGatewayRefused = false;
  doHandleStart(QString());
  FErrorCode = 0;
  FOsErrno = 0;

  Transfer t;
  t.owner = this;
  int code = CURLE_OK;
  const QString base = GatewayBaseUrl(Server);
  if (base.isEmpty()) {
    code = wieBadServer;
  } else if (!CredentialsProblem(User, Password).isEmpty()) {
    // Sent anyway they would reach the gateway as other credentials.
    code = wieBadCredentials;
  } else {
    const QByteArray url = base.toUtf8() + pathBytes(AResource + QStringLiteral("&tk=%1").arg(tickCount()));
    CURL* easy = curl_easy_init();
    CURLM* multi = curl_multi_init();
    curl_slist* headers = nullptr;
    if (!User.isEmpty() || !Password.isEmpty()) {
      // One line, whatever the length of the credentials.
      const QByteArray cred = Cp1252::fromUnicode(User + u':' + Password).toBase64();
      headers = curl_slist_append(headers, QByteArray("Authorization: Basic " + cred).constData());
    }
    const QByteArray agent = UserAgent.toUtf8();
    t.easy = easy;
    curl_easy_setopt(easy, CURLOPT_URL, url.constData());
    curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_0));
    curl_easy_setopt(easy, CURLOPT_USERAGENT, agent.constData());
    if (headers) curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Transfer::onHeader);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Transfer::onBody);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
    // The connect bound is the library's; the speed and whole-request
    // bounds are checked below, so that each failure names its own bound.
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT, static_cast<long>(qMax(1, ConnectTimeoutSec)));
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
#if LIBCURL_VERSION_NUM >= 0x075500
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
#else
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS, static_cast<long>(CURLPROTO_HTTP | CURLPROTO_HTTPS));
#endif
    curl_multi_add_handle(multi, easy);

    // Speed bound: once connected, the bytes received in the last
    // TransferTimeoutSec seconds must reach kMinTransferBytesPerSec per
    // second (a silent server or a drip ends after that many seconds).
    // Whole-request bound: an answer that is not a package file must be
    // complete within RequestTimeoutSec seconds of the start.
    const qint64 windowMs = qMax(1, TransferTimeoutSec) * 1000LL;
    const qint64 windowBytes = static_cast<qint64>(kMinTransferBytesPerSec) * qMax(1, TransferTimeoutSec);
    const qint64 requestMs = qMax(1, RequestTimeoutSec) * 1000LL;
    const qint64 connectMs = qMax(1, ConnectTimeoutSec) * 1000LL;
    std::deque<std::pair<qint64, qint64>> samples;  // (ms since the start, wireBytes), one per 100 ms at most
    bool connected = false;
    QElapsedTimer clock;
    clock.start();

    int running = 1;
    code = CURLE_OK;
    while (running) {
      const CURLMcode mc = curl_multi_perform(multi, &running);
      if (mc != CURLM_OK) {
        code = CURLE_OUT_OF_MEMORY;
        break;
      }
      if (QCoreApplication::instance())
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
      if (!running || t.failure != wieNone) break;

      const qint64 now = clock.elapsed();
      if (!connected) {
        curl_off_t connectTime = 0;
        curl_easy_getinfo(easy, CURLINFO_CONNECT_TIME_T, &connectTime);
        // Past the connect bound the library has either connected or failed.
        connected = connectTime > 0 || t.wireBytes > 0 || now >= connectMs;
        if (connected) samples.emplace_back(now, t.wireBytes);
      } else if (now - samples.back().first >= 100) {
        samples.emplace_back(now, t.wireBytes);
      }
      if (connected) {
        while (samples.size() > 1 && samples[1].first <= now - windowMs) samples.pop_front();
        if (samples.front().first <= now - windowMs && t.wireBytes - samples.front().second < windowBytes) {
          t.failure = wieTooSlow;
          break;
        }
      }
      if (t.sink != Transfer::Sink::File && now >= requestMs) {
        t.failure = wieRequestTimeout;
        break;
      }
      curl_multi_poll(multi, nullptr, 0, 50, nullptr);
    }
    int queued = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi, &queued))
      if (msg->msg == CURLMSG_DONE && msg->easy_handle == easy) code = msg->data.result;
    if (!t.headersDone && t.rawHeaders.size() > 0 && code == CURLE_OK) t.headersComplete();
    // Why a connection could not be made (refused, no route), for the message.
    if (code == CURLE_COULDNT_CONNECT) curl_easy_getinfo(easy, CURLINFO_OS_ERRNO, &FOsErrno);
    curl_multi_remove_handle(multi, easy);
    curl_easy_cleanup(easy);
    curl_multi_cleanup(multi);
    curl_slist_free_all(headers);
  }

  // A body that stopped on purpose (a status other than 200) is no error;
  // a failure of our own takes the place of the library's code.
  if (t.sink == Transfer::Sink::Discard && code == CURLE_WRITE_ERROR) code = CURLE_OK;
  if (t.failure != wieNone) code = t.failure;
  if (code == CURLE_OK && t.headersDone && t.status == 200) {
    t.emitSlice();  // the last, shorter slice
    if (t.failure != wieNone) code = t.failure;
  }
  if (code == CURLE_OK && t.sink == Transfer::Sink::File) {
    if (!t.file->flush()) code = wieWriteFailed;
    t.file->close();
    if (code == CURLE_OK && t.received == 0) code = wieNothingReceived;
  }

  int result = 0;
  if (code == CURLE_OK) {
    result = static_cast<int>(t.status);
    if (t.sink == Transfer::Sink::File) FFileDowloaded = true;
  } else {
    // Nothing of a failed request counts: no partial file, no number.
    if (t.file) {
      t.file->close();
      if (t.fileCreated && QFileInfo(FileDest).isFile()) QFile::remove(FileDest);
    }
    FTransactionNo.clear();
    FXmlResponse.clear();
    FErrorCode = code;
    FRefusedBound = t.bound;
    doHandleError(TransportErrorText(), code);
  }
  FHttpStatus = result;
  m_busy = false;
  doHandleEnd();
  return result;
}

qint64 TWINET::MaxXmlBytes() const { return qMin(MaxDownloadBytes, XmlMaxSize()); }

QString TWINET::TransportErrorText() const {
  const auto seconds = [](int n) {
    n = qMax(1, n);
    return n == 1 ? QStringLiteral("1 secondo") : QStringLiteral("%1 secondi").arg(n);
  };
  switch (FErrorCode) {
    case wieConnectTimeout:
      return QStringLiteral("Impossibile stabilire una connessione con il server entro %1")
          .arg(seconds(ConnectTimeoutSec));
    case wieTooSlow:
      return QStringLiteral("Il server ha inviato meno di 1 KB al secondo per %1: trasferimento interrotto")
          .arg(seconds(TransferTimeoutSec));
    case wieRequestTimeout:
      return QStringLiteral("Il server non ha completato la risposta entro %1: richiesta interrotta")
          .arg(seconds(RequestTimeoutSec));
    case wieTooLarge: {
      const qint64 bound = FRefusedBound;
      QString size;
      if (bound > 0 && bound % (1024 * 1024) == 0)
        size = QStringLiteral("%1 MB").arg(bound / (1024 * 1024));
      else if (bound > 0 && bound % 1024 == 0)
        size = QStringLiteral("%1 KB").arg(bound / 1024);
      else
        size = QStringLiteral("%1 byte").arg(bound);
      return QStringLiteral("La risposta del server supera la dimensione massima consentita (%1)").arg(size);
    }
    case CURLE_COULDNT_CONNECT: {
      QString host = QUrl(GatewayBaseUrl(Server)).authority();
      if (host.isEmpty()) host = Server.trimmed();
      QString reason;
      switch (FOsErrno) {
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
      const QString text = QStringLiteral("Impossibile contattare il server %1").arg(host);
      return reason.isEmpty() ? text : text + QStringLiteral(": ") + reason;
    }
    default:
      return GetWinInetError(FErrorCode);
  }
}

bool TWINET::ServerUnreachable() const {
  switch (FErrorCode) {
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case wieConnectTimeout:
      return true;
    default:
      return false;
  }
}

void TWINET::ShowMessageError() {
  const QString msg = TransportErrorText();
  QString text;
  if (!msg.isEmpty())
    text = QStringLiteral("%1 (%2).").arg(msg).arg(FErrorCode);
  else if (FErrorCode <= 0)
    text = QStringLiteral("Errore di connessione con il server.");
  else
    text = QStringLiteral("Errore di connessione con il server (%1).").arg(FErrorCode);
  StoreMessages::ShowWarning(text, QStringLiteral("Attenzione"));
}
