#include <gtest/gtest.h>

#include "tests/type/ZelTypeTestSupport.h"
#include "type/ZelModifierKey.h"
#include "type/list/ZelList_ZelModifierKey.h"

TEST(ZelModifierKey, MatchesEventFlags) {
  const uint64_t shift = 0x20000, control = 0x40000, option = 0x80000, command = 0x100000, capsLock = 0x10000;
  struct Case {
    uint64_t flags;
    ZelModifierKey key;
    bool matches;
  } const cases[] = {
      {shift | command, ZelModifierKey_Shift, true},   {shift | command, ZelModifierKey_Command, true},
      {shift | command, ZelModifierKey_None, false},   {shift | command, ZelModifierKey_Any, true},
      {shift | command, ZelModifierKey_Option, false}, {shift | command, ZelModifierKey_Control, false},
      {control, ZelModifierKey_Control, true},         {option, ZelModifierKey_Option, true},
      {0, ZelModifierKey_None, true},                  {capsLock | 0x800000, ZelModifierKey_None, true},
      {0, ZelModifierKey_Shift, false},                {0, ZelModifierKey_Any, true},
      {shift, static_cast<ZelModifierKey>(3), false},  {shift, static_cast<ZelModifierKey>(-1), false},
  };
  for (const Case &c : cases)
    EXPECT_EQ(ZelModifierKey_doMacEventFlagsMatch(c.flags, c.key), c.matches) << std::hex << c.flags << " " << c.key;
}

TEST(ZelModifierKey, JsonForms) {
  struct Case {
    const char *json;
    ZelModifierKey key;
  } const cases[] = {
      {"\"shift\"", ZelModifierKey_Shift}, {"\"command\"", ZelModifierKey_Command}, {"\"none\"", ZelModifierKey_None},
      {"\"any\"", ZelModifierKey_Any},     {"\"Shift\"", ZelModifierKey_Any},       {"\"alt\"", ZelModifierKey_Any},
      {"2", ZelModifierKey_Any},           {"not json", ZelModifierKey_Any},
  };
  for (const Case &c : cases) EXPECT_EQ(ZelModifierKey_makeFromString(c.json), c.key) << c.json;
  EXPECT_EQ(ZelModifierKey_makeFromJson(nullptr), ZelModifierKey_Any);
  EXPECT_EQ(zelTake(ZelModifierKey_getString(ZelModifierKey_Option)), "\"option\"");
  EXPECT_EQ(zelTake(ZelModifierKey_getSummary(ZelModifierKey_Any)), "Any");
  EXPECT_EQ(zelTake(ZelModifierKey_getString(static_cast<ZelModifierKey>(5))), "\"\"");
  EXPECT_EQ(zelTake(ZelModifierKey_getSummary(static_cast<ZelModifierKey>(5))), "");

  ZelList_ZelModifierKey all = ZelModifierKey_getAllowedValues();
  ZelList_ZelModifierKey_retain(all);
  EXPECT_EQ(zelTake(ZelList_ZelModifierKey_getString(all)), "[\"any\",\"command\",\"option\",\"control\",\"shift\",\"none\"]");
  ZelList_ZelModifierKey_release(all);
}
