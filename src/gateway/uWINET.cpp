#include "gateway/uWINET.h"

#include <QCoreApplication>
#include <QDomDocument>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

#include <climits>
#include <ctime>
#include <memory>

#include "platform/Cp1252.h"
#include "platform/IniFile.h"
#include "platform/MessageBox.h"
#include "store/Global.h"

namespace {

constexpr int BufferSize = 1024;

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

QString GetWinInetError(int ErrorCode) { return TransferErrorReason(ErrorCode); }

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

// The state of one request: where the answer goes, decided by its head.
struct TWINET::Transfer {
  TWINET* owner = nullptr;
  THttpGet* get = nullptr;
  bool headersDone = false;
  long status = 0;
  THeaderFields fields;
  enum class Sink { Undecided, Discard, Xml, File } sink = Sink::Undecided;
  std::unique_ptr<QFile> file;
  bool fileCreated = false;  // we created or truncated the destination
  qint64 received = 0;
  qint64 total = 0;          // the progress total
  qint64 bound = 0;          // the largest body this answer may have
  QByteArray slice;          // bytes of the slice being filled
  int failure = wieNone;     // a failure of our own that stopped the transfer

  // The whole head of the final response is in.
  int head(long answerStatus, const QByteArray& rawHeaders) {
    headersDone = true;
    status = answerStatus;
    fields = ParseHeaderFields(rawHeaders);
    owner->FDownloadedFileName = fields.FileName;
    owner->FTransactionNo = fields.TransNo;
    if (status != 200) {
      sink = Sink::Discard;
      return wieNone;
    }
    const bool xml = fields.ContentType.toLower().contains(QStringLiteral("text/xml")) || fields.FileName.isEmpty();
    if (xml) {
      sink = Sink::Xml;
      total = fields.ContentLength > 0 ? fields.ContentLength : 0;
      bound = owner->MaxXmlBytes();
      if (fields.ContentLength > bound) failure = wieTooLarge;
      return failure;
    }
    // A package: only the speed bound holds it, so that a big package on a
    // slow line still arrives.
    sink = Sink::File;
    get->RequestBound = false;
    total = fields.ContentLength > 0 ? fields.ContentLength : 0;
    bound = owner->MaxDownloadBytes;
    if (fields.ContentLength > bound) {
      failure = wieTooLarge;
      return failure;
    }
    file = std::make_unique<QFile>(owner->FileDest);
    if (owner->FileDest.isEmpty() || !file->open(QIODevice::WriteOnly | QIODevice::Truncate))
      failure = wieWriteFailed;
    else
      fileCreated = true;
    return failure;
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

  // Bytes of the body of a 200 answer.
  int body(const char* data, size_t len) {
    if (failure != wieNone) return failure;
    received += static_cast<qint64>(len);
    // Checked on every piece, so an endless answer stops at the bound.
    if (received > bound) {
      failure = wieTooLarge;
      return failure;
    }
    size_t pos = 0;
    while (pos < len) {
      const size_t take = qMin<size_t>(len - pos, static_cast<size_t>(BufferSize - slice.size()));
      slice.append(data + pos, static_cast<qsizetype>(take));
      pos += take;
      if (slice.size() == BufferSize) {
        emitSlice();
        if (failure != wieNone) return failure;
      }
    }
    return wieNone;
  }
};

// ------------------------------------------------------------ TWINET

TWINET::TWINET() {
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

  THttpGet get;
  Transfer t;
  t.owner = this;
  t.get = &get;
  int code = wieNone;
  const QString base = GatewayBaseUrl(Server);
  if (base.isEmpty()) {
    code = wieBadServer;
  } else if (!CredentialsProblem(User, Password).isEmpty()) {
    // Sent anyway they would reach the gateway as other credentials.
    code = wieBadCredentials;
  } else {
    get.Url = base.toUtf8() + pathBytes(AResource + QStringLiteral("&tk=%1").arg(tickCount()));
    get.UserAgent = UserAgent;
    get.User = User;
    get.Password = Password;
    get.Http10 = true;
    get.ConnectTimeoutSec = ConnectTimeoutSec;
    get.TransferTimeoutSec = TransferTimeoutSec;
    get.RequestTimeoutSec = RequestTimeoutSec;
    get.OnHead = [&t](long status, const QByteArray& raw) { return t.head(status, raw); };
    get.OnBody = [&t](const char* data, size_t len) { return t.body(data, len); };
    // Progress windows stay alive while the request waits; nothing the
    // user does can start a second one meanwhile.
    get.OnWait = [] {
      if (QCoreApplication::instance()) QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    };
    code = get.Run();
    FOsErrno = get.OsErrno();
  }

  if (t.failure != wieNone) code = t.failure;
  if (code == wieNone && t.headersDone && t.status == 200) {
    t.emitSlice();  // the last, shorter slice
    if (t.failure != wieNone) code = t.failure;
  }
  if (code == wieNone && t.sink == Transfer::Sink::File) {
    if (!t.file->flush()) code = wieWriteFailed;
    t.file->close();
    if (code == wieNone && t.received == 0) code = wieNothingReceived;
  }

  int result = 0;
  if (code == wieNone) {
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
  TTransferFailure f;
  f.Code = FErrorCode;
  f.Host = QUrl(GatewayBaseUrl(Server)).authority();
  if (f.Host.isEmpty()) f.Host = Server.trimmed();
  f.OsErrno = FOsErrno;
  f.ConnectTimeoutSec = ConnectTimeoutSec;
  f.TransferTimeoutSec = TransferTimeoutSec;
  f.RequestTimeoutSec = RequestTimeoutSec;
  f.RefusedBound = FRefusedBound;
  return TransferFailureText(f);
}

bool TWINET::ServerUnreachable() const { return IsUnreachableCode(FErrorCode); }

QString TWINET::StatusText() const {
  // A gateway that cannot take more work now answers 503: nothing is wrong
  // with the connection, and a later try will do.
  if (FErrorCode == wieNone && FHttpStatus == 503)
    return QStringLiteral("Il server è momentaneamente occupato: riprovare tra qualche istante.");
  return QString();
}

void TWINET::ShowMessageError() {
  const QString msg = TransportErrorText();
  QString text;
  if (!msg.isEmpty() && ServerUnreachable())
    // A server that cannot be reached is told in words: the code would add
    // nothing the user could act on.
    text = msg + u'.';
  else if (!msg.isEmpty())
    text = QStringLiteral("%1 (%2).").arg(msg).arg(FErrorCode);
  else if (!StatusText().isEmpty())
    text = StatusText();
  else if (FErrorCode <= 0)
    text = QStringLiteral("Errore di connessione con il server.");
  else
    text = QStringLiteral("Errore di connessione con il server (%1).").arg(FErrorCode);
  StoreMessages::ShowWarning(text, QStringLiteral("Attenzione"));
}
