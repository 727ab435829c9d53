#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/x11/ZelKeyLayout.h"
#include "tests/support/ZelHeapCheck.h"
#include "tests/type/ZelTypeTestSupport.h"
#include "type/ZelKey.h"
#include "type/list/ZelList_ZelKey.h"

namespace {

struct KeyRow {
  int value;
  const char *name;
  int code;             // -1: no virtual key code
  const char *summary;  // with the "us" layout
};

const KeyRow kKeys[] = {
    {0, "any", -1, "any"}, {1, "A", 0, "a"}, {2, "S", 1, "s"}, {3, "D", 2, "d"}, {4, "F", 3, "f"},
    {5, "H", 4, "h"}, {6, "G", 5, "g"}, {7, "Z", 6, "z"}, {8, "X", 7, "x"}, {9, "C", 8, "c"}, {10, "V", 9, "v"},
    {11, "B", 11, "b"}, {12, "Q", 12, "q"}, {13, "W", 13, "w"}, {14, "E", 14, "e"}, {15, "R", 15, "r"},
    {16, "Y", 16, "y"}, {17, "T", 17, "t"}, {18, "1", 18, "1"}, {19, "2", 19, "2"}, {20, "3", 20, "3"},
    {21, "4", 21, "4"}, {22, "6", 22, "6"}, {23, "5", 23, "5"}, {24, "Equal", 24, "="}, {25, "9", 25, "9"},
    {26, "7", 26, "7"}, {27, "Minus", 27, "-"}, {28, "8", 28, "8"}, {29, "0", 29, "0"},
    {30, "RightBracket", 30, "]"}, {31, "O", 31, "o"}, {32, "U", 32, "u"}, {33, "LeftBracket", 33, "["},
    {34, "I", 34, "i"}, {35, "P", 35, "p"}, {36, "L", 37, "l"}, {37, "J", 38, "j"}, {38, "Quote", 39, "'"},
    {39, "K", 40, "k"}, {40, "Semicolon", 41, ";"}, {41, "Backslash", 42, "\\"}, {42, "Comma", 43, ","},
    {43, "Slash", 44, "/"}, {44, "N", 45, "n"}, {45, "M", 46, "m"}, {46, "Period", 47, "."},
    {47, "Grave", 50, "`"}, {48, "KeypadDecimal", 65, "Keypad ."}, {49, "KeypadMultiply", 67, "Keypad *"},
    {50, "KeypadPlus", 69, "Keypad +"}, {51, "KeypadClear", 71, "Keypad Clear"},
    {52, "KeypadDivide", 75, "Keypad /"}, {53, "KeypadEnter", 76, "Keypad Enter"},
    {54, "KeypadMinus", 78, "Keypad -"}, {55, "KeypadEquals", 81, "Keypad ="}, {56, "Keypad0", 82, "Keypad 0"},
    {57, "Keypad1", 83, "Keypad 1"}, {58, "Keypad2", 84, "Keypad 2"}, {59, "Keypad3", 85, "Keypad 3"},
    {60, "Keypad4", 86, "Keypad 4"}, {61, "Keypad5", 87, "Keypad 5"}, {62, "Keypad6", 88, "Keypad 6"},
    {63, "Keypad7", 89, "Keypad 7"}, {64, "Keypad8", 91, "Keypad 8"}, {65, "Keypad9", 92, "Keypad 9"},
    {66, "Return", 36, "Return"}, {67, "Tab", 48, "Tab"}, {68, "Space", 49, "Space"}, {69, "Delete", 51, "Delete"},
    {70, "Escape", 53, "Escape"}, {71, "Command", 55, "Command"}, {72, "Shift", 56, "Shift"},
    {73, "CapsLock", 57, "CapsLock"}, {74, "Option", 58, "Option"}, {75, "Control", 59, "Control"},
    {76, "RightShift", 60, "RightShift"}, {77, "RightOption", 61, "RightOption"},
    {78, "RightControl", 62, "RightControl"}, {79, "Function", 63, "Function"}, {80, "F17", 64, "F17"},
    {81, "VolumeUp", 72, "VolumeUp"}, {82, "VolumeDown", 73, "VolumeDown"}, {83, "Mute", 74, "Mute"},
    {84, "F18", 79, "F18"}, {85, "F19", 80, "F19"}, {86, "F20", 90, "F20"}, {87, "F5", 96, "F5"},
    {88, "F6", 97, "F6"}, {89, "F7", 98, "F7"}, {90, "F3", 99, "F3"}, {91, "F8", 100, "F8"}, {92, "F9", 101, "F9"},
    {93, "F11", 103, "F11"}, {94, "F13", 105, "F13"}, {95, "F16", 106, "F16"}, {96, "F14", 107, "F14"},
    {97, "F10", 109, "F10"}, {98, "F12", 111, "F12"}, {99, "F15", 113, "F15"}, {100, "Help", 114, "Help"},
    {101, "Home", 115, "Home"}, {102, "PageUp", 116, "PageUp"}, {103, "ForwardDelete", 117, "ForwardDelete"},
    {104, "F4", 118, "F4"}, {105, "End", 119, "End"}, {106, "F2", 120, "F2"}, {107, "PageDown", 121, "PageDown"},
    {108, "F1", 122, "F1"}, {109, "LeftArrow", 123, "LeftArrow"}, {110, "RightArrow", 124, "RightArrow"},
    {111, "DownArrow", 125, "DownArrow"}, {112, "UpArrow", 126, "UpArrow"}, {113, "Yen", 93, "Yen"},
    {114, "Underscore", 94, "Underscore"}, {115, "KeypadComma", 95, "Keypad ."}, {116, "Eisu", 102, "Eisu"},
    {117, "Kana", 104, "Kana"},
};

// Summaries and characters come from the "us" layout, whatever the machine's.
class ZelKeyTest : public ZelHeapCheckedTest {
 protected:
  static void SetUpTestSuite() { ZelKeyLayout_useLayoutNames("us"); }
  static void TearDownTestSuite() { ZelKeyLayout_useLayoutNames(nullptr); }
};

std::string characters(uint16_t code, uint64_t flags, uint32_t *deadKeyState) {
  return zelTake(ZelKey_getCharactersForMacVirtualKeyCode(code, flags, deadKeyState));
}

}  // namespace

TEST_F(ZelKeyTest, EveryKeyRoundTripsItsNameValueAndCodeAndSummarises) {
  ASSERT_EQ(std::size(kKeys), 118u);
  for (const KeyRow &row : kKeys) {
    SCOPED_TRACE(row.name);
    ZelKey key = static_cast<ZelKey>(row.value);
    std::string quoted = std::string("\"") + row.name + "\"";
    EXPECT_EQ(zelTake(ZelKey_getString(key)), quoted);
    EXPECT_EQ(ZelKey_makeFromString(quoted.c_str()), key);
    if (row.code >= 0) {
      EXPECT_EQ(ZelKey_makeFromMacVirtualKeyCode(row.code), key);
      EXPECT_TRUE(ZelKey_doesMacVirtualKeyCodeMatch(row.code, key));
    }
    EXPECT_EQ(zelTake(ZelKey_getSummary(key)), row.summary);
  }
}

TEST_F(ZelKeyTest, CodesWithoutKeysAndValuesOutsideTheTable) {
  for (int code : {10, 52, 54, 66, 68, 70, 77, 108, 110, 112, 127, 200, 0xffff}) {
    SCOPED_TRACE(code);
    EXPECT_EQ(ZelKey_makeFromMacVirtualKeyCode(code), ZelKey_Any);
    EXPECT_TRUE(ZelKey_doesMacVirtualKeyCodeMatch(code, ZelKey_Any));
    EXPECT_FALSE(ZelKey_doesMacVirtualKeyCodeMatch(code, ZelKey_A));
  }
  EXPECT_FALSE(ZelKey_doesMacVirtualKeyCodeMatch(0, ZelKey_S));
  for (const char *json : {"\"space\"", "\"\"", "\"SPACE\"", "68", "null", "not json"})
    EXPECT_EQ(ZelKey_makeFromString(json), ZelKey_Any) << json;
  EXPECT_EQ(ZelKey_makeFromJson(nullptr), ZelKey_Any);
  for (int value : {118, 1000, -1}) {
    EXPECT_EQ(zelTake(ZelKey_getString(static_cast<ZelKey>(value))), "\"\"");
    EXPECT_EQ(zelTake(ZelKey_getSummary(static_cast<ZelKey>(value))), "");
  }
}

TEST_F(ZelKeyTest, CharactersFollowModifiersAndDeadKeys) {
  uint32_t dead = 0;
  EXPECT_EQ(characters(0, 0x20000, &dead), "A");      // shift
  EXPECT_EQ(characters(18, 0x20000, &dead), "!");
  EXPECT_EQ(characters(0, 0x10000, &dead), "A");      // caps lock
  EXPECT_EQ(characters(0, 0x100000, &dead), "a");     // command types the plain character
  EXPECT_EQ(characters(0, 0x40000, &dead), "\x01");   // control
  EXPECT_EQ(characters(36, 0, &dead), "\r");
  EXPECT_EQ(characters(51, 0, &dead), "\b");
  EXPECT_EQ(characters(83, 0, &dead), "1");           // keypad keys type digits, as with NumLock on
  EXPECT_EQ(characters(52, 0, &dead), "");            // a code that names no key
  EXPECT_EQ(dead, 0u);

  ZelKeyLayout_useLayoutNames("us", "intl");
  const uint16_t quote = 39, e = 14, x = 7, space = 49;
  EXPECT_EQ(characters(quote, 0, &dead), "");  // dead acute
  EXPECT_NE(dead, 0u);
  EXPECT_EQ(characters(e, 0, &dead), "\u00e9");
  EXPECT_EQ(dead, 0u);
  EXPECT_EQ(characters(quote, 0, &dead), "");
  EXPECT_EQ(characters(x, 0, &dead), "'x");  // no composition: the accent on its own, then the key
  EXPECT_EQ(characters(quote, 0, &dead), "");
  EXPECT_EQ(characters(space, 0, &dead), "'");
  EXPECT_EQ(dead, 0u);
  // A summary never carries a dead key over.
  EXPECT_EQ(zelTake(ZelKey_getSummary(ZelKey_Quote)), "Quote");
  EXPECT_EQ(zelTake(ZelKey_getSummary(ZelKey_E)), "e");
  ZelKeyLayout_useLayoutNames("us");
}

TEST_F(ZelKeyTest, ListOfKeys) {
  ZelList_ZelKey all = ZelKey_getAllowedValues();
  ZelList_ZelKey_retain(all);
  ASSERT_EQ(ZelListGetCount_ZelKey(all), 118u);
  for (unsigned long i = 1; i <= 118; ++i) EXPECT_EQ(ZelListGetValue_ZelKey(all, i), static_cast<ZelKey>(i - 1));
  ZelList_ZelKey_release(all);

  ZelList_ZelKey list = ZelList_ZelKey_makeFromString("[\"Space\", \"A\", \"nope\", \"Keypad1\"]");
  ZelList_ZelKey_retain(list);
  EXPECT_EQ(zelTake(ZelList_ZelKey_getString(list)), "[\"Space\",\"A\",\"any\",\"Keypad1\"]");
  std::string summary = zelTake(ZelList_ZelKey_getSummary(list));
  for (const char *item : {"Space", ">a<", "any", "Keypad 1"}) EXPECT_NE(summary.find(item), std::string::npos) << summary;
  EXPECT_EQ(ZelListGetValue_ZelKey(nullptr, 1), ZelKey_Any);
  ZelList_ZelKey_release(list);
}

TEST_F(ZelKeyTest, ModuleDetailsReadAsJson) {
  ZelJson details(ZelKey__moduleDetails);  // its trailing comma is read leniently
  ASSERT_NE(details.get(), nullptr);
  json_object *title = nullptr;
  ASSERT_TRUE(json_object_object_get_ex(details.get(), "title", &title));
  EXPECT_STREQ(json_object_get_string(title), "Key");
}
