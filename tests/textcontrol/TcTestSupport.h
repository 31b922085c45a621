#pragma once
// What the text-control tests share: fixtures read from the test data folder
// and documents loaded from RTF bytes.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QSizeF>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextImageFormat>

#include "platform/Cp1252.h"
#include "textcontrol/PrintBytes.h"
#include "textcontrol/TextControl.h"

inline QByteArray Fixture(const char* name) {
  QFile f(QStringLiteral(QORP_TEST_DATA "/textcontrol/") + QLatin1String(name));
  EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << name;
  return f.readAll();
}

inline void LoadRtf(TTextControl& tc, const QByteArray& rtf) {
  tc.LoadFromMemory(Cp1252::toUnicode(rtf), 5, false);
}

// The text of a fresh control that reads the given document.
inline QString ReadBack(const QByteArray& rtf) {
  TTextControl again;
  LoadRtf(again, rtf);
  return again.Text();
}

// The text of a fresh control that reads what this one saves.
inline QString Reloaded(TTextControl& tc) { return ReadBack(tc.SaveToBytes(5)); }

// The text writer of the merge on the current field: select it, turn it
// black, replace its text, drop the mark.
inline void FillCurrent(TTextControl& tc, const QString& value) {
  tc.SetFormatSelection(true);
  tc.SetSelStart(tc.FieldStart() - 1);
  tc.SetSelLength(tc.FieldEnd() - tc.FieldStart() + 1);
  tc.SetForeColor(0);
  tc.SetSelLength(0);
  tc.SetFieldText(value);
  tc.FieldDelete(false);
}

// The sizes of the pictures of a view document, in document order.
inline QList<QSizeF> ImageSizes(const QTextDocument& doc) {
  QList<QSizeF> sizes;
  for (QTextBlock b = doc.begin(); b.isValid(); b = b.next())
    for (auto it = b.begin(); !it.atEnd(); ++it)
      if (it.fragment().charFormat().isImageFormat()) {
        const QTextImageFormat f = it.fragment().charFormat().toImageFormat();
        sizes << QSizeF(f.width(), f.height());
      }
  return sizes;
}
