#pragma once
// The test's side of the shortcuts backend (tests/support/portal/zel-test-shortcuts-portal.cc): what the
// application bound, and a bound shortcut pressed and released as the desktop's user would.

#include <chrono>
#include <string>
#include <vector>

#include "tests/support/ZelPortalBus.h"

class ZelShortcutsPortal {
 public:
  struct Shortcut {
    std::string id, description, trigger;  // trigger: the preferred trigger the application gave
  };

  explicit ZelShortcutsPortal(const ZelPortalBus &bus,
                              const std::string &busName = "org.freedesktop.impl.portal.desktop.zeltest");
  ~ZelShortcutsPortal();
  ZelShortcutsPortal(const ZelShortcutsPortal &) = delete;
  ZelShortcutsPortal &operator=(const ZelShortcutsPortal &) = delete;

  // The newest open session's shortcuts (empty before a bind, or on a failed call: see error()).
  std::vector<Shortcut> bound() const;
  // Waits up to `limit` for a session with at least `count` shortcuts bound.
  bool waitForBound(size_t count, std::chrono::milliseconds limit) const;
  // The shortcut's Activated (press) or Deactivated (release) signal; false when nothing binds it.
  bool press(const std::string &id) const;
  bool release(const std::string &id) const;
  // `pairs` presses and releases of the shortcut, sent as fast as the bus takes them.
  bool flood(const std::string &id, unsigned pairs) const;
  // The desktop ends the newest session (its Closed signal).
  bool closeSession() const;
  unsigned sessions() const;
  std::string appId() const;
  const std::string &error() const { return error_; }

  // The shortcut of `bound` whose preferred trigger is `trigger`, or "" when none is.
  static std::string idOfTrigger(const std::vector<Shortcut> &bound, const std::string &trigger);

 private:
  bool call(const char *method, const std::string *argument, void **reply) const;
  bool callWith(const char *method, void *parameters, void **reply) const;  // parameters: a floating GVariant

  void *connection_ = nullptr;  // GDBusConnection
  std::string busName_;
  mutable std::string error_;
};
