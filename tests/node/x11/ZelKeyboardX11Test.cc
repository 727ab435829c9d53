// Keys injected with XTest into a private Xvfb reach the keyboard-buttons nodes through the key source.

#include <gtest/gtest.h>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "node/zel.keyboard/zel.keyboard.button2.h"
#include "platform/dispatch/ZelDispatch.h"
#include "platform/x11/ZelKeySource.h"
#include "platform/x11/ZelKeySourceTesting.h"
#include "platform/x11/ZelX11.h"
#include "tests/node/ZelNodeTesting.h"
#include "tests/support/ZelHeapCheck.h"
#include "tests/support/ZelXvfb.h"

static auto *const xvfb = testing::AddGlobalTestEnvironment(new ZelXvfbEnvironment());

namespace {

constexpr uint64_t shiftFlag = 0x20000;

// Runs the main queue (this thread is the main thread) for `seconds`, or until `done`.
void pump(double seconds, const std::function<bool()> &done = [] { return false; }) {
  auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!done() && std::chrono::steady_clock::now() < end) ZelDispatch_drainMainQueue(0.01);
}

// Every event the source posts, as a monitor sees it.
struct Seen {
  std::vector<ZelKeyEvent> events;
  int id = 0;
  Seen() {
    id = ZelKeySource_addMonitor(~uint64_t(0), [this](const ZelKeyEvent &e) { events.push_back(e); });
  }
  ~Seen() { ZelKeySource_removeMonitor(id); }
  int count(int type, uint16_t code, bool repeats) const {
    int n = 0;
    for (const ZelKeyEvent &e : events) n += e.type == type && e.keyCode == code && e.isARepeat == repeats;
    return n;
  }
};

class Injector {
 public:
  Injector() : d_(ZelX11_openDisplay()) {}
  ~Injector() { ZelX11_closeDisplay(d_); }
  bool ok() const { return d_ != nullptr; }
  void key(KeySym sym, bool press) {
    queue(sym, press);
    send();
  }
  // Keys queued and sent in one go reach the server together, so no pause of this thread can hold one
  // down; `afterMs` has the server wait that long before it takes the key.
  void queue(KeySym sym, bool press, unsigned long afterMs = 0) {
    XTestFakeKeyEvent(d_, XKeysymToKeycode(d_, sym), press, afterMs);
  }
  void send() { XSync(d_, False); }
  std::chrono::milliseconds repeatDelay() {
    unsigned int delay = 660, interval = 40;
    XkbGetAutoRepeatRate(d_, XkbUseCoreKbd, &delay, &interval);
    return std::chrono::milliseconds(delay);
  }

 private:
  Display *d_;
};

int pressedSpace, pressedOne, pressedTwo, released;
void onSpace() { ++pressedSpace; }
void onOne() { ++pressedOne; }
void onTwo() { ++pressedTwo; }
void onReleased() { ++released; }

class ZelKeyboardX11 : public ZelHeapCheckedTest {
 protected:
  void SetUp() override {
    ZelHeapCheckedTest::SetUp();
    ZEL_REQUIRE_XVFB();
    ASSERT_TRUE(injector_.ok());
    pressedSpace = pressedOne = pressedTwo = released = 0;
  }
  Injector injector_;
};

// A keyboard-buttons node started with its inputs, stopped and finished at the end of the scope.
struct Node {
  ZelNodeInstance instance{zel_keyboard_button2__nodeInstanceInit()};
  Node(ZelKey key, ZelModifierKey modifier, bool repeat, void (*pressed)(void)) {
    zel_keyboard_button2__nodeInstanceTriggerStart(instance.slot(), nullptr, key, modifier, repeat, pressed,
                                                   onReleased);
  }
  ~Node() {
    zel_keyboard_button2__nodeInstanceTriggerStop(instance.slot());
    zel_keyboard_button2__nodeInstanceFini(instance.slot());
  }
};

}  // namespace

TEST_F(ZelKeyboardX11, ShiftSpaceShiftOneAndShiftTwoEachFireTheirNodeOnce) {
  Node space(ZelKey_Space, ZelModifierKey_Shift, false, onSpace);
  Node one(ZelKey_Digit1, ZelModifierKey_Shift, false, onOne);
  Node two(ZelKey_Digit2, ZelModifierKey_Shift, false, onTwo);
  Seen seen;
  // Sent as one batch: a key that this thread pressed and then was kept from releasing for longer than
  // the server's repeat delay would rightly repeat.
  for (KeySym key : {XK_space, XK_1, XK_2}) {
    injector_.queue(XK_Shift_L, true);
    injector_.queue(key, true);
    injector_.queue(key, false);
    injector_.queue(XK_Shift_L, false);
    injector_.queue(XK_Shift_L, false);  // a second release, as some injectors send: dropped
  }
  injector_.send();
  pump(10, [&] { return seen.events.size() >= 12; });
  pump(0.2);
  ASSERT_EQ(seen.events.size(), 12u);
  EXPECT_EQ(pressedSpace, 1);
  EXPECT_EQ(pressedOne, 1);
  EXPECT_EQ(pressedTwo, 1);
  EXPECT_EQ(released, 3);  // each key released while Shift was still down

  // What the nodes saw: Shift as flags-changed events, the key down and up with the shift flag.
  const uint16_t codes[] = {49, 18, 19};
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const ZelKeyEvent *e = &seen.events[4 * i];
    EXPECT_EQ(e[0].type, ZelKeyEventFlagsChanged);
    EXPECT_EQ(e[0].keyCode, 56);
    EXPECT_EQ(e[0].flags, shiftFlag);
    EXPECT_EQ(e[1].type, ZelKeyEventKeyDown);
    EXPECT_EQ(e[1].keyCode, codes[i]);
    EXPECT_EQ(e[1].flags, shiftFlag);
    EXPECT_FALSE(e[1].isARepeat);
    EXPECT_EQ(e[2].type, ZelKeyEventKeyUp);
    EXPECT_EQ(e[3].type, ZelKeyEventFlagsChanged);
    EXPECT_EQ(e[3].flags, 0u);
  }
}

// The server takes the release well within the repeat delay, but the reading thread, kept from running
// right after it read the press, sees it only after its own deadline has passed: no repeat.
TEST_F(ZelKeyboardX11, ATapReadLateDoesNotRepeat) {
  Node space(ZelKey_Space, ZelModifierKey_Any, true, onSpace);
  Seen seen;
  auto stalled = std::make_shared<std::promise<void>>();
  std::future<void> stall = stalled->get_future();
  const auto late = injector_.repeatDelay() + std::chrono::milliseconds(400);
  ZelKeySource_setAfterPressReadHookForTesting([stalled, late] {
    stalled->set_value();
    std::this_thread::sleep_for(late);
  });
  injector_.queue(XK_space, true);
  injector_.queue(XK_space, false, 100);
  injector_.send();
  const bool read = stall.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  pump(10, [&] { return seen.count(ZelKeyEventKeyUp, 49, false) == 1; });
  ZelKeySource_setAfterPressReadHookForTesting(nullptr);
  ASSERT_TRUE(read) << "the press was not read";
  EXPECT_EQ(seen.count(ZelKeyEventKeyUp, 49, false), 1);
  EXPECT_EQ(seen.count(ZelKeyEventKeyDown, 49, true), 0);
  EXPECT_EQ(pressedSpace, 1);
}

TEST_F(ZelKeyboardX11, AHeldKeyRepeatsOnlyWhenAskedTo) {
  struct Case {
    bool repeat;
  } const cases[] = {{true}, {false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.repeat);
    pressedSpace = released = 0;
    Node space(ZelKey_Space, ZelModifierKey_Any, c.repeat, onSpace);
    Seen seen;
    injector_.key(XK_space, true);
    pump(1.3);  // past the server's repeat delay, several intervals
    injector_.key(XK_space, false);
    pump(10, [&] { return seen.count(ZelKeyEventKeyUp, 49, false) == 1; });
    int repeats = seen.count(ZelKeyEventKeyDown, 49, true);
    EXPECT_GE(repeats, 2);
    EXPECT_EQ(seen.count(ZelKeyEventKeyDown, 49, false), 1);
    EXPECT_EQ(pressedSpace, c.repeat ? 1 + repeats : 1);
    EXPECT_EQ(released, 1);
    // No repeat outlives the release.
    size_t count = seen.events.size();
    pump(0.2);
    EXPECT_EQ(seen.events.size(), count);
  }
}

TEST_F(ZelKeyboardX11, SummariesFollowTheServersLayout) {
  for (auto [key, summary] : {std::pair{ZelKey_A, "a"}, {ZelKey_Digit1, "1"}, {ZelKey_Keypad1, "Keypad 1"},
                              {ZelKey_KeypadEnter, "Keypad Enter"}, {ZelKey_Space, "Space"}}) {
    char *s = ZelKey_getSummary(key);
    EXPECT_STREQ(s, summary);
    free(s);
  }
}

TEST_F(ZelKeyboardX11, SummariesFollowALayoutChange) {
  Node listening(ZelKey_Any, ZelModifierKey_Any, false, onSpace);  // the key source notices the change
  auto summaryOfY = [] {
    char *s = ZelKey_getSummary(ZelKey_Y);
    std::string r = s ? s : "";
    free(s);
    return r;
  };
  auto setLayout = [](const char *layout) {
    std::string command = "setxkbmap -display " + ZelXvfbEnvironment::server()->display() + " -layout " + layout;
    return system(command.c_str()) == 0;
  };
  if (!setLayout("de")) GTEST_SKIP() << "setxkbmap is not installed";
  pump(5, [&] { return summaryOfY() == "z"; });  // the key where US keyboards have Y types z in German
  EXPECT_EQ(summaryOfY(), "z");
  ASSERT_TRUE(setLayout("us"));
  pump(5, [&] { return summaryOfY() == "y"; });
  EXPECT_EQ(summaryOfY(), "y");
}
