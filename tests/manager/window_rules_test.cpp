/*
 * Tests the manager's window rules as plain functions over a ManagerModel. They cover keeping the
 * percent-separated list of installed instance names together with its count, judging a proposed
 * instance name, mapping the shown parity and stop-bit entries to the words stored for them, and
 * reading numbers from text. Every test builds its model directly, so no dialog or file takes
 * part, and table-driven cases print the failing input.
 */
#include <gtest/gtest.h>

#include "manager/model/manager_error.h"
#include "manager/model/window_rules.h"

namespace kvr::manager {
namespace {

// Sets the list and the count separately and as given, so a case can start from any list without a
// run of AppendInstanceName calls; nothing here makes the two agree.
ManagerModel WithNames(const std::string& list, int16_t count) {
  ManagerModel model;
  model.gInstanceNamesList = list;
  model.gNumberofInstancesInstalled = count;
  return model;
}

TEST(InstanceNamesList, NamesAreAppendedAndCutWithOneSeparator) {
  ManagerModel model;
  // Each append adds one to the count and puts a single '%' before every name but the first, so
  // three appends give "Lab%Scale 2%Gate" and 3.
  AppendInstanceName(model, "Lab");
  AppendInstanceName(model, "Scale 2");
  AppendInstanceName(model, "Gate");
  EXPECT_EQ(model.gInstanceNamesList, "Lab%Scale 2%Gate");
  EXPECT_EQ(model.gNumberofInstancesInstalled, 3);

  struct Case {
    const char* list;
    int16_t count;
    const char* cut;
    const char* left;
  } cases[] = {{"A%B%C", 3, "B", "A%C"},          {"A%B%C", 3, "A", "B%C"},          {"A%B%C", 3, "C", "A%B"},
               {"Only", 1, "Only", ""},            {"Port1%XPort1", 2, "XPort1", "Port1"},
               {"Port1%XPort1", 2, "Port1", "XPort1"}, {"A%B", 2, "Z", "A%B"}};
  // The cases remove the first, middle and last name and the only name, which leaves an empty
  // list. "Port1%XPort1" shows that a name is matched whole, not as part of another name. An
  // unknown name ("Z") leaves the list as it was. The count is not checked here.
  for (const Case& c : cases) {
    ManagerModel m = WithNames(c.list, c.count);
    CutInstanceName(m, c.cut);
    EXPECT_EQ(m.gInstanceNamesList, c.left) << c.list << " - " << c.cut;
  }
}

// Each name is expected to report one rule. "Mstr2" is Ok while "mstr" is IsMstr, so that rule
// takes only the whole name, whereas "Mastering" already counts as ContainsMaster. "port1" is
// InUse against a list holding "Port10", with no regard to case, while "My_Port" is Ok beside "My
// Port". A '%' in a name is a ReservedCharacter, because '%' separates the names in the list.
TEST(InstanceNames, TheRulesAreCheckedInTheDialogsOrder) {
  ManagerModel none = WithNames("", 0);
  ManagerModel port10 = WithNames("Port10%My Port", 2);
  struct Case {
    const ManagerModel* model;
    const char* name;
    NameRule rule;
  } cases[] = {{&none, "", NameRule::Blank},
               {&none, "Master", NameRule::IsMaster},
               {&none, "MASTER", NameRule::IsMaster},
               {&none, "Mastering", NameRule::ContainsMaster},
               {&none, "my.Master", NameRule::ContainsMaster},
               {&none, "mstr", NameRule::IsMstr},
               {&none, "MSTR", NameRule::IsMstr},
               {&none, "Mstr2", NameRule::Ok},
               {&port10, "port1", NameRule::InUse},
               {&port10, "Port10", NameRule::InUse},
               {&port10, "My_Port", NameRule::Ok},
               {&none, "Port1", NameRule::Ok},
               {&none, "a.b", NameRule::ReservedCharacter},
               {&none, "x/y", NameRule::ReservedCharacter},
               {&none, "q?", NameRule::ReservedCharacter},
               {&none, "say \"hi\"", NameRule::ReservedCharacter},
               {&port10, "a%b", NameRule::ReservedCharacter},
               {&none, "Lab 2_-#", NameRule::Ok}};
  for (const Case& c : cases) EXPECT_EQ(CheckInstanceName(*c.model, c.name), c.rule) << c.name;

  // Twenty characters are accepted and twenty-one refused; a leading space, dots, a slash and the
  // reserved names all fail.
  for (const char* good : {"Lab", "Scale 2", "12345678901234567890"}) EXPECT_TRUE(IsValidInstanceName(good)) << good;
  for (const char* bad : {"", " Lab", "..", "../etc", "a/b", "Master", "123456789012345678901", "mstr"}) {
    EXPECT_FALSE(IsValidInstanceName(bad)) << bad;
  }
}

// Both parity lookups are case-sensitive, so "mark" and "spaceparity" find nothing. A stop-bit
// value of 3 gives Unset, and Unset has no entry (nullptr).
TEST(ParityAndStopBits, ShownEntriesMapToTheFilesWords) {
  EXPECT_EQ(ParityEntries(), (std::vector<std::string>{"None", "Even", "Odd", "Space", "Mark"}));
  EXPECT_EQ(StopBitsEntries(), (std::vector<std::string>{"1", "1.5", "2"}));
  EXPECT_EQ(StoredParityFor("Mark"), "MARKPARITY");
  EXPECT_EQ(StoredParityFor("mark"), std::nullopt);
  EXPECT_EQ(ShownParityFor("SPACEPARITY"), "Space");
  EXPECT_EQ(ShownParityFor("spaceparity"), std::nullopt);
  EXPECT_EQ(StopBitsForValue(1.5), StopBits::OneAndHalf);
  EXPECT_EQ(StopBitsForValue(3), StopBits::Unset);
  EXPECT_STREQ(StopBitsEntryFor(StopBits::Two)->word, "TWOSTOPBITS");
  EXPECT_EQ(StopBitsEntryFor(StopBits::Unset), nullptr);
}

// Outer spaces, a sign, a decimal point and an exponent are accepted, so " 8000 " reads as 8000
// and "1e3" as 1000. Hex, inf, nan, a lone sign, inner spaces and trailing letters each throw a
// ManagerError numbered 13.
TEST(NumberReadings, TheWholeReadingTakesOnlyATextThatIsOneNumber) {
  struct Case {
    const char* text;
    double value;
  } numbers[] = {{"0", 0}, {"65536", 65536}, {"-1", -1}, {"80.0", 80}, {" 8000 ", 8000}, {"1e3", 1000}, {"+7", 7}};
  for (const Case& c : numbers) EXPECT_DOUBLE_EQ(WholeReading(c.text), c.value) << c.text;
  for (const char* bad : {"", "   ", "abc", "12a", "1 2", "0x10", "inf", "nan", "-"}) {
    try {
      WholeReading(bad);
      // Reached only if WholeReading returned instead of throwing.
      ADD_FAILURE() << bad;
    } catch (const ManagerError& e) {
      EXPECT_EQ(e.number, 13) << bad;
    }
  }
}

// The result is 0 only when the trimmed text is all ASCII digits, and 1 otherwise. Signs, a
// decimal point and a non-ASCII superscript two all give 1. Only the outer spaces are removed from
// the caller's string, so " 30 " becomes "30" while "1 2" stays as it is.
TEST(NumberReadings, TheDigitTestTrimsTheCallersText) {
  struct Case {
    const char* text;
    int16_t result;
    const char* after;
  } cases[] = {{" 123 ", 0, "123"}, {"", 0, ""}, {"+1", 1, "+1"}, {"-5", 1, "-5"},  {"1.5", 1, "1.5"},
               {"12a", 1, "12a"},   {"1 2", 1, "1 2"}, {" 30 ", 0, "30"}, {"\xc2\xb2", 1, "\xc2\xb2"}};
  for (const Case& c : cases) {
    // A copy is needed because the check trims its argument in place and the line below compares
    // it.
    std::string text = c.text;
    EXPECT_EQ(CheckStringForNonNumericCharacter(text), c.result) << c.text;
    EXPECT_EQ(text, c.after);
  }
}

}  // namespace
}  // namespace kvr::manager
