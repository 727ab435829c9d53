// The keyboard listeners and the keyboard-buttons node over key events posted as the key source posts
// them (no X server: the source itself never starts here).

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "node/zel.keyboard/ZelKeyboard.h"
#include "node/zel.keyboard/zel.keyboard.button2.h"
#include "platform/dispatch/ZelDispatch.h"
#include "platform/heap/ZelHeap.h"
#include "platform/x11/ZelKeyLayout.h"
#include "platform/x11/ZelKeySourceTesting.h"
#include "tests/node/ZelNodeTesting.h"
#include "tests/support/ZelHeapCheck.h"

namespace {

constexpr uint64_t shift = 0x20000, command = 0x100000;
constexpr uint16_t codeA = 0, codeB = 11, codeC = 8, codeSpace = 49, codeReturn = 36, codeDelete = 51,
                   codeCommand = 55, codeShift = 56, codeRightShift = 60, codeUnknown = 0xffff;

ZelKeyEvent down(uint16_t code, uint64_t flags, bool isARepeat = false) {
  ZelKeyEvent e;
  e.type = ZelKeyEventKeyDown;
  e.keyCode = code;
  e.flags = flags;
  e.isARepeat = isARepeat;
  return e;
}
ZelKeyEvent up(uint16_t code, uint64_t flags) {
  ZelKeyEvent e = down(code, flags);
  e.type = ZelKeyEventKeyUp;
  return e;
}
ZelKeyEvent changed(uint16_t code, uint64_t flags) {
  ZelKeyEvent e = down(code, flags);
  e.type = ZelKeyEventFlagsChanged;
  return e;
}

void deliver(const std::vector<ZelKeyEvent> &events) {
  for (const ZelKeyEvent &e : events) ZelKeySource_postForTesting(e);
  while (ZelDispatch_drainMainQueue(0) > 0) {}
}

// "P" for each pressed, "R" for each released.
std::string fired;
void pressed() { fired += "P"; }
void released() { fired += "R"; }

class ZelKeyboardTest : public ZelHeapCheckedTest {
 protected:
  static void SetUpTestSuite() {
    unsetenv("DISPLAY");  // keys come only from the test
    ZelKeyLayout_useLayoutNames("us");
  }
  static void TearDownTestSuite() { ZelKeyLayout_useLayoutNames(nullptr); }
  void SetUp() override {
    ZelHeapCheckedTest::SetUp();
    fired.clear();
    keyboard_ = ZelKeyboard_make();
    ZelRetain(keyboard_);
  }
  void TearDown() override {
    ZelKeyboard_stopListening(keyboard_);
    ZelRelease(keyboard_);
    EXPECT_EQ(ZelKeySource_getMonitorCount(), 0u);
    ZelHeapCheckedTest::TearDown();
  }
  ZelKeyboard keyboard_ = nullptr;
};

}  // namespace

TEST_F(ZelKeyboardTest, ButtonsFireForTheKeyWithItsModifier) {
  struct Case {
    const char *what;
    ZelKey key;
    ZelModifierKey modifier;
    bool repeat;
    std::vector<ZelKeyEvent> events;
    const char *fired;
  } const cases[] = {
      {"shift+space held, space released first", ZelKey_Space, ZelModifierKey_Shift, false,
       {changed(codeShift, shift), down(codeSpace, shift), down(codeSpace, shift, true), down(codeSpace, shift, true),
        up(codeSpace, shift), changed(codeShift, 0)},
       "PR"},
      {"shift released before space", ZelKey_Space, ZelModifierKey_Shift, false,
       {changed(codeShift, shift), down(codeSpace, shift), changed(codeShift, 0), up(codeSpace, 0)}, "P"},
      {"space without shift", ZelKey_Space, ZelModifierKey_Shift, false, {down(codeSpace, 0), up(codeSpace, 0)}, ""},
      {"shift+command+space", ZelKey_Space, ZelModifierKey_Shift, false,
       {changed(codeShift, shift), changed(codeCommand, shift | command), down(codeSpace, shift | command),
        up(codeSpace, shift | command)},
       "PR"},
      {"another key with shift", ZelKey_Space, ZelModifierKey_Shift, false, {down(codeA, shift), up(codeA, shift)}, ""},
      {"repeats while held", ZelKey_Space, ZelModifierKey_Shift, true,
       {down(codeSpace, shift), down(codeSpace, shift, true), down(codeSpace, shift, true), up(codeSpace, shift)},
       "PPPR"},
      {"shift as the key", ZelKey_Shift, ZelModifierKey_Any, false, {changed(codeShift, shift), changed(codeShift, 0)},
       "PR"},
      {"right shift as the key", ZelKey_RightShift, ZelModifierKey_Any, false,
       {changed(codeShift, shift), changed(codeRightShift, shift), changed(codeRightShift, 0)}, "PR"},
      {"any key", ZelKey_Any, ZelModifierKey_Any, false,
       {down(codeA, 0), up(codeA, 0), changed(codeShift, shift), changed(codeShift, 0), down(codeUnknown, 0)},
       "PRRRP"},
      {"a key without a code is not A", ZelKey_A, ZelModifierKey_Any, false, {down(codeUnknown, 0)}, ""},
      {"none refuses shift", ZelKey_A, ZelModifierKey_None, false, {down(codeA, shift), down(codeA, 0)}, "P"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    fired.clear();
    ZelKeyboard_startListeningForButtons(keyboard_, pressed, released, nullptr, c.key, c.modifier, c.repeat);
    deliver(c.events);
    EXPECT_EQ(fired, c.fired);
    ZelKeyboard_stopListening(keyboard_);
  }
  fired.clear();
  deliver({down(codeSpace, shift)});
  EXPECT_EQ(fired, "") << "a stopped listener fired";
}

namespace {
int windowA, windowB;
bool fullScreen = false;
bool isFullScreen(void *window) { return window == &windowA && fullScreen; }
}  // namespace

TEST_F(ZelKeyboardTest, ButtonsForOneWindow) {
  ZelKeyWindowHooks hooks;
  hooks.isContentViewInFullScreenMode = isFullScreen;
  ZelKeySource_setWindowHooks(hooks);
  ZelKeyboard_startListeningForButtons(keyboard_, pressed, released, &windowA, ZelKey_A, ZelModifierKey_Any, false);
  ZelKeyEvent inA = down(codeA, 0), inB = down(codeA, 0), nowhere = down(codeA, 0);
  inA.window = &windowA;
  inB.window = &windowB;
  deliver({inB, nowhere});
  EXPECT_EQ(fired, "");
  deliver({inA});
  EXPECT_EQ(fired, "P");
  fullScreen = true;  // a full-screen window takes every key
  deliver({inB, nowhere});
  EXPECT_EQ(fired, "PPP");
  fullScreen = false;
  ZelKeySource_setWindowHooks(ZelKeyWindowHooks());
}

namespace {
struct Typed {
  std::vector<std::string> characters, words, lines;
  std::vector<int> modifiers;
};
Typed plainTyped;
void typedLine(ZelText t) { plainTyped.lines.push_back(t); }
void typedWord(ZelText t) { plainTyped.words.push_back(t); }
void typedCharacter(ZelText t) { plainTyped.characters.push_back(t); }
}  // namespace

TEST_F(ZelKeyboardTest, TypingGivesCharactersWordsAndLines) {
  Typed typed;
  ZelKeyboard_startListeningForTypingWithCallback(
      keyboard_, [&](ZelText t) { typed.lines.push_back(t); }, [&](ZelText t) { typed.words.push_back(t); },
      [&](ZelText t, ZelModifierKey m) {
        typed.characters.push_back(t);
        typed.modifiers.push_back(m);
      },
      nullptr);
  deliver({down(codeA, 0), up(codeA, 0), down(codeB, 0), down(codeSpace, 0), down(codeC, shift | command),
           down(codeReturn, 0), down(codeReturn, 0)});
  EXPECT_EQ(typed.characters, (std::vector<std::string>{"a", "b", " ", "C", "\r", "\r"}));
  EXPECT_EQ(typed.modifiers, (std::vector<int>{0, 0, 0, ZelModifierKey_Shift | ZelModifierKey_Command, 0, 0}));
  EXPECT_EQ(typed.words, (std::vector<std::string>{"ab", "C"}));
  EXPECT_EQ(typed.lines, (std::vector<std::string>{"ab C", ""}));  // Return on an empty line: no word

  typed = Typed();
  deliver({down(codeA, 0), down(codeB, 0), down(codeDelete, 0), down(codeC, 0), down(codeReturn, 0)});
  EXPECT_EQ(typed.words, (std::vector<std::string>{"ac"}));
  EXPECT_EQ(typed.lines, (std::vector<std::string>{"ac"}));
}

TEST_F(ZelKeyboardTest, TypingKeepsCharactersBeyondTheBasicPlaneWhole) {
  ZelKeyLayout_useKeymapText(
      "xkb_keymap {\n"
      "  xkb_keycodes { minimum = 8; maximum = 255; <AC01> = 38; <BKSP> = 22; <RTRN> = 36; };\n"
      "  xkb_types { include \"complete\" };\n"
      "  xkb_compat { include \"complete\" };\n"
      "  xkb_symbols { key <AC01> { [ U1F600 ] }; key <BKSP> { [ BackSpace ] }; key <RTRN> { [ Return ] }; };\n"
      "};\n");
  // The form with plain functions.
  plainTyped = Typed();
  ZelKeyboard_startListeningForTyping(keyboard_, typedLine, typedWord, typedCharacter, nullptr);
  deliver({down(codeA, 0), down(codeA, 0), down(codeDelete, 0), down(codeReturn, 0)});
  const std::string grin = "\xF0\x9F\x98\x80";
  ASSERT_EQ(plainTyped.characters.size(), 4u);
  EXPECT_EQ(plainTyped.characters[0], grin);
  EXPECT_EQ(plainTyped.characters[1], grin);
  EXPECT_EQ(plainTyped.lines, (std::vector<std::string>{grin}));  // Backspace takes back the whole character
  EXPECT_EQ(plainTyped.words, (std::vector<std::string>{grin}));
  ZelKeyLayout_useLayoutNames("us");
}

TEST_F(ZelKeyboardTest, NodeRestartsOnlyWhenAnInputChanges) {
  ZelNodeInstance node(zel_keyboard_button2__nodeInstanceInit());
  uint64_t added = ZelKeySource_getAddedCount();
  // Stopped since init: an update does nothing.
  zel_keyboard_button2__nodeInstanceTriggerUpdate(node.slot(), nullptr, ZelKey_Space, ZelModifierKey_Shift, 0, pressed,
                                                  released);
  EXPECT_EQ(ZelKeySource_getAddedCount(), added);

  zel_keyboard_button2__nodeInstanceTriggerStart(node.slot(), nullptr, ZelKey_Space, ZelModifierKey_Shift, 0, pressed,
                                                 released);
  EXPECT_EQ(ZelKeySource_getAddedCount(), added + 1);
  zel_keyboard_button2__nodeInstanceTriggerUpdate(node.slot(), nullptr, ZelKey_Space, ZelModifierKey_Shift, 0, pressed,
                                                  released);
  zel_keyboard_button2__nodeInstanceEvent(node.slot(), nullptr, ZelKey_Space, ZelModifierKey_Shift, 0, pressed,
                                          released);
  EXPECT_EQ(ZelKeySource_getAddedCount(), added + 1);
  deliver({down(codeSpace, shift), down(codeB, shift)});
  EXPECT_EQ(fired, "P");

  zel_keyboard_button2__nodeInstanceEvent(node.slot(), nullptr, ZelKey_B, ZelModifierKey_Shift, 0, pressed, released);
  EXPECT_EQ(ZelKeySource_getAddedCount(), added + 2);
  EXPECT_EQ(ZelKeySource_getMonitorCount(), 1u);
  deliver({down(codeSpace, shift), down(codeB, shift)});
  EXPECT_EQ(fired, "PP");

  zel_keyboard_button2__nodeInstanceTriggerStop(node.slot());
  EXPECT_EQ(ZelKeySource_getMonitorCount(), 0u);
  zel_keyboard_button2__nodeInstanceEvent(node.slot(), nullptr, ZelKey_A, ZelModifierKey_Shift, 0, pressed, released);
  EXPECT_EQ(ZelKeySource_getAddedCount(), added + 2);
  deliver({down(codeB, shift)});
  EXPECT_EQ(fired, "PP");
  zel_keyboard_button2__nodeInstanceFini(node.slot());
}

TEST_F(ZelKeyboardTest, ReleasingAListeningKeyboardRemovesItsMonitor) {
  ZelKeyboard other = ZelKeyboard_make();
  ZelRetain(other);
  ZelKeyboard_startListeningForButtons(other, pressed, released, nullptr, ZelKey_Any, ZelModifierKey_Any, false);
  ZelKeySource_postForTesting(down(codeA, 0));
  ZelRelease(other);
  deliver({});
  EXPECT_EQ(fired, "");
}
