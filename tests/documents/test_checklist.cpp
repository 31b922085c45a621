// Check lists: the states read from a stored value, the value written
// back, the live copy the IF conditions read through CHKLITEMVALUE, and a
// click re-running an IF block only while the player edits.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDomDocument>
#include <QLabel>
#include <QScrollBar>

#include "documents/test_fieldctl_support.h"
#include "documents/uCheckListValue.h"
#include "documents/uDocExpression.h"
#include "documents/ui/VoCheckList.h"
#include "support/MessageBoxRecorder.h"

using namespace fieldtest;

namespace {

// Builds a stored check list value with items indexed from 0 and "S" for checked, "N" for
// unchecked.
QString stored(const QStringList& states) {
  QString items;
  for (int i = 0; i < states.size(); ++i) items += QStringLiteral("<ITEM Index=\"%1\">%2</ITEM>").arg(i).arg(states[i]);
  return QStringLiteral("<FieldValue FieldType=\"CHKL\" FieldName=\"ALLEGATI\"><ITEMS>") + items +
         QStringLiteral("</ITEMS></FieldValue>");
}

// Reads the checked state that each item's widget shows, in order.
QList<bool> shown(TVoCheckList* list) {
  QList<bool> r;
  for (int i = 0; i < list->GetCount(); ++i) r.append(list->IsItemChecked(i));
  return r;
}

}  // namespace

TEST(CheckListLoad, StatesKeptByPosition) {
  MessageBoxRecorder boxes;
  struct C {
    const char* title;
    QString value;
    QList<bool> expected;
  } cases[] = {
      {"same count", stored({"S", "N", "N", "S"}), {true, false, false, true}},
      {"one fewer", stored({"S", "N", "S"}), {true, false, true, false}},
      {"one more", stored({"N", "S", "N", "S", "S"}), {false, true, false, true}},
      {"empty", QString(), {false, false, false, false}},
      {"other root", QStringLiteral("<Altro><ITEMS><ITEM>S</ITEM></ITEMS></Altro>"), {false, false, false, false}},
      {"not XML", QStringLiteral("<FieldValue><ITEMS>"), {false, false, false, false}},
  };
  // Each case renders the field again; the definition always has four items, so states are matched
  // by position: extra stored items are dropped, missing ones stay unchecked, and an empty,
  // foreign or broken value leaves all four unchecked.
  for (const C& c : cases) {
    auto h = render("ALLEGATI", Variant(c.value));
    TVoCheckList* list = h->field->CheckList();
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->GetCount(), 4) << c.title;
    EXPECT_EQ(shown(list), c.expected) << c.title;
  }
}

TEST(CheckListLoad, CaptionsAreRichTextWithoutPicturesOrLinks) {
  MessageBoxRecorder boxes;
  auto h = render("ALLEGATI");
  TVoCheckList* list = h->field->CheckList();
  // The caption keeps the line break as CR LF, while the label shows it as a rich text break.
  EXPECT_EQ(list->GetItemCaption(1), QString::fromUtf8("Copia del documento\r\nd'identità"));
  EXPECT_EQ(list->Item(1)->Label()->text(), QString::fromUtf8("Copia del documento<br>d'identità"));
  // Indexes past the last item or below zero give an empty caption and an unchecked state instead
  // of failing.
  EXPECT_EQ(list->GetItemCaption(4), "");
  EXPECT_EQ(list->GetItemCaption(-1), "");
  EXPECT_FALSE(list->IsItemChecked(9));

  TVoCheckList bare;
  bare.AddItem(QStringLiteral("Vedi <img src=\"http://example.it/x.png\"> e <a href=\"file:///etc\">qui</a>"), false);
  const QLabel* label = bare.Item(0)->Label();
  // The picture tag is removed and leaves its two surrounding spaces; the link stays in the text
  // but cannot be opened or selected.
  EXPECT_EQ(label->text(), "Vedi  e <a href=\"file:///etc\">qui</a>");
  EXPECT_FALSE(label->openExternalLinks());
  EXPECT_EQ(label->textInteractionFlags(), Qt::NoTextInteraction);
}

TEST(CheckListWrite, ExactMarkupAndTheGivenNode) {
  EXPECT_EQ(CheckListValueMarkup(QStringLiteral("ALLEGATI"), {false, true, false}),
            "<FieldValue FieldType=\"CHKL\" FieldName=\"ALLEGATI\"><ITEMS>"
            "<ITEM Index=\"0\">N</ITEM><ITEM Index=\"1\">S</ITEM><ITEM Index=\"2\">N</ITEM>"
            "</ITEMS></FieldValue>");

  MessageBoxRecorder boxes;
  auto h = render("ALLEGATI", Variant(stored({"N", "S", "N", "N"})));
  QDomDocument doc;
  QDomElement root = doc.createElement("FieldValue");
  doc.appendChild(root);
  // The states are written as children of the element passed in, and the returned value is a false
  // Boolean.
  const Variant v = h->field->GetValue(root);
  EXPECT_TRUE(v.isBoolean() && !v.toBool());
  const QDomElement items = root.firstChildElement("ITEMS");
  QStringList texts;
  QStringList indexes;
  for (QDomElement e = items.firstChildElement(); !e.isNull(); e = e.nextSiblingElement()) {
    EXPECT_EQ(e.tagName(), "ITEM");
    texts.append(e.text());
    indexes.append(e.attribute("Index"));
  }
  EXPECT_EQ(texts, QStringList({"N", "S", "N", "N"}));
  EXPECT_EQ(indexes, QStringList({"0", "1", "2", "3"}));
}

TEST(CheckListWrite, LiveCopyFollowsUpdateValue) {
  MessageBoxRecorder boxes;
  auto h = render("ALLEGATI", Variant(stored({"S", "N", "N", "N"})));
  // The click changes only the widget; the stored value in the definition is updated by
  // UpdateValue.
  h->field->CheckList()->Item(2)->CheckBox()->click();
  h->field->UpdateValue();
  EXPECT_EQ(h->def->ValueAsString, stored({"S", "N", "S", "N"}));
  // The markup reader counts from 1: index 1 is the item with Index 0, index 3 is the third item
  // that the click just checked, and 0 or 5 lie outside the four items and give "".
  EXPECT_EQ(CheckListItemValueFromMarkup(h->def->ValueAsString, 0), "");
  EXPECT_EQ(CheckListItemValueFromMarkup(h->def->ValueAsString, 1), "S");
  EXPECT_EQ(CheckListItemValueFromMarkup(h->def->ValueAsString, 3), "S");
  EXPECT_EQ(CheckListItemValueFromMarkup(h->def->ValueAsString, 5), "");
  // The form answers CHKLITEMVALUE with the same states, counting from 1.
  EXPECT_EQ(TFormDocField::CheckListItemValue(h->def.get(), 0), "");
  EXPECT_EQ(TFormDocField::CheckListItemValue(h->def.get(), 1), "S");
  EXPECT_EQ(TFormDocField::CheckListItemValue(h->def.get(), 2), "N");
  EXPECT_EQ(TFormDocField::CheckListItemValue(h->def.get(), 4), "N");
  EXPECT_EQ(TFormDocField::CheckListItemValue(h->def.get(), 5), "");
  EXPECT_EQ(TFormDocField::CheckListItemValue(nullptr, 1), "");
}

// A minimal stand-in for the guided form: one check list, one field governed
// by an IF block on it, and the edit mode of the player.
TEST(CheckListClick, ReRunsTheIfBlockOnlyInEditMode) {
  MessageBoxRecorder boxes;
  auto list = render("ALLEGATI", Variant(stored({"N", "N", "N", "N"})));
  auto target = render("NOME");
  bool editMode = false;
  int clicks = 0;

  // The handler answers CHKLITEMVALUE only for this list's field, matching the name without regard
  // to case, and leaves other names unanswered with done still false.
  TDocExpression expr(nullptr, false);
  expr.OnGetChekcListItemValue = [&](TDocExpression*, const QString& name, int index, bool& done, QString&,
                                     Variant& value) {
    if (name.compare(list->def->FieldName(), Qt::CaseInsensitive) != 0) return;
    value = Variant(CheckListItemValueFromMarkup(list->def->ValueAsString, index));
    done = true;
  };
  const auto runIfBlocks = [&] {
    Variant result;
    // Index 2 reads the second item, the one the clicks below toggle.
    const bool ok = expr.Eval(QStringLiteral("CHKLITEMVALUE('allegati', 2) = 'S'"), result);
    target->field->SetEnable(ok && result.toBool());
  };
  // Every click is counted, but only in edit mode is the stored value refreshed and the condition
  // evaluated again.
  list->field->OnClickCheckListHandler = [&](QObject* sender) {
    ++clicks;
    EXPECT_EQ(sender, list->field->CheckList());
    if (!editMode) return;
    list->field->UpdateValue();
    runIfBlocks();
  };
  // The value is set again so that the first evaluation sees every item unchecked.
  list->def->ValueAsString = stored({"N", "N", "N", "N"});
  // With the second item at "N" the condition is false, so the target starts disabled.
  runIfBlocks();
  EXPECT_FALSE(target->field->GetEnable());

  // Outside edit mode (the questionnaire) nothing is refreshed or re-run.
  list->field->CheckList()->Item(1)->CheckBox()->click();
  EXPECT_EQ(clicks, 1);
  EXPECT_EQ(list->def->ValueAsString, stored({"N", "N", "N", "N"}));
  EXPECT_FALSE(target->field->GetEnable());

  editMode = true;
  list->field->CheckList()->Item(1)->CheckBox()->click();  // unchecks the second item again
  EXPECT_FALSE(target->field->GetEnable());
  list->field->CheckList()->Item(1)->CheckBox()->click();
  // The second item is now "S", so the condition holds and the target is enabled and visible
  // again.
  EXPECT_TRUE(target->field->GetEnable());
  EXPECT_FALSE(target->input()->isHidden());
  list->field->CheckList()->Item(1)->CheckBox()->click();
  EXPECT_FALSE(target->field->GetEnable());
  // Disabling the target also hides its input.
  EXPECT_TRUE(target->input()->isHidden());
  // Four clicks are counted, including the one made outside edit mode.
  EXPECT_EQ(clicks, 4);
}

TEST(CheckListHeight, ListAsksForTheHeightOfItsItems) {
  MessageBoxRecorder boxes;
  auto h = render("ALLEGATI");
  h->page->show();
  h->field->ControlPanel()->show();
  QApplication::processEvents();
  TVoCheckList* list = h->field->CheckList();
  int total = 0;
  // Each item is expected to need its label's height plus 30 pixels.
  for (int i = 0; i < list->GetCount(); ++i) total += list->Item(i)->Label()->height() + 30;
  EXPECT_EQ(list->CalcHeight(), total);
  // The panel holds every statement in sight, without a scroll bar.
  QApplication::processEvents();
  TVoCheckListItem* last = list->Item(list->GetCount() - 1);
  EXPECT_LE(last->mapTo(h->field->ControlPanel(), QPoint(0, last->height())).y(),
            h->field->ControlPanel()->height());
  // A maximum of 0 means the list has nothing to scroll.
  EXPECT_EQ(list->verticalScrollBar()->maximum(), 0);
}
