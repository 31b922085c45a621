#pragma once
// A profile (INI) file read and written the way Windows programs expect it:
// section and key names without regard to case, values as Windows-1252 bytes
// (or UTF-8 when the file starts with a UTF-8 byte-order mark, kept on save),
// one pair of matching surrounding quotes dropped on read. Changes are made in
// place: unknown sections, keys, comments and the order of lines are kept, a
// new key goes to the end of its section and a new section to the end of the
// file. Nothing is written until save(), which replaces the file atomically.
//
// A missing, unreadable or garbled file simply reads as empty; nothing here
// throws. A settings file is small and a regular file: anything else (a
// device, a FIFO, a file over MaxBytes) is not read at all and counts as
// unreadable, so that it is never written over either.
#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

class IniFile {
 public:
  explicit IniFile(const QString& fileName);

  // The most a profile file may hold.
  static constexpr qint64 MaxBytes = 1024 * 1024;

  // Why an existing file was not read.
  enum class Problem { None, NotRegularFile, TooLarge, ReadError };

  const QString& fileName() const { return m_fileName; }
  // True when the file existed but could not be read; save() then refuses to
  // overwrite it, so that nothing the user had in it is lost.
  bool unreadable() const { return m_problem != Problem::None; }
  Problem problem() const { return m_problem; }
  bool modified() const { return m_modified; }

  QString readString(const QString& section, const QString& key, const QString& def) const;
  // The value as a decimal integer (blanks around it allowed); def when the
  // key is missing or does not hold an integer.
  int readInteger(const QString& section, const QString& key, int def) const;
  // True for any non-zero integer.
  bool readBool(const QString& section, const QString& key, bool def) const;

  // False (and nothing changed) when a name or the value cannot stand on one
  // line of the file: a CR, LF or NUL anywhere, a "]" in a section name, a "="
  // in a key name, or an empty or blank-edged name.
  bool writeString(const QString& section, const QString& key, const QString& value);
  bool writeInteger(const QString& section, const QString& key, int value);
  bool writeBool(const QString& section, const QString& key, bool value);  // "1" / "0"

  // The key names of the section, in the order of the file.
  QStringList readSection(const QString& section) const;
  // The keys of the section with their values, in the order of the file,
  // read in one pass (a key written twice counts once, with its first
  // value): a long section costs in proportion to its length, where a
  // readString per key would scan it once per key.
  QList<QPair<QString, QString>> readSectionValues(const QString& section) const;
  bool sectionExists(const QString& section) const;
  bool valueExists(const QString& section, const QString& key) const;
  void eraseSection(const QString& section);
  void deleteKey(const QString& section, const QString& key);
  // Deletes every given key of the section (names without regard to case)
  // in one pass over it.
  void deleteKeys(const QString& section, const QStringList& keys);

  // Unix mode the file gets when saved (0600, owner read/write, by default).
  void setMode(int mode) { m_mode = mode; }

  // The whole file as it would be written.
  QByteArray toBytes() const;
  // Writes the file through a temporary file and a rename. False when it
  // cannot be written, or when the file on disk could not be read at load.
  bool save();

  // Whether the text can be stored as a value (no CR, LF or NUL).
  static bool isStorable(const QString& value);

 private:
  enum class Kind { Other, Section, Key };
  struct Line {
    Kind kind = Kind::Other;
    QString text;  // the raw line, without its line end
    QString name;  // section or key name, trimmed
    QString value; // raw value text after "=", trimmed (Key only)
  };

  void load();
  void parse(const QString& text);
  int findSection(const QString& section) const;  // index of the header, -1
  int sectionEnd(int header) const;               // first line after the section
  int findKey(const QString& section, const QString& key) const;
  static QString encodeValue(const QString& value);
  static QString decodeValue(const QString& raw);

  QString m_fileName;
  QList<Line> m_lines;
  QString m_eol = QStringLiteral("\r\n");
  Problem m_problem = Problem::None;
  bool m_modified = false;
  bool m_utf8Bom = false;  // the file is UTF-8 with a byte-order mark
  int m_mode = 0600;
};
