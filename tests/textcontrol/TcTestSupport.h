#pragma once
// What the text-control tests share: fixtures read from the test data folder
// and documents loaded from RTF bytes.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QFile>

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
