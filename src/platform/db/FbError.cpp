#include "platform/db/FbError.h"

#include "platform/Cp1252.h"
#include "platform/DelphiFormat.h"


#include <firebird/Interface.h>
#include <ibase.h>

#include <cerrno>
#include <vector>

namespace db {

FbError::FbError(long long gdsCode, int sqlCode, const QString& message)
    : std::runtime_error(message.toUtf8().toStdString()),
      m_gdsCode(gdsCode),
      m_sqlCode(sqlCode),
      m_message(message) {}

namespace {

// An argument of the engine's message that is a path, as the system keeps
// it (UTF-8); empty for any other (names of objects, in the connection's
// code page).
QString pathText(const QByteArray& argument) {
  if (!argument.contains('/')) return QString();
  const QString path = QString::fromUtf8(argument);
  return path.toUtf8() == argument ? path : QString();
}

}  // namespace

FbError FbError::fromStatus(Firebird::IStatus* status) {
  long long code = 0;
  int sqlCode = 0;
  QString text;
  std::vector<long long> codes;
  std::vector<QByteArray> arguments;
  int systemError = 0;
  bool noSpace = false;
  if (status) {
    const intptr_t* errors = status->getErrors();
    // The vector is a list of (tag, value) pairs; the first isc_arg_gds
    // value is the engine's primary error code.
    if (errors && errors[0] == isc_arg_gds) code = static_cast<long long>(errors[1]);
    for (const intptr_t* e = errors; e && *e != isc_arg_end;) {
      const intptr_t tag = *e++;
      if (tag == isc_arg_gds) codes.push_back(static_cast<long long>(*e));
      if (tag == isc_arg_unix && *e == ENOSPC) noSpace = true;
      if (tag == isc_arg_unix && systemError == 0) systemError = static_cast<int>(*e);
      if (tag == isc_arg_string || tag == isc_arg_interpreted)
        arguments.push_back(QByteArray(reinterpret_cast<const char*>(*e)));
      if (tag == isc_arg_cstring) arguments.push_back(QByteArray(reinterpret_cast<const char*>(e[1]), int(e[0])));
      // Every argument takes one value, except the counted string.
      e += tag == isc_arg_cstring ? 2 : 1;
    }
    if (errors) sqlCode = static_cast<int>(isc_sqlcode(reinterpret_cast<const ISC_STATUS*>(errors)));
    std::vector<char> buffer(4096);
    Firebird::IUtil* util = Firebird::fb_get_master_interface()->getUtilInterface();
    util->formatStatus(buffer.data(), static_cast<unsigned>(buffer.size()), status);
    buffer.back() = 0;
    // Object names quoted in the message come in the connection's code
    // page, file names as the system keeps them (UTF-8): each path among
    // the arguments is put back with its own letters.
    text = Cp1252::toUnicode(QByteArray(buffer.data())).trimmed();
    for (const QByteArray& argument : arguments) {
      const QString path = pathText(argument);
      if (!path.isEmpty()) text.replace(Cp1252::toUnicode(argument), path);
    }
  }
  if (text.isEmpty()) text = QStringLiteral("Errore del database");
  FbError error(code, sqlCode, text);
  error.m_codes = std::move(codes);
  for (const QByteArray& argument : arguments) {
    const QString path = pathText(argument);
    error.m_texts.push_back(path.isEmpty() ? Cp1252::toUnicode(argument) : path);
  }
  error.m_systemError = systemError;
  error.m_noSpace = noSpace;
  return error;
}

bool FbError::hasCode(long long code) const {
  for (long long c : m_codes)
    if (c == code) return true;
  return false;
}

bool FbError::diskFull() const {
  return m_noSpace || m_message.contains(QLatin1String("No space left on device"));
}

bool FbError::fileDamaged() const {
  static constexpr long long kDamage[] = {
      335544335,  // database file appears corrupt
      335544333,  // internal consistency check
      // A page whose flags say it is encrypted: the program never encrypts
      // its file, so those are broken bytes.
      335545043,  // missing crypt plugin, but page appears encrypted
  };
  for (long long code : kDamage)
    if (hasCode(code)) return true;
  return false;
}

QString FbError::detail() const {
  const QString text = m_message.simplified();
  QString detail = QStringLiteral("Dettaglio: Interbase error ") + FormatFloat(QStringLiteral(",0"), m_gdsCode) +
                   u' ' + FormatFloat(QStringLiteral(",0"), m_sqlCode);
  if (!text.isEmpty()) detail += QStringLiteral(" - ") + text;
  return detail;
}

FbError FbError::client(const QString& message) { return FbError(0, 0, message); }

}  // namespace db
