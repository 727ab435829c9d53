// The monitors' keys as the desktop's global shortcuts: what is asked for, and what a press becomes.

#include <gtest/gtest.h>

#include "platform/x11/ZelKeyShortcuts.h"

namespace {

constexpr uint64_t shift = 0x20000, control = 0x40000, option = 0x80000, command = 0x100000, capsLock = 0x10000;

TEST(ZelKeyShortcuts, DescribesEachKeyAndModifierAsIdDescriptionAndTrigger) {
  struct Case {
    uint16_t code;
    uint64_t flags;
    const char *id, *description, *trigger;
  } cases[] = {
      {49, shift, "key-49-shift", "Shift+Space", "SHIFT+space"},
      {18, shift, "key-18-shift", "Shift+1", "SHIFT+1"},
      {19, shift, "key-19-shift", "Shift+2", "SHIFT+2"},
      {0, command, "key-0-command", "Super+A", "LOGO+a"},
      {36, control, "key-36-control", "Control+Return", "CTRL+Return"},
      {122, option, "key-122-option", "Alt+F1", "ALT+F1"},
      {83, 0, "key-83", "KP_1", "KP_1"},  // a keypad key types as with NumLock on: its keysym names it
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.id);
    std::optional<ZelKeyShortcutInfo> info = ZelKeyShortcut_describe({c.code, c.flags});
    ASSERT_TRUE(info);
    EXPECT_EQ(info->id, c.id);
    EXPECT_EQ(info->description, c.description);
    EXPECT_EQ(info->trigger, c.trigger);
    std::optional<ZelKeyShortcut> back = ZelKeyShortcut_fromId(c.id);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, (ZelKeyShortcut{c.code, c.flags}));
  }
}

TEST(ZelKeyShortcuts, NoShortcutForWhatNoTriggerCanName) {
  struct Case {
    const char *what;
    uint16_t code;
    uint64_t flags;
  } cases[] = {
      {"the Shift key itself", 56, 0},    {"Command as the key", 55, shift}, {"a code without a key", 52, shift},
      {"beyond every code", 200, shift},  {"no key code", 0xffff, 0},        {"two modifiers", 49, shift | control},
      {"caps lock as the modifier", 49, capsLock},
  };
  for (const Case &c : cases) EXPECT_FALSE(ZelKeyShortcut_describe({c.code, c.flags})) << c.what;
}

TEST(ZelKeyShortcuts, OnlyIdsOfItsOwnReadBack) {
  for (const char *id : {"", "key-", "key-49-", "key-49-meta", "key-049-shift", "key-4900", "key-52-shift",
                         "key-56", "Key-49-shift", "key-49-shift-shift", "key-49shift"})
    EXPECT_FALSE(ZelKeyShortcut_fromId(id)) << "\"" << id << "\"";
}

TEST(ZelKeyShortcuts, PressAndReleaseAreKeyDownAndUpWithTheModifierFlag) {
  ZelKeyEvent down = ZelKeyShortcut_event({49, shift}, true, false);
  EXPECT_EQ(down.type, ZelKeyEventKeyDown);
  EXPECT_EQ(down.keyCode, 49);
  EXPECT_EQ(down.flags, shift);
  EXPECT_FALSE(down.isARepeat);
  EXPECT_EQ(down.window, nullptr);
  EXPECT_TRUE(ZelKeyShortcut_event({49, shift}, true, true).isARepeat);
  ZelKeyEvent up = ZelKeyShortcut_event({18, shift}, false, true);
  EXPECT_EQ(up.type, ZelKeyEventKeyUp);
  EXPECT_EQ(up.keyCode, 18);
  EXPECT_EQ(up.flags, shift);
  EXPECT_FALSE(up.isARepeat);
}

}  // namespace
