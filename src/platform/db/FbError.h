#pragma once
// A database error as the engine reports it: the first code of its status
// vector (the engine error code that callers test, e.g. 335544351 for an
// unsuccessful metadata update), the SQL code derived from the whole vector
// and the engine's formatted message.
#include <QString>
#include <stdexcept>
#include <vector>

namespace Firebird {
class IStatus;
}

namespace db {

class FbError : public std::runtime_error {
 public:
  FbError(long long gdsCode, int sqlCode, const QString& message);
  // Builds the error from an engine status vector.
  static FbError fromStatus(Firebird::IStatus* status);
  // An error raised by this layer itself (no engine code, no SQL code).
  static FbError client(const QString& message);

  long long gdsCode() const { return m_gdsCode; }
  int sqlCode() const { return m_sqlCode; }
  const QString& message() const { return m_message; }
  // Every engine code of the status vector, the primary one first.
  const std::vector<long long>& codes() const { return m_codes; }
  bool hasCode(long long code) const;
  // The texts the engine put into its message (names of files, folders,
  // objects), in their order.
  const std::vector<QString>& texts() const { return m_texts; }
  // The system's error number that the engine passed on (errno), 0 when
  // it passed none.
  int systemError() const { return m_systemError; }
  // The engine's code and words, for whoever looks into the fault:
  // "Dettaglio: Interbase error <code> <SQL code> - <message>".
  QString detail() const;
  // The engine could not write because the file system of the database had
  // no room left.
  bool diskFull() const;
  // The engine found the database file's pages broken (a page of the wrong
  // type, a record it cannot read, a failed consistency check).
  bool fileDamaged() const;

 private:
  long long m_gdsCode;
  int m_sqlCode;
  QString m_message;
  std::vector<long long> m_codes;
  std::vector<QString> m_texts;
  int m_systemError = 0;
  bool m_noSpace = false;
};

// Well-known engine error codes.
namespace gds {
constexpr long long NoMetadataUpdate = 335544351;  // unsuccessful metadata update
constexpr long long IoError = 335544344;            // the file cannot be opened
constexpr long long Login = 335544472;              // user name or password not defined
constexpr long long Network = 335544721;            // network error
constexpr long long LockConflict = 335544345;       // lock conflict on a lock request
constexpr long long UpdateConflict = 335544336;     // update conflicts with a concurrent one
constexpr long long UniqueKeyViolation = 335544665; // unique or primary key violation
}  // namespace gds

}  // namespace db
