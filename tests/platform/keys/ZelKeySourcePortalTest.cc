// The key source's portal road against the real portal frontend on a private bus, with the tests'
// shortcuts backend standing in for the desktop: what the keyboard-buttons listeners bind, what a press
// of a bound shortcut fires, and what a desktop without global shortcuts, or one that refuses them, does
// to the run.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "node/zel.keyboard/ZelKeyboard.h"
#include "platform/dispatch/ZelDispatch.h"
#include "platform/heap/ZelHeap.h"
#include "platform/heap/ZelHeapTesting.h"
#include "platform/runtime/ZelEventLoop.h"
#include "platform/x11/ZelKeySource.h"
#include "platform/x11/ZelKeySourceTesting.h"
#include "tests/support/ZelPortalBus.h"
#include "tests/support/ZelShortcutsPortal.h"

namespace {

using namespace std::chrono_literals;

constexpr uint64_t shift = 0x20000;
constexpr char kUnavailable[] =
    "Hotkeys are unavailable on this desktop: it offers no global shortcuts; the control endpoint sets the preset "
    "and the screen.";

// Runs the main queue (this thread is the main thread) until `done`, for at most `limit`.
bool pumpUntil(const std::function<bool()> &done, std::chrono::milliseconds limit = 10s) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    ZelDispatch_drainMainQueue(0.01);
  }
  return true;
}

// One listener per key of this composition (Shift+Space, Shift+1, Shift+2), each counting what it fires.
int pressedCount[3], releasedCount[3];
template <int N>
void onPressed() {
  ++pressedCount[N];
}
template <int N>
void onReleased() {
  ++releasedCount[N];
}

struct Buttons {
  ZelKeyboard keyboards[3] = {};
  Buttons() {
    std::fill(std::begin(pressedCount), std::end(pressedCount), 0);
    std::fill(std::begin(releasedCount), std::end(releasedCount), 0);
    void (*pressed[3])() = {onPressed<0>, onPressed<1>, onPressed<2>};
    void (*released[3])() = {onReleased<0>, onReleased<1>, onReleased<2>};
    const ZelKey keys[3] = {ZelKey_Space, ZelKey_Digit1, ZelKey_Digit2};
    for (int i = 0; i < 3; ++i) {
      keyboards[i] = ZelKeyboard_make();
      ZelRetain(keyboards[i]);
      ZelKeyboard_startListeningForButtons(keyboards[i], pressed[i], released[i], nullptr, keys[i],
                                           ZelModifierKey_Shift, false);
    }
  }
  void stop(int i) {
    if (!keyboards[i]) return;
    ZelKeyboard_stopListening(keyboards[i]);
    ZelRelease(keyboards[i]);
    keyboards[i] = nullptr;
  }
  ~Buttons() {
    for (int i = 0; i < 3; ++i) stop(i);
  }
};

// Every event the source posts, as a monitor that names no key sees it.
struct Seen {
  std::vector<ZelKeyEvent> events;
  int id = ZelKeySource_addMonitor(~uint64_t(0), [this](const ZelKeyEvent &e) { events.push_back(e); });
  ~Seen() { ZelKeySource_removeMonitor(id); }
};

std::set<std::string> triggersOf(const std::vector<ZelShortcutsPortal::Shortcut> &bound) {
  std::set<std::string> out;
  for (const auto &s : bound) out.insert(s.trigger);
  return out;
}

// The bus of this process: the source's portal connection is made once per process, so the tests that
// run in it share one.
ZelPortalBus &sharedBus() {
  static ZelPortalBus *bus = [] {
    ZelPortalBus::Options options;
    options.backends.push_back(ZelPortalBus::shortcutsBackend());
    auto *b = new ZelPortalBus(options);
    if (b->isRunning()) b->exportEnvironment();
    return b;
  }();
  return *bus;
}

class ZelKeySourcePortal : public testing::Test {
 protected:
  static void SetUpTestSuite() { ZelKeySource_usePortalForTesting(true); }
  static void TearDownTestSuite() { delete &sharedBus(); }
};

TEST_F(ZelKeySourcePortal, BindsTheMonitoredKeysAndTheirPressesFireTheButtons) {
  ZEL_REQUIRE_PORTAL_BUS();
  ZelPortalBus &bus = sharedBus();
  ASSERT_TRUE(bus.isRunning()) << bus.error() << bus.logs();
  ZelShortcutsPortal desktop(bus);

  Seen seen;
  Buttons buttons;
  ASSERT_TRUE(desktop.waitForBound(3, 10s)) << desktop.error() << bus.logs();
  std::vector<ZelShortcutsPortal::Shortcut> bound = desktop.bound();
  EXPECT_EQ(triggersOf(bound), (std::set<std::string>{"SHIFT+space", "SHIFT+1", "SHIFT+2"}));
  EXPECT_EQ(bound.size(), 3u) << "one bind for the three listeners, and the key-less monitor binds nothing";
  EXPECT_EQ(desktop.sessions(), 1u);
  const std::string space = ZelShortcutsPortal::idOfTrigger(bound, "SHIFT+space"),
                    one = ZelShortcutsPortal::idOfTrigger(bound, "SHIFT+1"),
                    two = ZelShortcutsPortal::idOfTrigger(bound, "SHIFT+2");
  for (const auto &s : bound)
    if (s.id == space) {
      EXPECT_EQ(s.description, "Shift+Space");
    }

  // A press and release of Shift+1 fires its button alone, as key down and key up with the shift flag.
  ASSERT_TRUE(desktop.press(one)) << desktop.error();
  ASSERT_TRUE(pumpUntil([] { return pressedCount[1] == 1; })) << bus.logs();
  ASSERT_TRUE(desktop.release(one)) << desktop.error();
  ASSERT_TRUE(pumpUntil([] { return releasedCount[1] == 1; }));
  EXPECT_EQ(pressedCount[0] + pressedCount[2] + releasedCount[0] + releasedCount[2], 0);
  ASSERT_EQ(seen.events.size(), 2u);
  EXPECT_EQ(seen.events[0].type, ZelKeyEventKeyDown);
  EXPECT_EQ(seen.events[1].type, ZelKeyEventKeyUp);
  for (const ZelKeyEvent &e : seen.events) {
    EXPECT_EQ(e.keyCode, 18);
    EXPECT_EQ(e.flags, shift);
    EXPECT_FALSE(e.isARepeat);
  }

  // A release without its press is dropped; a second press while held is a repeat, which the buttons
  // (repeat off) ignore. The frontend keeps the order, so the last release is the barrier.
  ASSERT_TRUE(desktop.release(two));
  ASSERT_TRUE(desktop.press(space));
  ASSERT_TRUE(desktop.press(space));
  ASSERT_TRUE(desktop.release(space));
  ASSERT_TRUE(pumpUntil([] { return releasedCount[0] == 1; }));
  EXPECT_EQ(pressedCount[0], 1);
  EXPECT_EQ(releasedCount[2], 0);
  ASSERT_EQ(seen.events.size(), 5u);
  EXPECT_FALSE(seen.events[2].isARepeat);
  EXPECT_TRUE(seen.events[3].isARepeat);
  EXPECT_EQ(seen.events[3].keyCode, 49);

  // A listener that stops takes its shortcut away: the rest are bound again in a session of their own.
  buttons.stop(2);
  ASSERT_TRUE(pumpUntil([&] { return triggersOf(desktop.bound()) == std::set<std::string>{"SHIFT+space", "SHIFT+1"}; }))
      << desktop.error();
  EXPECT_EQ(desktop.sessions(), 1u) << "the old session is closed";
  EXPECT_FALSE(desktop.press(two));
  std::string newOne = ZelShortcutsPortal::idOfTrigger(desktop.bound(), "SHIFT+1");
  ASSERT_TRUE(desktop.press(newOne));
  ASSERT_TRUE(pumpUntil([] { return pressedCount[1] == 2; }));

  // Shift+1 is held when a bind again takes every shortcut away: its listener sees it released.
  buttons.stop(0);
  EXPECT_TRUE(pumpUntil([] { return releasedCount[1] == 2; }));
  EXPECT_TRUE(pumpUntil([&] { return triggersOf(desktop.bound()) == std::set<std::string>{"SHIFT+1"}; }));

  // The last listener gone, the session goes too.
  buttons.stop(1);
  EXPECT_TRUE(pumpUntil([&] { return desktop.sessions() == 0; }));
}

// A desktop may send Activated and Deactivated at any rate: they are merged into the shortcuts' states,
// so the main queue never holds more than one delivery of them, every press that reaches a button comes
// with its release, and taps that follow the flood still come in their order.
TEST_F(ZelKeySourcePortal, AFloodOfPressesIsMergedAndLeavesNoBacklog) {
  ZEL_REQUIRE_PORTAL_BUS();
  ZelPortalBus &bus = sharedBus();
  ASSERT_TRUE(bus.isRunning()) << bus.error() << bus.logs();
  ZelShortcutsPortal desktop(bus);
  Seen seen;
  Buttons buttons;
  ASSERT_TRUE(desktop.waitForBound(3, 10s)) << desktop.error() << bus.logs();
  std::vector<ZelShortcutsPortal::Shortcut> bound = desktop.bound();
  const std::string one = ZelShortcutsPortal::idOfTrigger(bound, "SHIFT+1"),
                    two = ZelShortcutsPortal::idOfTrigger(bound, "SHIFT+2");

  // The main thread is busy with these calls while the signals come: nothing it runs is ours until it pumps.
  constexpr unsigned kPairs = 5000;
  ASSERT_TRUE(desktop.flood(one, kPairs)) << desktop.error();
  ASSERT_TRUE(desktop.press(two) && desktop.release(two) && desktop.press(one) && desktop.release(one))
      << desktop.error();

  size_t blocks = 0;
  auto lastIsShift1AfterShift2 = [&] {
    const std::vector<ZelKeyEvent> &e = seen.events;
    auto down2 = std::find_if(e.begin(), e.end(), [](const ZelKeyEvent &x) {
      return x.type == ZelKeyEventKeyDown && x.keyCode == 19;
    });
    return down2 != e.end() && std::any_of(down2, e.end(), [](const ZelKeyEvent &x) {
             return x.type == ZelKeyEventKeyDown && x.keyCode == 18;
           }) && e.back().type == ZelKeyEventKeyUp && e.back().keyCode == 18;
  };
  auto end = std::chrono::steady_clock::now() + 30s;
  while (!lastIsShift1AfterShift2() && std::chrono::steady_clock::now() < end) blocks += ZelDispatch_drainMainQueue(0.01);
  ASSERT_TRUE(lastIsShift1AfterShift2()) << seen.events.size() << " events" << bus.logs();
  // Whatever was still on its way.
  auto settle = std::chrono::steady_clock::now() + 300ms;
  while (std::chrono::steady_clock::now() < settle) blocks += ZelDispatch_drainMainQueue(0.01);

  EXPECT_LT(blocks, size_t(kPairs / 10)) << "the main queue ran a block per signal";
  EXPECT_GE(pressedCount[1], 2);
  EXPECT_LT(pressedCount[1], int(kPairs / 10));
  EXPECT_EQ(pressedCount[1], releasedCount[1]);
  EXPECT_EQ(pressedCount[2], 1);
  EXPECT_EQ(releasedCount[2], 1);
  EXPECT_EQ(pressedCount[0] + releasedCount[0], 0);
  // Each key alternates down and up: a merged press is never a repeat, nor a release without its press.
  std::map<uint16_t, bool> down;
  for (const ZelKeyEvent &e : seen.events) {
    EXPECT_FALSE(e.isARepeat);
    EXPECT_NE(down[e.keyCode], e.type == ZelKeyEventKeyDown) << "key " << e.keyCode;
    down[e.keyCode] = e.type == ZelKeyEventKeyDown;
  }
}

// The statement runs in a fresh process (the death-test style below), so each case has a bus, a portal
// connection and a key source of its own. It exits 0 when `check` holds for the captured log and the
// fault state, and prints the log for the test's message.
void runAlone(const std::function<void(ZelPortalBus *bus)> &body, ZelPortalBus::Options options,
              const std::function<bool(const std::string &log, bool fault)> &check, bool noBus = false) {
  std::unique_ptr<ZelPortalBus> bus;
  if (noBus) {
    setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/zel-no-bus", 1);
  } else {
    bus = std::make_unique<ZelPortalBus>(options);
    if (!bus->isRunning()) {
      fprintf(stderr, "no bus: %s%s\n", bus->error().c_str(), bus->logs().c_str());
      bus->stop();
      _exit(3);
    }
    bus->exportEnvironment();
  }
  ZelKeySource_usePortalForTesting(true);
  ZelLog_setCapture(true);
  std::string log;
  bool ok = false;
  {
    Buttons buttons;
    body(bus.get());
    auto end = std::chrono::steady_clock::now() + 10s;
    while (!ok && std::chrono::steady_clock::now() < end) {
      ZelDispatch_drainMainQueue(0.05);
      char *taken = ZelLog_takeCaptured();
      if (taken && *taken) log += std::string(log.empty() ? "" : "\n") + taken;
      free(taken);
      ok = check(log, ZelEventLoop_hasStoppedForFault());
    }
  }
  fprintf(stderr, "%s\n%s\n", ok ? "as expected" : "not as expected", log.c_str());
  if (bus) {
    fprintf(stderr, "%s\n", bus->logs().c_str());
    bus->stop();
  }
  fflush(stderr);
  _exit(ok ? 0 : 1);
}

size_t count(const std::string &text, const std::string &part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

TEST(ZelKeySourcePortalAlone, NoGlobalShortcutsIsOneLineAndTheRunGoesOn) {
  ZEL_REQUIRE_PORTAL_BUS();
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto unavailableOnce = [](const std::string &log, bool fault) {
    // Settled: the line is there once, and nothing else came with it.
    return !fault && count(log, kUnavailable) == 1 && count(log, "Error:") == 0;
  };
  struct Case {
    const char *what;
    bool noBus;
  } cases[] = {{"a portal without global shortcuts", false}, {"no session bus at all", true}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EXIT(runAlone([](ZelPortalBus *) {}, ZelPortalBus::Options(), unavailableOnce, c.noBus),
                testing::ExitedWithCode(0), "as expected");
  }
}

TEST(ZelKeySourcePortalAlone, ADesktopThatRefusesOrEndsTheShortcutsIsOneLineAndTheRunGoesOn) {
  ZEL_REQUIRE_PORTAL_BUS();
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto faultWith = [](std::string line) {
    return [line](const std::string &log, bool fault) {
      return !fault && count(log, line) == 1 && count(log, "Warning:") == 1 && count(log, "Error:") == 0;
    };
  };
  struct Case {
    const char *what;
    const char *response;  // of the backend's binds; NULL: accepted
    bool closeAfterBind;
    std::string line;
  } cases[] = {
      {"the user declined", "1", false,
       "Warning: The desktop did not bind the hotkeys Shift+1, Shift+2, Shift+Space (the user declined); the "
       "control endpoint sets the preset and the screen."},
      {"the bind failed", "2", false,
       "Warning: The desktop did not bind the hotkeys Shift+1, Shift+2, Shift+Space (the request failed); the "
       "control endpoint sets the preset and the screen."},
      {"the desktop closed the session", nullptr, true,
       "Warning: Hotkeys are unavailable: the desktop ended the global shortcuts session; the control endpoint "
       "sets the preset and the screen."},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    ZelPortalBus::Options options;
    options.backends.push_back(c.response ? ZelPortalBus::shortcutsBackend({"--bind-response", c.response})
                                          : ZelPortalBus::shortcutsBackend());
    bool close = c.closeAfterBind;
    auto body = [close](ZelPortalBus *bus) {
      if (!close) return;
      ZelShortcutsPortal desktop(*bus);
      if (!desktop.waitForBound(3, 10s) || !desktop.closeSession()) {
        bus->stop();
        _exit(4);
      }
    };
    EXPECT_EXIT(runAlone(body, options, faultWith(c.line)), testing::ExitedWithCode(0), "as expected");
  }
}

// The desktop being asked, for the checks of the cases below (each in a process of its own).
ZelShortcutsPortal *askedDesktop = nullptr;

TEST(ZelKeySourcePortalAlone, WhatTheAnswerListsIsBoundWhateverItsCode) {
  ZEL_REQUIRE_PORTAL_BUS();
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::set<std::string> all = {"SHIFT+space", "SHIFT+1", "SHIFT+2"};
  struct Case {
    const char *what;
    std::vector<std::string> arguments;  // of the backend
    std::set<std::string> bound;
    std::string line;  // "" for none
  } cases[] = {
      {"answered 2 with the shortcuts, and kept (GNOME 48)", {"--bind-response", "2", "--bind-anyway"}, all, ""},
      {"read from CreateSession alone (KDE Plasma 5.27)", {"--create-session-only"}, all, ""},
      {"some of them granted", {"--refuse", "SHIFT+2"}, {"SHIFT+space", "SHIFT+1"},
       "Warning: The desktop did not bind the hotkey Shift+2; the control endpoint sets the preset and the screen."},
      {"some of them granted, answered 2", {"--bind-response", "2", "--bind-anyway", "--refuse", "SHIFT+space"},
       {"SHIFT+1", "SHIFT+2"},
       "Warning: The desktop did not bind the hotkey Shift+Space; the control endpoint sets the preset and the "
       "screen."},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    ZelPortalBus::Options options;
    options.backends.push_back(ZelPortalBus::shortcutsBackend(c.arguments));
    std::set<std::string> expected = c.bound;
    auto body = [expected](ZelPortalBus *bus) {
      askedDesktop = new ZelShortcutsPortal(*bus);
      if (!askedDesktop->waitForBound(expected.size(), 10s) || triggersOf(askedDesktop->bound()) != expected) {
        fprintf(stderr, "bound: %zu of %zu\n", askedDesktop->bound().size(), expected.size());
        bus->stop();
        _exit(4);
      }
      std::this_thread::sleep_for(300ms);  // past any line the answer gives
      std::string one = ZelShortcutsPortal::idOfTrigger(askedDesktop->bound(), "SHIFT+1");
      if (!askedDesktop->press(one) || !askedDesktop->release(one)) {
        bus->stop();
        _exit(5);
      }
    };
    std::string line = c.line;
    auto check = [line](const std::string &log, bool fault) {
      // The session stays open while it binds anything, and a press of a bound one fires its button.
      return !fault && pressedCount[1] == 1 && releasedCount[1] == 1 && askedDesktop->sessions() == 1 &&
             count(log, "Warning:") == (line.empty() ? 0u : 1u) && (line.empty() || count(log, line) == 1) &&
             count(log, "Error:") == 0;
    };
    EXPECT_EXIT(runAlone(body, options, check), testing::ExitedWithCode(0), "as expected");
  }
}

TEST(ZelKeySourcePortalAlone, AKeyWithoutAModifierIsNotBoundAndSaidOnce) {
  ZEL_REQUIRE_PORTAL_BUS();
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  ZelPortalBus::Options options;
  options.backends.push_back(ZelPortalBus::shortcutsBackend());
  auto body = [](ZelPortalBus *bus) {
    // Space with the modifier "any", then with "none", beside the three Shift keys.
    ZelKeyboard bare = ZelKeyboard_make();
    ZelRetain(bare);
    ZelKeyboard_startListeningForButtons(bare, onPressed<0>, onReleased<0>, nullptr, ZelKey_Space, ZelModifierKey_Any,
                                         false);
    askedDesktop = new ZelShortcutsPortal(*bus);
    bool ok = askedDesktop->waitForBound(3, 10s);
    std::this_thread::sleep_for(500ms);  // a bind of a fourth would be there by now
    ok = ok && triggersOf(askedDesktop->bound()) == std::set<std::string>{"SHIFT+space", "SHIFT+1", "SHIFT+2"};
    ZelKeyboard_startListeningForButtons(bare, onPressed<0>, onReleased<0>, nullptr, ZelKey_Space, ZelModifierKey_None,
                                         false);
    std::this_thread::sleep_for(500ms);
    ok = ok && triggersOf(askedDesktop->bound()) == std::set<std::string>{"SHIFT+space", "SHIFT+1", "SHIFT+2"};
    ZelKeyboard_stopListening(bare);
    ZelRelease(bare);
    if (!ok) {
      bus->stop();
      _exit(4);
    }
  };
  auto check = [](const std::string &log, bool fault) {
    return !fault &&
           count(log,
                 "Warning: The hotkey Space is not bound: on this desktop a hotkey without a modifier would take the "
                 "key from every application.") == 1 &&
           count(log, "Warning:") == 1 && count(log, "Error:") == 0;
  };
  EXPECT_EXIT(runAlone(body, options, check), testing::ExitedWithCode(0), "as expected");
}

}  // namespace
