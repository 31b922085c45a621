#pragma once
// Base64 text as the formats use it: text goes through the Windows-1252
// code page, the standard alphabet with '=' padding, CR LF after every 76
// output characters. Decoding skips every character outside the alphabet.
//
// A character that Windows-1252 lacks ("\u0218" in a Romanian name) is a
// "?" among the bytes, as every reader of these values has always read it;
// and right after the group of four letters that holds such a "?", the text
// carries the characters that the group's "?" bytes stand for, in order: a
// "?" for a real question mark, the character itself for the others. A
// reader that skips what lies outside the alphabet still reads "?", as
// before; the text decoders below put the characters back, so a value keeps
// every letter the user typed. In XML the character is written as a
// character reference, which every XML reader reads.
//
// A character that XML cannot carry (half of a surrogate pair alone,
// U+FFFE, U+FFFF; see XmlCarries) is a "?" among the bytes and nothing
// more: should its group carry other characters, a "?" stands for it
// there, as for a real question mark.
//
// The characters after a group take the place of its "?" bytes only when
// they match them one for one; otherwise the group keeps its "?" (never
// does a character land on the "?" of another).
#include <QByteArray>
#include <QString>
#include <QStringView>
#include <utility>
#include <vector>

QString EncodeBase64(const QByteArray& bytes);
QByteArray DecodeBase64(const QString& text);
// Whether the text is Base64 as a file may carry it: the standard alphabet in
// groups of four, "=" only to pad the last group, line breaks and blanks only
// between groups, and after a group that holds a "?" byte only characters
// that may stand for one ("?" or a character that Windows-1252 lacks). An
// empty text (no bytes) is valid.
bool IsValidBase64(const QString& text);

// Base64 text that arrives in pieces (as a stream reader hands over the
// text of an element), checked as IsValidBase64 checks it and decoded on
// the way, the bytes through Windows-1252 straight into text, so a large
// value is never held as Base64 text, bytes and text at once.
class Base64TextReader {
 public:
  void add(QStringView piece);
  // The same without any check: every character outside the alphabet that
  // cannot stand for a "?" is skipped, as DecodeString does.
  void addLenient(QStringView piece);
  // The text read so far is valid Base64 and ends at a group's end.
  bool valid() const { return !m_bad && m_inGroup == 0; }
  // The decoded text; the reader starts again empty.
  QString take();

 private:
  // Checks one letter, "=" or blank; false when the text can no longer be
  // valid.
  bool check(char16_t c);
  // Decodes a letter or "=".
  void decode(char16_t c, bool startsGroup);
  // A character after a group that may stand for one of its "?" bytes.
  void addStandIn(QChar c);
  // The characters that followed the last group take the place of its "?"
  // bytes when they match them one for one, else are dropped.
  void settleStandIns();

  int m_inGroup = 0;     // letters and "=" of the group being read
  int m_padding = 0;     // "=" in that group
  bool m_ended = false;  // a padded group was read: nothing may follow
  bool m_bad = false;
  unsigned m_acc = 0;
  int m_bits = 0;
  QString m_text;
  // Where the characters of the last complete group begin in the text.
  qsizetype m_groupFrom = 0;
  // The characters read after it, and how many (a pair counts one).
  QString m_standIns;
  int m_standInCount = 0;
};

// Text as the Base64 form carries it: its Windows-1252 bytes, a "?" for
// each character that the code page lacks, and those characters by the
// position of their "?" byte. Filled a piece of text at a time.
struct AnsiBytes {
  QByteArray bytes;
  std::vector<std::pair<qsizetype, QString>> outside;
  void append(QStringView text);
  // The Base64 text of the first n bytes (with the characters that follow
  // their groups), which are then dropped. n is a multiple of three unless
  // it takes every byte.
  QString takeBase64(qsizetype n);
};
QString EncodeString(const QString& text);
QString DecodeString(const QString& text);
