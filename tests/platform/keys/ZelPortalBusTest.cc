// The portal fixture itself: the real frontend offers global shortcuts exactly when a backend lists them.
// And the process's portal connection on such a bus: its set-up (the app id given to the frontend, no bus
// autolaunched), and a Response that an older frontend sends on a path of its own.

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/app/ZelAppId.h"
#include "platform/portal/ZelPortal.h"
#include "platform/runtime/ZelEventLoop.h"
#include "tests/support/ZelDaemonProcess.h"
#include "tests/support/ZelHeapCheck.h"
#include "tests/support/ZelPortalBus.h"
#include "tests/support/ZelShortcutsPortal.h"

namespace {

// The frontend's GlobalShortcuts version, or 0 when it offers none.
unsigned shortcutsVersion(const ZelPortalBus &bus) {
  GDBusConnection *c = g_dbus_connection_new_for_address_sync(
      bus.address().c_str(),
      GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                           G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
  if (!c) return 0;
  GVariant *reply = g_dbus_connection_call_sync(
      c, "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop", "org.freedesktop.DBus.Properties",
      "Get", g_variant_new("(ss)", "org.freedesktop.portal.GlobalShortcuts", "version"), G_VARIANT_TYPE("(v)"),
      G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  unsigned version = 0;
  if (reply) {
    GVariant *v;
    g_variant_get(reply, "(v)", &v);
    if (g_variant_is_of_type(v, G_VARIANT_TYPE_UINT32)) version = g_variant_get_uint32(v);
    g_variant_unref(v);
    g_variant_unref(reply);
  }
  g_dbus_connection_close_sync(c, nullptr, nullptr);
  g_object_unref(c);
  return version;
}

TEST(ZelPortalBus, FrontendOffersShortcutsOnlyWhereABackendListsThem) {
  ZEL_REQUIRE_PORTAL_BUS();
  for (bool listed : {true, false}) {
    SCOPED_TRACE(listed ? "listed" : "no backend");
    ZelPortalBus::Options options;
    if (listed) options.backends.push_back(ZelPortalBus::shortcutsBackend());
    ZelPortalBus bus(options);
    ASSERT_TRUE(bus.isRunning()) << bus.error() << bus.logs();
    EXPECT_EQ(shortcutsVersion(bus) > 0, listed) << bus.logs();
    bus.stop();
    EXPECT_LT(bus.busPid(), 0);
    EXPECT_LT(bus.frontendPid(), 0);
  }
}

// A temporary folder of the test's, removed at the end.
struct Folder {
  std::string path;
  Folder() {
    char pattern[] = "/tmp/zel-portal-test-XXXXXX";
    if (mkdtemp(pattern)) path = pattern;
  }
  ~Folder() {
    std::error_code ignored;
    if (!path.empty()) std::filesystem::remove_all(path, ignored);
  }
};

ZelPortalBus::Backend fakeFrontend(const std::string &log, std::vector<std::string> arguments) {
  ZelPortalBus::Backend b;
  b.program = ZelPortalBus::backendProgram("zel-test-fake-frontend");
  b.arguments = {"--log", log};
  b.arguments.insert(b.arguments.end(), arguments.begin(), arguments.end());
  b.busName = "org.freedesktop.portal.Desktop";
  return b;
}

// The body runs in a fresh process (the death test's, which runs it alone), since the portal connection is
// made once per process: it returns what went wrong, or "" (then the process exits 0 with "as expected").
void alone(const std::function<std::string()> &body) {
  ZelLogCapture log;
  std::string why = body();
  const std::string taken = log.take();
  if (why.empty() && !taken.empty()) why = "lines were logged: " + taken;
  fprintf(stderr, "%s\n", why.empty() ? "as expected" : ("not as expected: " + why).c_str());
  fflush(stderr);
  _exit(why.empty() ? 0 : 1);
}

// The process's portal connection, made on `bus` (*c): "", or what went wrong.
std::string connectOn(ZelPortalBus &bus, ZelPortalConnection **c) {
  if (!bus.isRunning()) return bus.error() + bus.logs();
  bus.exportEnvironment();
  std::string error;
  *c = ZelPortal_connect(&error);
  return *c ? "" : "no connection: " + error;
}

// Frontends from 1.19 offer org.freedesktop.host.portal.Registry: the app id goes there before any other
// call of the connection. Where none offers it (the fake without it; Debian 12's real frontend), nothing
// is said and the connection serves as before.
TEST(ZelPortalConnection, GivesTheAppIdFirstWhereTheFrontendOffersTheRegistry) {
  ZEL_REQUIRE_PORTAL_BUS();
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (const char *frontend : {"fake with the registry", "fake without it", "real"}) {
    SCOPED_TRACE(frontend);
    const bool real = std::string(frontend) == "real", offered = std::string(frontend) == "fake with the registry";
    EXPECT_EXIT(alone([&]() -> std::string {
                  Folder folder;
                  const std::string log = folder.path + "/frontend.log";
                  ZelPortalBus::Options options;
                  options.startFrontend = real;
                  if (real)
                    options.backends.push_back(ZelPortalBus::shortcutsBackend());
                  else
                    options.backends.push_back(fakeFrontend(log, offered ? std::vector<std::string>{"--registry"}
                                                                         : std::vector<std::string>{}));
                  ZelPortalBus bus(options);
                  ZelPortalConnection *c = nullptr;
                  if (std::string why = connectOn(bus, &c); !why.empty()) return why;
                  const char *interface =
                      real ? "org.freedesktop.portal.GlobalShortcuts" : "org.freedesktop.portal.ScreenCast";
                  uint32_t version = 0;
                  if (!ZelPortal_hasInterface(c, interface, &version) || version < 1)
                    return std::string("the connection does not serve: no ") + interface + bus.logs();
                  if (real) return "";
                  const std::string calls = zel::testing::readFile(log);
                  const std::string expected =
                      std::string(offered ? "Register " ZEL_APP_ID "\n" : "") + "Get ScreenCast.version\n";
                  return calls == expected ? "" : "the frontend saw:\n" + calls;
                }),
                testing::ExitedWithCode(0), "as expected");
  }
}

// An older frontend answers on a request path of its own, which only its reply names, and may send the
// Response before that reply: the answer is taken either way.
TEST(ZelPortalConnection, TakesTheAnswerOnTheRequestPathTheFrontendReturns) {
  ZEL_REQUIRE_PORTAL_BUS();
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (const char *when : {"early", "late"}) {
    SCOPED_TRACE(when);
    EXPECT_EXIT(alone([&]() -> std::string {
                  Folder folder;
                  ZelPortalBus::Options options;
                  options.startFrontend = false;
                  options.backends.push_back(fakeFrontend(folder.path + "/frontend.log", {"--answer", when}));
                  ZelPortalBus bus(options);
                  ZelPortalConnection *c = nullptr;
                  if (std::string why = connectOn(bus, &c); !why.empty()) return why;
                  // Kept past the body: the request's thread may outlive it when no answer comes.
                  struct Wait {
                    std::mutex m;
                    std::condition_variable cv;
                    bool done = false;
                    ZelPortalResponse r;
                  };
                  auto wait = std::make_shared<Wait>();
                  std::thread([c, wait] {
                    ZelPortalResponse answer =
                        ZelPortal_request(c, "org.freedesktop.portal.ScreenCast", "CreateSession", nullptr, nullptr);
                    std::lock_guard<std::mutex> lock(wait->m);
                    wait->r = std::move(answer);
                    wait->done = true;
                    wait->cv.notify_all();
                  }).detach();
                  std::unique_lock<std::mutex> lock(wait->m);
                  if (!wait->cv.wait_for(lock, std::chrono::seconds(10), [&] { return wait->done; })) {
                    lock.unlock();
                    bus.stop();  // ends the wait, and leaves nothing running
                    return "no answer within 10 s";
                  }
                  const ZelPortalResponse &r = wait->r;
                  const char *handle = nullptr;
                  if (r.status != ZelPortalStatus::Success || !r.results ||
                      !g_variant_lookup(r.results, "session_handle", "&s", &handle))
                    return std::string("the answer: ") + ZelPortalStatus_describe(r.status);
                  return std::string(handle) == "/org/freedesktop/portal/desktop/session/old/1" ? "" : handle;
                }),
                testing::ExitedWithCode(0), "as expected");
  }
}

// Another connection that takes the portal's name over (the real frontend allows it) is not the portal: the
// portal is lost for the process, and nothing that connection sends is taken, sent to all or to the
// process alone.
TEST(ZelPortalConnection, AnotherConnectionTakingThePortalsNameIsThePortalLost) {
  ZEL_REQUIRE_PORTAL_BUS();
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(alone([]() -> std::string {
                ZelPortalBus::Options options;
                options.backends.push_back(ZelPortalBus::shortcutsBackend());
                ZelPortalBus bus(options);
                ZelPortalConnection *c = nullptr;
                if (std::string why = connectOn(bus, &c); !why.empty()) return why;
                const char *interface = "org.freedesktop.portal.GlobalShortcuts";
                uint32_t version = 0;
                if (!ZelPortal_hasInterface(c, interface, &version)) return "no shortcuts portal" + bus.logs();
                auto taken = std::make_shared<std::atomic<int>>(0);  // the handler may outlive the body
                ZelPortal_subscribe(c, interface, "Activated", nullptr,
                                    [taken](const char *, GVariant *) { ++*taken; });
                GDBusConnection *other = g_dbus_connection_new_for_address_sync(
                    bus.address().c_str(),
                    GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                         G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                    nullptr, nullptr, nullptr);
                if (!other) return "no second connection";
                // DBUS_NAME_FLAG_REPLACE_EXISTING; 1 is DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER.
                GVariant *reply = g_dbus_connection_call_sync(
                    other, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
                    g_variant_new("(su)", "org.freedesktop.portal.Desktop", 2u), G_VARIANT_TYPE("(u)"),
                    G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
                guint32 result = 0;
                if (reply) {
                  g_variant_get(reply, "(u)", &result);
                  g_variant_unref(reply);
                }
                std::string why;
                if (result != 1) why = "the name was not taken over";
                for (const char *to : {g_dbus_connection_get_unique_name(ZelPortal_bus(c)), (const char *)nullptr})
                  g_dbus_connection_emit_signal(other, to, "/org/freedesktop/portal/desktop/session/x/y", interface,
                                                "Activated",
                                                g_variant_new("(ost@a{sv})", "/org/freedesktop/portal/desktop/session/x/y",
                                                              "zel-trigger", guint64(1),
                                                              g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0)),
                                                nullptr);
                g_dbus_connection_flush_sync(other, nullptr, nullptr);
                if (why.empty() && ZelPortal_pause(c, 10000)) why = "the portal was not lost within 10 s";
                std::this_thread::sleep_for(std::chrono::milliseconds(500));  // for the signals to arrive
                if (why.empty() && taken->load()) why = std::to_string(taken->load()) + " signals of the other taken";
                if (why.empty() && ZelPortal_hasPortal(c)) why = "the portal is there still";
                g_dbus_connection_close_sync(other, nullptr, nullptr);
                g_object_unref(other);
                return why;
              }),
              testing::ExitedWithCode(0), "as expected");
}

// Without DBUS_SESSION_BUS_ADDRESS no bus is autolaunched (the D-Bus libraries' autolaunch runs
// dbus-launch, which starts a bus and helpers that outlive the process): there is none, unless
// $XDG_RUNTIME_DIR/bus is the user's socket, as in a systemd user session.
TEST(ZelPortalConnection, WithoutTheBusVariableLaunchesNoBus) {
  ZEL_REQUIRE_PORTAL_BUS();
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (bool runtimeBus : {false, true}) {
    SCOPED_TRACE(runtimeBus ? "the runtime folder's bus" : "none");
    EXPECT_EXIT(alone([&]() -> std::string {
                  Folder folder;
                  // A dbus-launch that only says it was run.
                  const std::string bin = folder.path + "/bin", mark = folder.path + "/dbus-launch-ran";
                  mkdir(bin.c_str(), 0700);
                  std::ofstream(bin + "/dbus-launch") << "#!/bin/sh\ntouch '" << mark << "'\nexit 1\n";
                  chmod((bin + "/dbus-launch").c_str(), 0700);
                  setenv("PATH", (bin + ":" + getenv("PATH")).c_str(), 1);
                  std::unique_ptr<ZelPortalBus> bus;
                  if (runtimeBus) {
                    ZelPortalBus::Options options;
                    options.backends.push_back(ZelPortalBus::shortcutsBackend());
                    bus = std::make_unique<ZelPortalBus>(options);
                    if (!bus->isRunning()) return bus->error() + bus->logs();
                    setenv("XDG_RUNTIME_DIR", bus->folder().c_str(), 1);  // its socket is "bus" there
                  } else {
                    setenv("XDG_RUNTIME_DIR", folder.path.c_str(), 1);
                  }
                  unsetenv("DBUS_SESSION_BUS_ADDRESS");
                  std::string error;
                  ZelPortalConnection *c = ZelPortal_connect(&error);
                  if (access(mark.c_str(), F_OK) == 0) return "dbus-launch was run";
                  if (runtimeBus) return c && ZelPortal_hasPortal(c) ? "" : "no portal through the runtime folder's bus";
                  if (c) return "a connection without a bus";
                  return error == "DBUS_SESSION_BUS_ADDRESS is not set" ? "" : "the reason: " + error;
                }),
                testing::ExitedWithCode(0), "as expected");
  }
}

// A bus that takes the connection but never answers its set-up holds the connection's making until a stop
// that holds cancels it, as it cancels every other wait for the portal.
TEST(ZelPortalConnection, AStopEndsTheSetUpOfABusThatDoesNotAnswer) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(alone([]() -> std::string {
                Folder folder;
                const std::string path = folder.path + "/bus";
                sockaddr_un address{};
                address.sun_family = AF_UNIX;
                snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
                const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
                if (listener < 0 || bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
                    listen(listener, 4) != 0)
                  return "no socket at " + path;
                setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + path).c_str(), 1);
                // Kept past the body: the connecting thread outlives it when the set-up holds.
                struct Wait {
                  std::mutex m;
                  std::condition_variable cv;
                  bool done = false;
                  ZelPortalConnection *c = nullptr;
                };
                auto wait = std::make_shared<Wait>();
                std::thread([wait] {
                  std::string error;
                  ZelPortalConnection *c = ZelPortal_connect(&error);
                  std::lock_guard<std::mutex> lock(wait->m);
                  wait->c = c;
                  wait->done = true;
                  wait->cv.notify_all();
                }).detach();
                ZelEventLoop_stopForFault();
                std::unique_lock<std::mutex> lock(wait->m);
                if (!wait->cv.wait_for(lock, std::chrono::seconds(10), [&] { return wait->done; }))
                  return "the set-up still held 10 s after the stop";
                return wait->c ? "a connection to a bus that never answered" : "";
              }),
              testing::ExitedWithCode(0), "as expected");
}

}  // namespace
