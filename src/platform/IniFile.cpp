#include "platform/IniFile.h"

#include <QFile>
#include <QSaveFile>
#include <QSet>
#include <QStringDecoder>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/Cp1252.h"
#include "platform/DelphiFormat.h"

namespace {

bool isBlank(QChar c) { return c == u' ' || c == u'\t'; }

// Only blanks and tabs count: a value may legitimately begin or end with a
// no-break space or a control character (the enciphered password does).
QString trimBlanks(const QString& s) {
  qsizetype b = 0;
  qsizetype e = s.size();
  while (b < e && isBlank(s.at(b))) ++b;
  while (e > b && isBlank(s.at(e - 1))) --e;
  return s.mid(b, e - b);
}

bool sameName(const QString& a, const QString& b) {
  return a.compare(b, Qt::CaseInsensitive) == 0;
}

bool hasLineBreakOrNul(const QString& s) {
  for (QChar c : s)
    if (c == u'\r' || c == u'\n' || c == QChar(0)) return true;
  return false;
}

bool validName(const QString& name) {
  return !name.isEmpty() && trimBlanks(name) == name && !hasLineBreakOrNul(name);
}

}  // namespace

IniFile::IniFile(const QString& fileName) : m_fileName(fileName) { load(); }

void IniFile::load() {
  // Non-blocking, so that a FIFO put in the file's place cannot hang the
  // program; links are followed, the file they lead to is what counts.
  const int fd = ::open(QFile::encodeName(m_fileName).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (errno != ENOENT && errno != ENOTDIR) m_problem = Problem::ReadError;
    return;
  }
  QByteArray bytes;
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    m_problem = Problem::ReadError;
  } else if (!S_ISREG(st.st_mode)) {
    m_problem = Problem::NotRegularFile;
  } else if (st.st_size > MaxBytes) {
    m_problem = Problem::TooLarge;
  } else {
    // Read to the end, but never past the bound: the file may have grown
    // since fstat.
    char chunk[65536];
    for (;;) {
      const ssize_t n = ::read(fd, chunk, sizeof chunk);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        m_problem = Problem::ReadError;
        break;
      }
      if (n == 0) break;
      bytes.append(chunk, n);
      if (bytes.size() > MaxBytes) {
        m_problem = Problem::TooLarge;
        break;
      }
    }
  }
  ::close(fd);
  if (m_problem != Problem::None) return;
  // A file saved as UTF-8 by an editor starts with its byte-order mark: it
  // is read, and written back, as UTF-8 with the mark.
  static const QByteArray kBom("\xEF\xBB\xBF");
  if (bytes.startsWith(kBom)) {
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = utf8(bytes.mid(kBom.size()));
    if (!utf8.hasError()) {
      m_utf8Bom = true;
      parse(text);
      return;
    }
    // Not really UTF-8: the mark is dropped, the rest read as usual.
    parse(Cp1252::toUnicode(bytes.mid(kBom.size())));
    return;
  }
  parse(Cp1252::toUnicode(bytes));
}

void IniFile::parse(const QString& text) {
  bool eolSeen = false;
  qsizetype start = 0;
  const qsizetype n = text.size();
  auto addLine = [this](const QString& raw) {
    Line line;
    line.text = raw;
    const QString t = trimBlanks(raw);
    if (t.startsWith(u'[')) {
      const qsizetype close = t.indexOf(u']');
      if (close > 0) {
        line.kind = Kind::Section;
        line.name = trimBlanks(t.mid(1, close - 1));
      }
    } else if (!t.startsWith(u';')) {
      const qsizetype eq = t.indexOf(u'=');
      if (eq > 0) {
        const QString name = trimBlanks(t.left(eq));
        if (!name.isEmpty()) {
          line.kind = Kind::Key;
          line.name = name;
          line.value = trimBlanks(t.mid(eq + 1));
        }
      }
    }
    m_lines.append(line);
  };
  for (qsizetype i = 0; i < n; ++i) {
    const QChar c = text.at(i);
    if (c != u'\r' && c != u'\n') continue;
    addLine(text.mid(start, i - start));
    const bool crlf = c == u'\r' && i + 1 < n && text.at(i + 1) == u'\n';
    if (!eolSeen) {
      // Keep the file's own line ends when it has plain LF ones.
      m_eol = (c == u'\n') ? QStringLiteral("\n") : QStringLiteral("\r\n");
      eolSeen = true;
    }
    if (crlf) ++i;
    start = i + 1;
  }
  if (start < n) addLine(text.mid(start));
}

int IniFile::findSection(const QString& section) const {
  for (int i = 0; i < m_lines.size(); ++i)
    if (m_lines[i].kind == Kind::Section && sameName(m_lines[i].name, section)) return i;
  return -1;
}

int IniFile::sectionEnd(int header) const {
  int i = header + 1;
  while (i < m_lines.size() && m_lines[i].kind != Kind::Section) ++i;
  return i;
}

int IniFile::findKey(const QString& section, const QString& key) const {
  const int header = findSection(section);
  if (header < 0) return -1;
  const int end = sectionEnd(header);
  for (int i = header + 1; i < end; ++i)
    if (m_lines[i].kind == Kind::Key && sameName(m_lines[i].name, key)) return i;
  return -1;
}

QString IniFile::decodeValue(const QString& raw) {
  if (raw.size() >= 2) {
    const QChar q = raw.front();
    if ((q == u'"' || q == u'\'') && raw.back() == q) return raw.mid(1, raw.size() - 2);
  }
  return raw;
}

QString IniFile::encodeValue(const QString& value) {
  // A value that reading would change (blanks at its edges are trimmed, one
  // pair of matching quotes is dropped) is written inside double quotes, so
  // that it reads back exactly as it was written.
  bool quote = false;
  if (!value.isEmpty()) {
    if (isBlank(value.front()) || isBlank(value.back())) quote = true;
    if (value.size() >= 2 && value.front() == value.back() &&
        (value.front() == u'"' || value.front() == u'\''))
      quote = true;
  }
  return quote ? u'"' + value + u'"' : value;
}

bool IniFile::isStorable(const QString& value) { return !hasLineBreakOrNul(value); }

QString IniFile::readString(const QString& section, const QString& key, const QString& def) const {
  const int i = findKey(section, key);
  if (i < 0) return def;
  return decodeValue(m_lines[i].value);
}

int IniFile::readInteger(const QString& section, const QString& key, int def) const {
  const int i = findKey(section, key);
  if (i < 0) return def;
  return StrToIntDef(decodeValue(m_lines[i].value), def);
}

bool IniFile::readBool(const QString& section, const QString& key, bool def) const {
  return readInteger(section, key, def ? 1 : 0) != 0;
}

bool IniFile::writeString(const QString& section, const QString& key, const QString& value) {
  if (!validName(section) || section.contains(u']')) return false;
  if (!validName(key) || key.contains(u'=') || key.startsWith(u'[') || key.startsWith(u';'))
    return false;
  if (!isStorable(value)) return false;

  const QString encoded = encodeValue(value);
  const int existing = findKey(section, key);
  if (existing >= 0) {
    Line& line = m_lines[existing];
    // A value that reads back as the one being written stays as it stands
    // in the file, quotes and blanks included.
    if (decodeValue(line.value) == value) return true;
    const QString text = line.name + u'=' + encoded;
    if (line.text != text) {
      line.text = text;
      line.value = encoded;
      m_modified = true;
    }
    return true;
  }

  Line line;
  line.kind = Kind::Key;
  line.name = key;
  line.value = encoded;
  line.text = key + u'=' + encoded;
  const int header = findSection(section);
  if (header >= 0) {
    // After the last non-blank line of the section, so that the blank lines
    // that separate it from the next one stay where they are.
    int pos = header + 1;
    const int end = sectionEnd(header);
    for (int i = header + 1; i < end; ++i)
      if (!trimBlanks(m_lines[i].text).isEmpty()) pos = i + 1;
    m_lines.insert(pos, line);
  } else {
    if (!m_lines.isEmpty() && !trimBlanks(m_lines.back().text).isEmpty()) m_lines.append(Line());
    Line head;
    head.kind = Kind::Section;
    head.name = section;
    head.text = u'[' + section + u']';
    m_lines.append(head);
    m_lines.append(line);
  }
  m_modified = true;
  return true;
}

bool IniFile::writeInteger(const QString& section, const QString& key, int value) {
  return writeString(section, key, IntToStr(value));
}

bool IniFile::writeBool(const QString& section, const QString& key, bool value) {
  return writeString(section, key, value ? QStringLiteral("1") : QStringLiteral("0"));
}

QStringList IniFile::readSection(const QString& section) const {
  QStringList keys;
  QSet<QString> seen;
  const int header = findSection(section);
  if (header < 0) return keys;
  const int end = sectionEnd(header);
  for (int i = header + 1; i < end; ++i) {
    if (m_lines[i].kind != Kind::Key) continue;
    // A key written twice is one key: the first occurrence counts.
    if (!seen.contains(m_lines[i].name.toCaseFolded())) {
      seen.insert(m_lines[i].name.toCaseFolded());
      keys << m_lines[i].name;
    }
  }
  return keys;
}

QList<QPair<QString, QString>> IniFile::readSectionValues(const QString& section) const {
  QList<QPair<QString, QString>> out;
  QSet<QString> seen;
  const int header = findSection(section);
  if (header < 0) return out;
  const int end = sectionEnd(header);
  for (int i = header + 1; i < end; ++i) {
    const Line& line = m_lines[i];
    if (line.kind != Kind::Key) continue;
    const QString folded = line.name.toCaseFolded();
    if (seen.contains(folded)) continue;
    seen.insert(folded);
    out.append(qMakePair(line.name, decodeValue(line.value)));
  }
  return out;
}

bool IniFile::sectionExists(const QString& section) const { return findSection(section) >= 0; }

bool IniFile::valueExists(const QString& section, const QString& key) const {
  return findKey(section, key) >= 0;
}

void IniFile::eraseSection(const QString& section) {
  // Every copy of the section goes, as a later copy would otherwise surface.
  for (int header = findSection(section); header >= 0; header = findSection(section)) {
    m_lines.remove(header, sectionEnd(header) - header);
    m_modified = true;
  }
}

void IniFile::deleteKey(const QString& section, const QString& key) {
  for (int i = findKey(section, key); i >= 0; i = findKey(section, key)) {
    m_lines.removeAt(i);
    m_modified = true;
  }
}

void IniFile::deleteKeys(const QString& section, const QStringList& keys) {
  if (keys.isEmpty()) return;
  QSet<QString> wanted;
  for (const QString& k : keys) wanted.insert(k.toCaseFolded());
  const int header = findSection(section);
  if (header < 0) return;
  const int end = sectionEnd(header);
  QList<Line> kept;
  kept.reserve(m_lines.size());
  for (int i = 0; i < m_lines.size(); ++i) {
    const Line& line = m_lines[i];
    if (i > header && i < end && line.kind == Kind::Key && wanted.contains(line.name.toCaseFolded())) {
      m_modified = true;
      continue;
    }
    kept.append(line);
  }
  m_lines = std::move(kept);
}

QByteArray IniFile::toBytes() const {
  QString text;
  for (const Line& line : m_lines) {
    text += line.text;
    text += m_eol;
  }
  if (m_utf8Bom) return QByteArray("\xEF\xBB\xBF") + text.toUtf8();
  return Cp1252::fromUnicode(text);
}

bool IniFile::save() {
  if (unreadable()) return false;
  // The file was checked when it was read, but something else may have been
  // put in its place since: never replace a device or a FIFO.
  struct stat st;
  if (::stat(QFile::encodeName(m_fileName).constData(), &st) == 0 && !S_ISREG(st.st_mode)) return false;
  QSaveFile f(m_fileName);
  if (!f.open(QIODevice::WriteOnly)) return false;
  const QByteArray bytes = toBytes();
  if (f.write(bytes) != bytes.size()) {
    f.cancelWriting();
    return false;
  }
  if (!f.flush() || ::fchmod(f.handle(), mode_t(m_mode)) != 0) {
    f.cancelWriting();
    return false;
  }
  if (!f.commit()) return false;
  m_modified = false;
  return true;
}
