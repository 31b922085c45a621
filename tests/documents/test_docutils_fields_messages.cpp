/*
 * Tests the field-based FieldAs overloads against an in-memory table, and the DocMessages wrappers
 * against a recorder that captures each message box instead of showing it. The table test reads a
 * filled row, a row of nulls and then the closed table, expecting 0 or an empty string, never an
 * exception, whenever no value can be read. The message test checks each wrapper's text, caption,
 * icon, button set and default button, then queues answers to pin the return values.
 */
#include <gtest/gtest.h>

#include <functional>

#include "documents/uDocUtils.h"
#include "support/MessageBoxRecorder.h"
#include "platform/db/MemTable.h"

namespace {

using db::FieldType;

TEST(FieldAsOnDatasetFields, CurrentRowValues) {
  db::MemTable t;
  t.addField(QStringLiteral("NUM"), FieldType::Float);
  t.addField(QStringLiteral("TXT"), FieldType::String, 40);
  t.addField(QStringLiteral("DT"), FieldType::Date);
  db::Field* num = nullptr;
  db::Field* txt = nullptr;
  db::Field* dt = nullptr;

  // Closed: no row to read, read as null.
  EXPECT_EQ(FieldAsFloat(static_cast<const db::Field*>(nullptr)), 0);
  EXPECT_EQ(FieldAsString(static_cast<const db::Field*>(nullptr)), QString());

  t.open();
  // Field pointers are taken only after open and are kept through close, so the last checks read
  // through pointers to a closed table.
  num = t.field(QStringLiteral("NUM"));
  txt = t.field(QStringLiteral("TXT"));
  dt = t.field(QStringLiteral("DT"));
  t.append();
  num->setAsFloat(1234.5);
  txt->setAsString(QStringLiteral("1.234,5"));
  dt->setAsDateTime(43100);
  t.post();
  t.append();  // a row of nulls
  t.post();

  t.first();
  EXPECT_EQ(FieldAsFloat(num), 1234.5);
  EXPECT_EQ(FieldAsString(num), QStringLiteral("1234,5"));
  EXPECT_EQ(FieldAsString(txt), QStringLiteral("1.234,5"));
  // Unlike ConvertToFloat on a Variant, which drops the point as grouping, the field overload
  // reads this grouped text as 0.
  EXPECT_EQ(FieldAsFloat(txt), 0);  // text with grouping is no plain number
  EXPECT_EQ(FieldAsDate(dt), 43100);
  EXPECT_EQ(FieldAsString(dt), QStringLiteral("31/12/2017"));

  t.next();
  EXPECT_EQ(FieldAsFloat(num), 0);
  EXPECT_EQ(FieldAsString(txt), QString());
  EXPECT_EQ(FieldAsDate(dt), 0);

  t.close();
  EXPECT_EQ(FieldAsFloat(num), 0);  // never throws
  EXPECT_EQ(FieldAsString(txt), QString());
}

// The document family of message boxes: questions default to Yes or OK.
TEST(DocumentMessages, IconsButtonsAndDefaults) {
  MessageBoxRecorder rec;
  struct Case {
    const char* name;
    std::function<int()> call;
    MsgIcon icon;
    MsgButtonSet buttons;
    MsgButton def;
    // The result returned when the recorder answers with the default button. The two-way wrappers
    // convert a true answer to 1, and the three-way one returns 6 here, 7 after No and 2 after
    // Cancel below.
    int resultWithDefault;
  };
  const QString msg = QStringLiteral("Testo");
  const QString title = QStringLiteral("Titolo");
  const Case cases[] = {
      {"ShowInfo", [&] { DocMessages::ShowInfo(msg, title); return 0; }, MsgIcon::Information, MsgButtonSet::Ok,
       MsgButton::Ok, 0},
      {"ShowWarning", [&] { DocMessages::ShowWarning(msg, title); return 0; }, MsgIcon::Warning, MsgButtonSet::Ok,
       MsgButton::Ok, 0},
      {"ShowMessageYesNo", [&] { return int(DocMessages::ShowMessageYesNo(msg, title)); }, MsgIcon::Information,
       MsgButtonSet::YesNo, MsgButton::Yes, 1},
      {"ShowMessageWarnYesNo", [&] { return int(DocMessages::ShowMessageWarnYesNo(msg, title)); }, MsgIcon::Warning,
       MsgButtonSet::YesNo, MsgButton::Yes, 1},
      {"ShowMessageOkCanc", [&] { return int(DocMessages::ShowMessageOkCanc(msg, title)); }, MsgIcon::Information,
       MsgButtonSet::OkCancel, MsgButton::Ok, 1},
      {"ShowMessageYesNoCanc", [&] { return int(DocMessages::ShowMessageYesNoCanc(msg, title)); },
       MsgIcon::Information, MsgButtonSet::YesNoCancel, MsgButton::Yes, 6},
  };
  for (const auto& c : cases) {
    // Cleared before each call so that boxes() holds exactly the one box this wrapper showed.
    rec.clear();
    EXPECT_EQ(c.call(), c.resultWithDefault) << c.name;
    ASSERT_EQ(rec.boxes().size(), 1) << c.name;
    const auto& box = rec.boxes().front();
    EXPECT_EQ(box.text, msg) << c.name;  // text first, caption second
    EXPECT_EQ(box.caption, title) << c.name;
    EXPECT_EQ(box.icon, c.icon) << c.name;
    EXPECT_EQ(box.buttons, c.buttons) << c.name;
    EXPECT_EQ(box.defaultButton, c.def) << c.name;
  }

  // The answers the user gives.
  rec.clear();
  // answer sets the button the next recorded box returns in place of its default.
  rec.answer(MsgButton::No);
  EXPECT_FALSE(DocMessages::ShowMessageYesNo(msg, title));
  rec.answer(MsgButton::Cancel);
  EXPECT_FALSE(DocMessages::ShowMessageOkCanc(msg, title));
  rec.answer(MsgButton::No);
  EXPECT_EQ(int(DocMessages::ShowMessageYesNoCanc(msg, title)), 7);
  rec.answer(MsgButton::Cancel);  // Escape closes the box as Cancel
  EXPECT_EQ(int(DocMessages::ShowMessageYesNoCanc(msg, title)), 2);
}

}  // namespace
