#pragma once
// Base64 text as the formats use it: text goes through the Windows-1252
// code page, the standard alphabet with '=' padding, CR LF after every 76
// output characters. Decoding skips every character outside the alphabet.
#include <QByteArray>
#include <QString>
#include <QStringView>

QString EncodeBase64(const QByteArray& bytes);
QByteArray DecodeBase64(const QString& text);
// Whether the text is Base64 as a file may carry it: the standard alphabet in
// groups of four, "=" only to pad the last group, line breaks and blanks only
// between groups. An empty text (no bytes) is valid.
bool IsValidBase64(const QString& text);

// Base64 text that arrives in pieces (as a stream reader hands over the
// text of an element), checked as IsValidBase64 checks it and decoded on
// the way, the bytes through Windows-1252 straight into text, so a large
// value is never held as Base64 text, bytes and text at once.
class Base64TextReader {
 public:
  void add(QStringView piece);
  // The text read so far is valid Base64 and ends at a group's end.
  bool valid() const { return !m_bad && m_inGroup == 0; }
  // The decoded text; the reader starts again empty.
  QString take();

 private:
  friend bool IsValidBase64(const QString& text);
  // Checks one character; false when the text can no longer be valid.
  bool check(char16_t c);

  int m_inGroup = 0;     // letters and "=" of the group being read
  int m_padding = 0;     // "=" in that group
  bool m_ended = false;  // a padded group was read: nothing may follow
  bool m_bad = false;
  unsigned m_acc = 0;
  int m_bits = 0;
  QString m_text;
};
QString EncodeString(const QString& text);
QString DecodeString(const QString& text);
