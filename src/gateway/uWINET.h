#pragma once
// The gateway client: one HTTP GET per gateway function to the gateway
// host, whose answer is either an XML document kept in memory or a file
// written where the caller asked. The client reports the start, progress
// and end of every request through its events, keeps the last status, the
// last transport error and a readable message, and reads the name of a
// downloaded file and a transaction number from the response headers.
//
// Every request goes through the program's one HTTP driver (THttpGet),
// with its bounds and its Italian reasons for a failure.
//
// Everything runs on the caller's thread: a request pumps the event loop
// (user input excluded) while it waits, so progress windows stay alive and
// nothing the user does can start a second request meanwhile.
//
// The XML value readers (GetAttribAsString, GetAttribAsIntger, ConvDate,
// ConvDateTime and the GetChildNodeValueAs... family) live in the platform
// library, where the package installation can use them too; this header
// gives them under the unit's name.
#include <QByteArray>
#include <QString>
#include <functional>

#include "gateway/HttpTransfer.h"
#include "platform/XmlValues.h"
#include "store/Datamodule.h"

class TWINET;
class QDomElement;
struct TGwNode;

using TWIOnStart = std::function<void(TWINET* Sender, const QString& AUrl)>;
using TWIOnEnd = std::function<void(TWINET* Sender)>;
// Pos: the bytes of this slice (not a running total); Tot: the total
// announced (0 when the server announced none).
using TWIOnProgress = std::function<void(TWINET* Sender, int Pos, int Tot)>;
using TWIOnError = std::function<void(TWINET* Sender, const QString& ErrorMessage, int ErrorCode)>;
using TWIOnGetResponse = std::function<void(TWINET* Sender, const char* Buff, int Len)>;

// What the response headers tell.
struct THeaderFields {
  QString FileName;
  QString TransNo;
  qint64 ContentLength = -1;  // -1: not announced
  QString ContentType;
};

// scheme://host[:port] from a server setting ("host", "host:port" or
// "https://host:port"; a bare host is http); empty when the setting is
// anything else (a user, a path, a query, blanks). The gateway and the
// update server are reached through it alike.
QString GatewayBaseUrl(const QString& server);

// The limits of every transfer, from the settings file's VGW_SETTINGS; a
// value that is missing or not above 0 keeps its default:
//   CONNECT_TIMEOUT   seconds to reach the server (30);
//   TRANSFER_TIMEOUT  seconds of a transfer slower than 1 KB/s before it is
//                     given up, a silent server included (60);
//   REQUEST_TIMEOUT   seconds a request whose answer is not a package may
//                     take as a whole (120); a package download keeps only
//                     the speed bound, so a big package on a slow line
//                     still arrives;
//   MAX_DOWNLOAD_MB   the largest answer of any kind (the package size
//                     cap); an XML answer is also held to the XML reader's.
struct TTransferLimits {
  int ConnectTimeoutSec = 30;
  int TransferTimeoutSec = 60;
  int RequestTimeoutSec = 120;
  qint64 MaxDownloadBytes = 512LL * 1024 * 1024;
};
TTransferLimits ReadTransferLimits();

// Reads the raw header block of one response (lines separated by CR LF).
// Header names are matched without regard to case; the first occurrence
// counts. FileName: the quoted value after "filename=". TransNo: the
// X-TransNo header, else the ETag without its quotes, else the file name
// without its extension when that is 16 hexadecimal digits in upper case.
THeaderFields ParseHeaderFields(const QByteArray& rawHeaders);

// The Italian reason of a transport error code (TransferErrorReason);
// empty for a code that is not a transport error.
QString GetWinInetError(int ErrorCode);

// A query value as it may stand in a request path (RFC 3986 unreserved
// characters kept, every other byte of its UTF-8 form percent-encoded).
QString EncodeQueryValue(const QString& value);

// Fills the placeholders of a request path in order: "%d" with the next
// integer, "%s" with the next text, percent-encoded.
QString FormatRequestPath(const QString& pattern, const QList<int>& ints, const QStringList& texts = {});

// Why a user name and password cannot be sent as Basic credentials (a ":"
// in the user name would split it; a character outside Windows-1252 would
// travel as "?"); empty when they can.
QString CredentialsProblem(const QString& AUser, const QString& APassword);

class TWINET {
 public:
  TWINET();
  ~TWINET();
  TWINET(const TWINET&) = delete;
  TWINET& operator=(const TWINET&) = delete;

  // ---- properties
  QString UserAgent;
  // The gateway host: "host", "host:port" or "scheme://host[:port]" with
  // scheme http or https; a bare host is reached with http on port 80.
  QString Server;
  QString User;
  QString Password;
  QString FileDest;
  QString Resource() const { return FResource; }
  // Sets the resource path and builds the request paths from it.
  void SetResource(const QString& AResource);
  const QByteArray& XmlResponse() const { return FXmlResponse; }
  const QString& TransactionNo() const { return FTransactionNo; }
  const QString& DownloadedFileName() const { return FDownloadedFileName; }
  const QString& GetLastMessage() const { return FLastMessage; }
  bool FileDowloaded() const { return FFileDowloaded; }
  int HttpStatus() const { return FHttpStatus; }
  int ErrorCode() const { return FErrorCode; }
  const QString& PlayerMinVer() const { return FPlayerMinVer; }
  // True when the last request was answered by the gateway itself, in its
  // protocol (a "response" document), and the answer refused (result
  // "KO"). A page put in the way by a proxy or a captive portal, garbage,
  // an empty body or no answer at all is no refusal: the gateway may never
  // have seen the request, or may have carried it out.
  bool GatewayRefused() const { return FGatewayRefused; }

  // Limits of a request (see TTransferLimits): seconds to connect; seconds
  // below kMinTransferBytesPerSec before a transfer is given up; seconds a
  // request whose answer is not a package file may take in all; the
  // largest answer (bytes), which an XML answer must also keep within the
  // XML reader's cap. Defaults: 30 s, 60 s, 120 s, 512 MB.
  int ConnectTimeoutSec = 30;
  int TransferTimeoutSec = 60;
  int RequestTimeoutSec = 120;
  qint64 MaxDownloadBytes = 512LL * 1024 * 1024;
  // The largest XML answer: the smaller of MaxDownloadBytes and the XML
  // reader's cap.
  qint64 MaxXmlBytes() const;

  // The data module whose tables the catalogue answers go to (dm when
  // not set).
  Tdm* DataModule = nullptr;

  // ---- events
  TWIOnProgress OnProgress;
  TWIOnError OnError;
  TWIOnGetResponse OnReceiveMessageResponse;
  TWIOnStart OnStart;
  TWIOnEnd OnEnd;

  // ---- request paths (the resource path followed by a fixed query)
  QString callResourceUserAuth, callResourceProcItem, callResourceProcList, callResourceProcVerList,
      callResourceIndList, callResourceIndListExt, callResourceCheckTrans, callResourceStartTrans,
      callResourceCommitTrans, callResourceGetTrans, callResourceGetAuthPassToken, callResourceGetMieiProc;

  // ---- transport
  // One request; the result is the HTTP status, 0 when the request failed
  // before a whole answer was received (ErrorCode() then tells why).
  int Http_Get(const QString& AResource);
  // Shows why the last request got no usable answer in a warning box: the
  // transport error (its code after it for the support, except for a
  // server that could not be reached, which the words say whole), or a
  // busy server (503).
  void ShowMessageError();
  // What the status of the last request tells the user when it is not an
  // answer: a busy server (503) and that it can be tried again shortly;
  // empty otherwise.
  QString StatusText() const;
  // The readable text of the last transport error, naming the limit that
  // ended the request where one did; empty when the last request did not
  // fail in transport.
  QString TransportErrorText() const;
  // True when the last request did not reach the server at all: its name
  // did not resolve, the connection was refused or could not be made, or
  // the connect timeout ran out.
  bool ServerUnreachable() const;

  // ---- gateway operations (true on success; the message in GetLastMessage)
  bool UserAuth();
  bool ProcList();
  bool ProcVerList(int AProcID);
  bool IndListExt();
  bool IndList();
  bool MieiProcList();

  // ---- purchase (true, or a value, on success; the message in GetLastMessage)
  // The credit packages that would pay for the procedure, into the data
  // module's mmTransAviable (emptied first, so that a failed check or an
  // answer without packages never leaves those of an earlier procedure).
  // AProcVerID 0 asks for the current version.
  bool CheckTrans(const QString& AProcCodice, int AProcVerID);
  // The procedure's current description (or that of version WProcVerID);
  // WProcID -1 when the request failed, 0 when the answer held no record.
  TWProc ProcItem(int WProcID, int WProcVerID);
  // Opens the purchase transaction and downloads the package to AFileDest;
  // the transaction number, empty on failure (also when the answer brought
  // a number but no package).
  QString StartTrans(const QString& AFileDest, const TWProc& AProc);
  // Confirms the transaction with the local instance that it produced.
  bool CommitTrans(const QString& ATransNo, int AIstanceID);
  // A single-sign-on token for the portal; empty on failure.
  QString GetAuthPassToken();

 protected:
  void doHandleStart(const QString& AUrl);
  void doHandleEnd();
  void doHandleProgress(int Pos, int Tot);
  void doHandleError(const QString& ErrorMessage, int ErrorCode);
  void doHandleReceiveXMLResponse(const char* Buff, int Len);

 private:
  struct Transfer;
  friend struct Transfer;
  Tdm& data() const;
  // Parses the XML answer: false when it is not XML or has no "response".
  bool parseResponse(QDomElement& response);
  // Takes the message inside "error" into FLastMessage when present.
  void readMessage(const QDomElement& response);
  // The catalogue answers, read in one pass without a tree (see the unit).
  bool parseCatalogue(TGwNode& response);
  // Asks for a catalogue answer; when it says OK, its "dataset" payload, if
  // it has one, goes to `import`. The server's message is kept either way.
  bool datasetCall(const QString& AResource, const std::function<bool(const TGwNode&)>& import);
  void readMessage(const TGwNode& response);
  bool importProcList(const TGwNode& dataset);
  bool importIndice(const TGwNode& dataset, const QString& failureMessage);
  bool importMieiProc(const TGwNode& dataset, const QString& failureMessage);
  bool importProcVer(const TGwNode& dataset);
  bool importTransAviable(const QDomElement& dataset);
  void clearTransAviable();

  QString FResource;
  QByteArray FXmlResponse;
  QString FTransactionNo;
  QString FDownloadedFileName;
  QString FLastMessage;
  bool FFileDowloaded = false;
  bool FGatewayRefused = false;
  int FHttpStatus = 0;
  int FErrorCode = 0;
  QString FPlayerMinVer;
  qint64 FRefusedBound = 0;  // the size bound of the last answer refused as too large
  long FOsErrno = 0;         // the system's reason of the last failed connection (errno), 0 when none
  bool m_busy = false;
};

// The record of a procedure item read into a TWProc. A record without
// proc_id, or with a value that does not read as its type, raises a
// std::exception whose text names the record.
TWProc ReadWProc(const QDomNode& record);
