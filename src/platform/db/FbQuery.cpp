/*
 * Runs SQL statements on an FbDatabase connection through the engine's object interface. setSql
 * rewrites named parameters into positional ones, and prepare compiles the statement in the
 * connection's current transaction, recording each output column's type, offsets and character
 * set. execute builds an input message from the parameter values and either opens a cursor or runs
 * the statement once; next and readRow decode the shared output buffer into a row of FbValue. Each
 * query registers with its database as a client, and the database's calls to transactionEnding,
 * databaseClosing and databaseDestroyed drop the cursor, the statement or the pointers. Text goes
 * to and from the engine as Windows-1252, and engine failures leave as FbError through the engine
 * helper.
 */
#include "platform/db/FbQuery.h"

#include <firebird/Interface.h>
#include <ibase.h>

#include <cmath>
#include <cstring>

#include "platform/Cp1252.h"
#include "platform/DelphiFormat.h"
#include "platform/db/SqlParams.h"
#include "platform/db/ValueConvert.h"

using namespace Firebird;

namespace db {

namespace {

// The SQL dialect every statement is prepared in.
constexpr unsigned kDialect = 3;
// Character set id given to byte parameters; an output column in this set is returned as
// FbValue::bytes, with no conversion or trimming.
constexpr unsigned kCsOctets = 1;
// Character set id given to text parameters, whose bytes come from Cp1252::fromUnicode.
constexpr unsigned kCsWin1252 = 53;

// Runs engine calls with a throwing status and turns engine failures into
// FbError.
template <class F>
auto engine(F&& f) {
  // Each call gets its own status, which Guard disposes on return and on throw. The catch below
  // runs while the status is still alive, so FbError::fromStatus can read it before it is
  // disposed.
  IStatus* st = FbDatabase::master()->getStatus();
  struct Guard {
    IStatus* s;
    ~Guard() { s->dispose(); }
  } guard{st};
  ThrowStatusWrapper status(st);
  try {
    // The result type is whatever f returns; callers that need no result return 0.
    return f(status);
  } catch (const FbException& e) {
    throw FbError::fromStatus(e.getStatus());
  }
}

// put and get copy through memcpy, so an offset taken from message metadata need not be aligned
// for T.
template <class T>
void put(unsigned char* buf, unsigned offset, T v) {
  std::memcpy(buf + offset, &v, sizeof v);
}
template <class T>
T get(const unsigned char* buf, unsigned offset) {
  T v;
  std::memcpy(&v, buf + offset, sizeof v);
  return v;
}

// A scale of zero or above returns the stored value unchanged; it is never multiplied.
double scaled(long long v, int scale) {
  if (scale >= 0) return static_cast<double>(v);
  // Divide by the exact power of ten so 1234 / 100 gives the nearest 12.34.
  return static_cast<double>(v) / std::pow(10.0, -scale);
}

// Creates a new blob in tra, which stores its id in *id, and sends data in 32768-byte segments.
// For example, 70000 bytes go as 32768, 32768 and 4464. Empty data makes a blob with no segments.
// On any failure the unclosed blob is released and the error is rethrown.
void writeBlob(ThrowStatusWrapper& status, IAttachment* att, ITransaction* tra, ISC_QUAD* id,
               const QByteArray& data) {
  IBlob* blob = att->createBlob(&status, tra, id, 0, nullptr);
  try {
    const int chunk = 32768;
    for (qsizetype pos = 0; pos < data.size(); pos += chunk) {
      // len is at most chunk, so the cast to unsigned cannot lose bits.
      const unsigned len = static_cast<unsigned>(std::min<qsizetype>(chunk, data.size() - pos));
      blob->putSegment(&status, len, data.constData() + pos);
    }
    blob->close(&status);
  } catch (...) {
    blob->release();
    throw;
  }
}

// A text into a BLOB in Windows-1252, converted piece by piece so that a
// text of hundreds of kilobytes needs no copy of its whole size.
void writeTextBlob(ThrowStatusWrapper& status, IAttachment* att, ITransaction* tra, ISC_QUAD* id,
                   const QString& text) {
  IBlob* blob = att->createBlob(&status, tra, id, 0, nullptr);
  try {
    const qsizetype chunk = 32768;
    for (qsizetype pos = 0; pos < text.size();) {
      qsizetype len = std::min(chunk, text.size() - pos);
      // A surrogate pair stays in one piece: it is one character ("?").
      if (pos + len < text.size() && text.at(pos + len - 1).isHighSurrogate()) --len;
      const QByteArray bytes = Cp1252::fromUnicode(text.mid(pos, len));
      blob->putSegment(&status, static_cast<unsigned>(bytes.size()), bytes.constData());
      pos += len;
    }
    blob->close(&status);
  } catch (...) {
    blob->release();
    throw;
  }
}

// Reads until getSegment returns neither OK nor SEGMENT. SEGMENT reports a segment longer than
// buf, whose rest comes with the next call, so both results are appended.
QByteArray readBlob(ThrowStatusWrapper& status, IAttachment* att, ITransaction* tra,
                    ISC_QUAD id) {
  IBlob* blob = att->openBlob(&status, tra, &id, 0, nullptr);
  QByteArray out;
  try {
    char buf[32768];
    for (;;) {
      unsigned len = 0;
      const int rc = blob->getSegment(&status, sizeof buf, buf, &len);
      if (rc == IStatus::RESULT_OK || rc == IStatus::RESULT_SEGMENT)
        out.append(buf, len);
      else
        break;
    }
    blob->close(&status);
  } catch (...) {
    blob->release();
    throw;
  }
  return out;
}

}  // namespace

// Registering with the database is what lets it reach this query through transactionEnding,
// databaseClosing and databaseDestroyed.
FbQuery::FbQuery(FbDatabase& db) : m_db(&db) { m_db->addClient(this); }

// Errors from unprepare are swallowed so that the destructor cannot throw. m_db is null after
// databaseDestroyed, and then there is no registration to remove.
FbQuery::~FbQuery() {
  try {
    unprepare();
  } catch (...) {
  }
  if (m_db) m_db->removeClient(this);
}

void FbQuery::requireDb() const {
  if (!m_db || !m_db->isOpen()) throw FbError::client(QStringLiteral("Database non connesso."));
}

// Drops the prepared statement and every parameter value. With the check on, the parsed text is
// what gets prepared, and m_positions gives the name for each placeholder in order. With it off,
// the text is sent as it is and m_names stays empty, so setParam rejects every name.
void FbQuery::setSql(const QString& sql) {
  unprepare();
  m_sql = sql;
  m_params.clear();
  if (m_paramCheck) {
    const ParsedSql parsed = parseNamedParams(sql);
    m_execSql = parsed.sql;
    m_positions = parsed.positions;
    m_names = parsed.names;
  } else {
    m_execSql = sql;
    m_positions.clear();
    m_names.clear();
  }
}

// Re-parses the current text under the new setting. Parameter values set earlier are lost, because
// setSql clears them.
void FbQuery::setParamCheck(bool on) {
  if (on == m_paramCheck) return;
  m_paramCheck = on;
  const QString text = m_sql;
  setSql(text);
}

// The name is upper-cased before the lookup, as in setParam and param, so "id" and "Id" reach the
// same entry.
bool FbQuery::hasParam(const QString& name) const { return m_names.contains(name.toUpper()); }

void FbQuery::setParam(const QString& name, const FbValue& value) {
  const QString key = name.toUpper();
  if (!m_names.contains(key))
    throw FbError::client(QStringLiteral("Parametro %1 non trovato.").arg(name));
  m_params[key] = value;
}

// A parameter that was never set reads as a default FbValue, which is also what execute sends for
// it.
FbValue FbQuery::param(const QString& name) const {
  auto it = m_params.find(name.toUpper());
  return it == m_params.end() ? FbValue() : it->second;
}

void FbQuery::clearParams() { m_params.clear(); }

// Prepares only once per text: a non-null m_stmt means it is already done, and setSql or unprepare
// clears it. m_outBuffer is sized to the output message and reused by every fetch.
void FbQuery::prepare() {
  if (m_stmt) return;
  requireDb();
  ITransaction* tra = m_db->transaction();
  const QByteArray text = Cp1252::fromUnicode(m_execSql);
  engine([&](ThrowStatusWrapper& status) {
    m_stmt = m_db->attachment()->prepare(&status, tra, static_cast<unsigned>(text.size()),
                                         text.constData(), kDialect,
                                         IStatement::PREPARE_PREFETCH_METADATA);
    m_stmtType = m_stmt->getType(&status);
    m_outMeta = m_stmt->getOutputMetadata(&status);
    const unsigned count = m_outMeta->getCount(&status);
    m_columns.assign(count, FbColumn());
    m_offsets.assign(count, 0);
    m_nullOffsets.assign(count, 0);
    m_rawTypes.assign(count, 0);
    m_rawLengths.assign(count, 0);
    m_charSets.assign(count, 0);
    m_subTypes.assign(count, 0);
    for (unsigned i = 0; i < count; ++i) {
      FbColumn& c = m_columns[i];
      c.name = Cp1252::toUnicode(QByteArray(m_outMeta->getAlias(&status, i)));
      c.field = Cp1252::toUnicode(QByteArray(m_outMeta->getField(&status, i)));
      c.relation = Cp1252::toUnicode(QByteArray(m_outMeta->getRelation(&status, i)));
      // A column with no alias takes its field name.
      if (c.name.isEmpty()) c.name = c.field;
      c.nullable = m_outMeta->isNullable(&status, i);
      c.scale = m_outMeta->getScale(&status, i);
      // The low bit of an engine SQL type is the nullable flag. Clearing it lets the switch and
      // readRow match the base type.
      const unsigned type = m_outMeta->getType(&status, i) & ~1u;
      const unsigned length = m_outMeta->getLength(&status, i);
      m_rawTypes[i] = type;
      m_rawLengths[i] = length;
      m_charSets[i] = m_outMeta->getCharSet(&status, i);
      m_subTypes[i] = m_outMeta->getSubType(&status, i);
      m_offsets[i] = m_outMeta->getOffset(&status, i);
      m_nullOffsets[i] = m_outMeta->getNullOffset(&status, i);
      switch (type) {
        // A negative scale marks an exact numeric. For example, a value stored as SQL_LONG 1234
        // with scale -2 is a Numeric and reads back as 12.34.
        case SQL_SHORT: c.type = c.scale < 0 ? FbColumn::Type::Numeric : FbColumn::Type::SmallInt; break;
        case SQL_LONG: c.type = c.scale < 0 ? FbColumn::Type::Numeric : FbColumn::Type::Integer; break;
        case SQL_INT64: c.type = c.scale < 0 ? FbColumn::Type::Numeric : FbColumn::Type::BigInt; break;
        case SQL_FLOAT: c.type = FbColumn::Type::Float; break;
        case SQL_DOUBLE:
        case SQL_D_FLOAT: c.type = FbColumn::Type::Double; break;
        case SQL_TEXT: c.type = FbColumn::Type::Char; c.size = static_cast<int>(length); break;
        case SQL_VARYING: c.type = FbColumn::Type::VarChar; c.size = static_cast<int>(length); break;
        case SQL_TYPE_DATE: c.type = FbColumn::Type::Date; break;
        case SQL_TYPE_TIME: c.type = FbColumn::Type::Time; break;
        case SQL_TIMESTAMP: c.type = FbColumn::Type::Timestamp; break;
        case SQL_BLOB:
          // Subtype 1 is a text blob; any other subtype is read as bytes.
          c.type = m_subTypes[i] == 1 ? FbColumn::Type::TextBlob : FbColumn::Type::Blob;
          break;
        case SQL_BOOLEAN: c.type = FbColumn::Type::Boolean; break;
        default: c.type = FbColumn::Type::Unknown; break;
      }
    }
    m_outBuffer.assign(m_outMeta->getMessageLength(&status), 0);
    return 0;
  });
}

// The cursor is closed before the statement is freed. If free fails, release still drops the
// reference. Only m_columns is cleared, so fieldIndex finds nothing; the other per-column vectors
// are reassigned by the next prepare.
void FbQuery::unprepare() {
  closeCursor();
  if (m_outMeta) {
    m_outMeta->release();
    m_outMeta = nullptr;
  }
  if (m_stmt) {
    // A bare status is used here instead of engine(), because a failure is answered with release
    // and never rethrown.
    IStatus* st = FbDatabase::master()->getStatus();
    ThrowStatusWrapper status(st);
    try {
      m_stmt->free(&status);
    } catch (const FbException&) {
      m_stmt->release();
    }
    st->dispose();
    m_stmt = nullptr;
  }
  m_columns.clear();
}

// May prepare and so may throw; the type is read from the prepared statement.
bool FbQuery::isSelect() {
  prepare();
  return m_stmtType == isc_info_sql_stmt_select || m_stmtType == isc_info_sql_stmt_select_for_upd;
}

// Whether or not the close succeeds, the query ends with no row and m_eof set, so value() reads
// null.
void FbQuery::closeCursor() {
  if (m_cursor) {
    IStatus* st = FbDatabase::master()->getStatus();
    ThrowStatusWrapper status(st);
    try {
      m_cursor->close(&status);
    } catch (const FbException&) {
      m_cursor->release();
    }
    st->dispose();
    m_cursor = nullptr;
  }
  m_hasRow = false;
  m_eof = true;
  m_row.clear();
}

void FbQuery::close() { closeCursor(); }

// A previous result is closed before anything else. Each input parameter keeps the position the
// statement declares but takes the type of the value supplied, so the engine converts from that
// type to the column's.
void FbQuery::execute() {
  requireDb();
  FbDatabase::noteWork();
  closeCursor();
  prepare();
  ITransaction* tra = m_db->transaction();
  IAttachment* att = m_db->attachment();
  const bool select = isSelect();
  engine([&](ThrowStatusWrapper& status) {
    IMessageMetadata* inMeta = m_stmt->getInputMetadata(&status);
    IMessageMetadata* msgMeta = nullptr;
    IMetadataBuilder* builder = nullptr;
    std::vector<unsigned char> inBuffer;
    try {
      const unsigned count = inMeta->getCount(&status);
      if (count > 0) {
        builder = inMeta->getBuilder(&status);
        std::vector<FbValue> values(count);
        for (unsigned i = 0; i < count; ++i) {
          // Placeholders beyond m_positions, and names never set, stay as default values. A name
          // used at two positions sends the same value to both.
          if (i < static_cast<unsigned>(m_positions.size())) {
            auto it = m_params.find(m_positions[static_cast<qsizetype>(i)]);
            if (it != m_params.end()) values[i] = it->second;
          }
          const unsigned origType = inMeta->getType(&status, i) & ~1u;
          const int origSub = inMeta->getSubType(&status, i);
          const FbValue& v = values[i];
          // A null value keeps the statement's declared type, length, scale and character set.
          unsigned type = origType, length = inMeta->getLength(&status, i), charSet = 0;
          int sub = origSub, scale = inMeta->getScale(&status, i);
          charSet = inMeta->getCharSet(&status, i);
          switch (v.kind) {
            case FbValue::Kind::Null: break;
            case FbValue::Kind::Int32: type = SQL_LONG; length = 4; sub = 0; scale = 0; charSet = 0; break;
            case FbValue::Kind::Int64: type = SQL_INT64; length = 8; sub = 0; scale = 0; charSet = 0; break;
            case FbValue::Kind::Bool:
              // A boolean goes as one byte only to a BOOLEAN parameter; anywhere else it is sent
              // as the integer 1 or 0.
              if (origType == SQL_BOOLEAN) {
                length = 1;
              } else {
                type = SQL_LONG; length = 4; sub = 0; scale = 0; charSet = 0;
              }
              break;
            case FbValue::Kind::Double: type = SQL_DOUBLE; length = 8; sub = 0; scale = 0; charSet = 0; break;
            case FbValue::Kind::Date: type = SQL_TYPE_DATE; length = 4; sub = 0; scale = 0; charSet = 0; break;
            case FbValue::Kind::Time: type = SQL_TYPE_TIME; length = 4; sub = 0; scale = 0; charSet = 0; break;
            case FbValue::Kind::DateTime: type = SQL_TIMESTAMP; length = 8; sub = 0; scale = 0; charSet = 0; break;
            case FbValue::Kind::Text:
            case FbValue::Kind::Bytes: {
              // A blob parameter stays a blob, whose id is filled in below. Any other parameter
              // becomes VARYING with the exact byte count, at least 1. For example, text "abc"
              // gives length 3 in character set 53, and empty text gives length 1.
              if (origType == SQL_BLOB) {
                length = sizeof(ISC_QUAD);
                scale = 0;
              } else {
                const QByteArray bytes = v.kind == FbValue::Kind::Text ? Cp1252::fromUnicode(v.s) : v.b;
                type = SQL_VARYING;
                length = static_cast<unsigned>(std::max<qsizetype>(1, bytes.size()));
                sub = 0;
                scale = 0;
                charSet = v.kind == FbValue::Kind::Text ? kCsWin1252 : kCsOctets;
              }
              break;
            }
          }
          // Every parameter is marked nullable, so the engine reads the null indicator written
          // below.
          builder->setType(&status, i, type | 1u);
          builder->setSubType(&status, i, sub);
          builder->setLength(&status, i, length);
          builder->setScale(&status, i, scale);
          builder->setCharSet(&status, i, charSet);
        }
        // The rebuilt metadata supplies the offsets for the chosen types. The buffer starts
        // zeroed, so unused bytes are 0.
        msgMeta = builder->getMetadata(&status);
        builder->release();
        builder = nullptr;
        inBuffer.assign(msgMeta->getMessageLength(&status), 0);
        unsigned char* buf = inBuffer.data();
        for (unsigned i = 0; i < count; ++i) {
          const FbValue& v = values[i];
          const unsigned off = msgMeta->getOffset(&status, i);
          const unsigned nullOff = msgMeta->getNullOffset(&status, i);
          const unsigned type = msgMeta->getType(&status, i) & ~1u;
          // The indicator is -1 for null and 0 for a present value; a null value gets no data
          // written.
          put<short>(buf, nullOff, v.isNull() ? -1 : 0);
          switch (v.kind) {
            case FbValue::Kind::Null: break;
            case FbValue::Kind::Int32: put<ISC_LONG>(buf, off, static_cast<ISC_LONG>(v.i)); break;
            case FbValue::Kind::Int64: put<ISC_INT64>(buf, off, v.i); break;
            case FbValue::Kind::Bool:
              if (type == SQL_BOOLEAN)
                put<unsigned char>(buf, off, v.i ? 1 : 0);
              else
                put<ISC_LONG>(buf, off, v.i ? 1 : 0);
              break;
            case FbValue::Kind::Double: put<double>(buf, off, v.d); break;
            case FbValue::Kind::Date: put<ISC_DATE>(buf, off, fbdate::toIscDate(v.d)); break;
            case FbValue::Kind::Time: put<ISC_TIME>(buf, off, fbdate::toIscTime(v.d)); break;
            case FbValue::Kind::DateTime: {
              int d = 0;
              unsigned t = 0;
              fbdate::toIscTimestamp(v.d, d, t);
              put<ISC_DATE>(buf, off, d);
              // A timestamp is its date followed directly by its time.
              put<ISC_TIME>(buf, off + sizeof(ISC_DATE), t);
              break;
            }
            case FbValue::Kind::Text:
            case FbValue::Kind::Bytes: {
              if (type == SQL_BLOB) {
                // The blob is written in the same transaction, before the statement runs, and only
                // its id goes into the message.
                ISC_QUAD id;
                if (v.kind == FbValue::Kind::Text)
                  writeTextBlob(status, att, tra, &id, v.s);
                else
                  writeBlob(status, att, tra, &id, v.b);
                put<ISC_QUAD>(buf, off, id);
              } else {
                const QByteArray bytes = v.kind == FbValue::Kind::Text ? Cp1252::fromUnicode(v.s) : v.b;
                // VARYING data is a 2-byte length followed by the bytes. The length always fits,
                // because the declared length was taken from the same bytes.
                put<unsigned short>(buf, off, static_cast<unsigned short>(bytes.size()));
                if (!bytes.isEmpty()) std::memcpy(buf + off + 2, bytes.constData(), bytes.size());
              }
              break;
            }
          }
        }
      }
      // A select opens a cursor with no row fetched yet and counts no affected rows. Any other
      // statement runs once, filling m_outBuffer when it has outputs.
      if (select) {
        m_cursor = m_stmt->openCursor(&status, tra, msgMeta, msgMeta ? inBuffer.data() : nullptr,
                                      m_outMeta, 0);
        m_rowsAffected = 0;
      } else {
        m_stmt->execute(&status, tra, msgMeta, msgMeta ? inBuffer.data() : nullptr, m_outMeta,
                        m_outBuffer.empty() ? nullptr : m_outBuffer.data());
        m_rowsAffected = static_cast<unsigned>(m_stmt->getAffectedRecords(&status));
      }
    } catch (...) {
      if (builder) builder->release();
      if (msgMeta) msgMeta->release();
      inMeta->release();
      throw;
    }
    if (msgMeta) msgMeta->release();
    inMeta->release();
    return 0;
  });
  // The first row of a select is fetched at once, so value() reads it right after execute. If
  // there is no row, next closes the cursor and every field reads null. A non-select row has no
  // cursor, so the first next() returns false.
  if (select) {
    m_eof = false;
    next();
  } else if (!m_columns.empty()) {
    // RETURNING values or procedure outputs: one row.
    readRow(m_outBuffer.data());
    m_hasRow = true;
    m_eof = false;
  }
}

// Returns true only when a row was fetched. Any other fetch result closes the cursor, which leaves
// m_eof set and the row empty.
bool FbQuery::next() {
  if (!m_cursor) {
    // A singleton result has no second row.
    m_hasRow = false;
    m_eof = true;
    m_row.clear();
    return false;
  }
  const int rc = engine([&](ThrowStatusWrapper& status) {
    return m_cursor->fetchNext(&status, m_outBuffer.data());
  });
  if (rc == IStatus::RESULT_OK) {
    readRow(m_outBuffer.data());
    m_hasRow = true;
    m_eof = false;
    return true;
  }
  closeCursor();
  return false;
}

// A column whose null indicator is nonzero keeps its default FbValue. Blobs are read in full, in
// the database's current transaction, while the row is decoded.
void FbQuery::readRow(const unsigned char* buf) {
  const size_t count = m_columns.size();
  m_row.assign(count, FbValue());
  ITransaction* tra = m_db->transaction();
  IAttachment* att = m_db->attachment();
  engine([&](ThrowStatusWrapper& status) {
    for (size_t i = 0; i < count; ++i) {
      if (get<short>(buf, m_nullOffsets[i]) != 0) continue;
      FbValue& v = m_row[i];
      const unsigned off = m_offsets[i];
      const int scale = m_columns[i].scale;
      switch (m_rawTypes[i]) {
        case SQL_SHORT: {
          const short x = get<short>(buf, off);
          // For example, SQL_SHORT 250 with scale -1 becomes the real 25.0; with scale 0 it stays
          // the int32 250.
          v = scale < 0 ? FbValue::real(scaled(x, scale)) : FbValue::int32(x);
          break;
        }
        case SQL_LONG: {
          const ISC_LONG x = get<ISC_LONG>(buf, off);
          v = scale < 0 ? FbValue::real(scaled(x, scale)) : FbValue::int32(x);
          break;
        }
        case SQL_INT64: {
          const ISC_INT64 x = get<ISC_INT64>(buf, off);
          v = scale < 0 ? FbValue::real(scaled(x, scale)) : FbValue::int64(x);
          break;
        }
        case SQL_FLOAT: v = FbValue::real(get<float>(buf, off)); break;
        case SQL_DOUBLE:
        case SQL_D_FLOAT: v = FbValue::real(get<double>(buf, off)); break;
        case SQL_BOOLEAN: v = FbValue::boolean(get<unsigned char>(buf, off) != 0); break;
        case SQL_TYPE_DATE: v = FbValue::date(fbdate::fromIsc(get<ISC_DATE>(buf, off), 0)); break;
        case SQL_TYPE_TIME: v = FbValue::time(fbdate::fromIsc(fbdate::kIscDateOffset, get<ISC_TIME>(buf, off))); break;
        case SQL_TIMESTAMP:
          v = FbValue::dateTime(fbdate::fromIsc(get<ISC_DATE>(buf, off),
                                                get<ISC_TIME>(buf, off + sizeof(ISC_DATE))));
          break;
        case SQL_TEXT:
        case SQL_VARYING: {
          QByteArray bytes;
          if (m_rawTypes[i] == SQL_TEXT) {
            // CHAR always holds its full declared length. Trailing spaces are cut below only for
            // text, so CHAR(5) holding "ab   " reads "ab", while an octets column keeps its
            // padding.
            bytes = QByteArray(reinterpret_cast<const char*>(buf + off), m_rawLengths[i]);
          } else {
            // VARCHAR data begins with a 2-byte length.
            const unsigned short len = get<unsigned short>(buf, off);
            bytes = QByteArray(reinterpret_cast<const char*>(buf + off + 2), len);
          }
          if (m_charSets[i] == kCsOctets) {
            v = FbValue::bytes(bytes);
          } else {
            if (m_rawTypes[i] == SQL_TEXT) {
              qsizetype n = bytes.size();
              while (n > 0 && bytes.at(n - 1) == ' ') --n;
              bytes.truncate(n);
            }
            v = FbValue::text(Cp1252::toUnicode(bytes));
          }
          break;
        }
        case SQL_BLOB: {
          const QByteArray bytes = readBlob(status, att, tra, get<ISC_QUAD>(buf, off));
          // Text blobs are decoded from Windows-1252, like text columns.
          v = m_subTypes[i] == 1 ? FbValue::text(Cp1252::toUnicode(bytes)) : FbValue::bytes(bytes);
          break;
        }
        default: break;
      }
    }
    return 0;
  });
}

// Case-insensitive linear search. With duplicate column names the first one wins, and -1 means no
// match.
int FbQuery::fieldIndex(const QString& name) const {
  for (size_t i = 0; i < m_columns.size(); ++i)
    if (m_columns[i].name.compare(name, Qt::CaseInsensitive) == 0) return static_cast<int>(i);
  return -1;
}

// The index is checked against the prepared columns, not the row, so a valid index past the rows
// reads null instead of throwing.
const FbValue& FbQuery::value(int index) const {
  static const FbValue kNull;
  if (index < 0 || index >= static_cast<int>(m_columns.size()))
    throw FbError::client(QStringLiteral("Indice di campo non valido: %1").arg(IntToStr(index)));
  // Past the last row (or before any) every field reads as null.
  if (!m_hasRow || index >= static_cast<int>(m_row.size())) return kNull;
  return m_row[static_cast<size_t>(index)];
}

const FbValue& FbQuery::value(const QString& name) const {
  const int i = fieldIndex(name);
  // An unknown name throws, so every as... accessor below throws for it as well.
  if (i < 0) throw FbError::client(QStringLiteral("Campo %1 non trovato.").arg(name));
  return value(i);
}

QString FbQuery::asString(const QString& name) const { return valueToString(value(name)); }
int FbQuery::asInteger(const QString& name) const { return static_cast<int>(valueToInt64(value(name))); }
long long FbQuery::asInt64(const QString& name) const { return valueToInt64(value(name)); }
double FbQuery::asFloat(const QString& name) const { return valueToDouble(value(name)); }
TDateTime FbQuery::asDateTime(const QString& name) const { return valueToDateTime(value(name)); }
bool FbQuery::asBoolean(const QString& name) const { return valueToBool(value(name)); }
QByteArray FbQuery::asBytes(const QString& name) const { return valueToBytes(value(name)); }

// Only the cursor ends with the transaction; the prepared statement is kept.
void FbQuery::transactionEnding() { closeCursor(); }

// Frees the statement and its metadata while the connection's engine objects can still receive the
// calls.
void FbQuery::databaseClosing() { unprepare(); }

// The pointers are only cleared, never released or freed. With m_db null, requireDb throws on
// later use, and the destructor skips removeClient.
void FbQuery::databaseDestroyed() {
  m_stmt = nullptr;
  m_outMeta = nullptr;
  m_cursor = nullptr;
  m_db = nullptr;
}

}  // namespace db
