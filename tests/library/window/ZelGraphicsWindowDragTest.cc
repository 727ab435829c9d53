// File drags onto a graphics window, driven by the test XDND source on the private Xvfb: what the
// triggers receive, what the source is told, and how foreign or malformed input is turned away.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>

#include "library/ZelGraphicsWindow.h"
#include "library/ZelGraphicsWindowDrag.h"
#include "platform/heap/ZelHeapTesting.h"
#include "tests/library/window/ZelWindowTesting.h"
#include "tests/support/ZelHeapCheck.h"
#include "tests/support/ZelXdndSource.h"
#include "tests/support/ZelXvfb.h"
#include "type/list/ZelList_ZelUrl.h"

namespace {

enum Kind { Entered, Moved, Completed, Exited };

struct Seen {
  Kind kind;
  ZelPoint2d position;
  std::vector<std::string> urls;
};

std::mutex seenMutex;
std::vector<Seen> seen;
std::vector<ZelDragEvent> kept;

void record(Kind kind, ZelDragEvent e) {
  Seen s{kind, e.position, {}};
  for (unsigned long i = 1; i <= ZelListGetCount_ZelUrl(e.urls); ++i) s.urls.push_back(ZelListGetValue_ZelUrl(e.urls, i));
  std::lock_guard<std::mutex> lock(seenMutex);
  seen.push_back(s);
}
void onEntered(ZelDragEvent e) { record(Entered, e); }
void onMoved(ZelDragEvent e) { record(Moved, e); }
void onCompleted(ZelDragEvent e) { record(Completed, e); }
void onExited(ZelDragEvent e) { record(Exited, e); }
// A second listener that keeps the event beyond its call, as a node holding its last value would.
void keepEntered(ZelDragEvent e) {
  ZelDragEvent_retain(e);
  std::lock_guard<std::mutex> lock(seenMutex);
  kept.push_back(e);
}

std::vector<Seen> seenNow() {
  std::lock_guard<std::mutex> lock(seenMutex);
  return seen;
}

class ZelGraphicsWindowDragTest : public testing::Test {
 protected:
  void SetUp() override {
    ZEL_REQUIRE_XVFB();
    ZelXvfbEnvironment::server()->exportDisplay();
    ZelApp_init(true);
    seen.clear();
    view_ = std::make_unique<ZelTestServerView>();
    window_ = ZelGraphicsWindow::make(nullptr, nullptr, nullptr, nullptr, nullptr);
    ASSERT_TRUE(window_);
    window_->makeKeyAndOrderFront();
    xid_ = window_->platformWindow()->xid();
    ASSERT_TRUE(pumpUntil([&] { return view_->isMapped(xid_); }));
    geometry_ = view_->geometry(xid_);
    source_ = std::make_unique<ZelXdndSource>();
    ASSERT_TRUE(source_->isOpen());
  }
  void TearDown() override {
    source_.reset();
    if (window_) {
      window_->close();
      delete window_;
    }
    pumpFor(0.05);
    ZelXdndTarget_selectionTimeout = 2;
  }
  void listen() { window_->addDragCallbacks(onEntered, onMoved, onCompleted, onExited); }
  void stopListening() { window_->removeDragCallbacks(onEntered, onMoved, onCompleted, onExited); }
  // Moves the drag to a pixel of the window (from its top-left) and waits for the answer.
  ZelXdndSource::Reply moveTo(int x, int y) {
    size_t before = source_->statuses().size();
    source_->position(xid_, geometry_.x + x, geometry_.y + y);
    EXPECT_TRUE(pumpUntil([&] { return source_->statuses().size() > before; }, 10));
    auto statuses = source_->statuses();
    return statuses.size() > before ? statuses.back() : ZelXdndSource::Reply{};
  }
  ZelXdndSource::Reply dropAndWait() {
    source_->drop(xid_);
    EXPECT_TRUE(pumpUntil([&] { return source_->hasFinished(); }, 10));
    return source_->finished();
  }
  std::string makeFolder() {
    char folder[] = "/tmp/zel-drag-XXXXXX";
    EXPECT_TRUE(mkdtemp(folder));
    folders_.push_back(folder);
    return folder;
  }
  ~ZelGraphicsWindowDragTest() override {
    for (const std::string &f : folders_) std::system(("rm -rf '" + f + "'").c_str());
  }

  std::unique_ptr<ZelTestServerView> view_;
  ZelGraphicsWindow *window_ = nullptr;
  unsigned long xid_ = 0;
  ZelTestGeometry geometry_;
  std::unique_ptr<ZelXdndSource> source_;
  std::vector<std::string> folders_;
};

void expectAt(const Seen &s, float x, float y) {
  EXPECT_NEAR(s.position.x, x, 1e-5);
  EXPECT_NEAR(s.position.y, y, 1e-5);
}

TEST_F(ZelGraphicsWindowDragTest, DropDeliversTheFileUrlsAndPositions) {
  std::string folder = makeFolder();
  std::ofstream(folder + "/a file.txt") << "a";
  std::ofstream(folder + "/b.txt") << "b";
  // Four types: the source lists them in XdndTypeList.
  source_->offer({"text/x-moz-url", "UTF8_STRING", "text/plain", "text/uri-list"},
                 "file://" + folder + "/a%20file.txt\r\n# a comment\r\nfile://localhost" + folder + "/b.txt\r\n");
  listen();
  window_->addDragCallbacks(keepEntered, nullptr, nullptr, nullptr);
  size_t live = ZelHeap_getLiveCount(nullptr);

  source_->enter(xid_);
  ZelXdndSource::Reply first = moveTo(0, 0);
  EXPECT_TRUE(first.accepted);
  EXPECT_EQ(first.action, "XdndActionCopy");
  EXPECT_TRUE(moveTo(geometry_.width - 1, geometry_.height - 1).accepted);
  ZelXdndSource::Reply done = dropAndWait();
  EXPECT_TRUE(done.accepted);
  EXPECT_EQ(done.action, "XdndActionCopy");

  std::vector<Seen> s = seenNow();
  ASSERT_EQ(s.size(), 3u);
  EXPECT_EQ(s[0].kind, Entered);
  expectAt(s[0], -1, 0.75);  // the top-left pixel of a 1024 × 768 view
  EXPECT_EQ(s[1].kind, Moved);
  expectAt(s[1], 1, -0.75);
  EXPECT_EQ(s[2].kind, Completed);
  expectAt(s[2], 1, -0.75);
  std::vector<std::string> urls{"file:" + folder + "/a%20file.txt", "file:" + folder + "/b.txt"};
  for (const Seen &e : s) EXPECT_EQ(e.urls, urls);
  EXPECT_EQ(source_->selectionRequests(), 1);  // fetched once for the whole drag

  // The lists went to the triggers; only the one a listener kept is still alive.
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(ZelHeap_getLiveCount(nullptr), live + 1 + urls.size());
  for (ZelDragEvent e : kept) ZelDragEvent_release(e);
  kept.clear();
  EXPECT_EQ(ZelHeap_getLiveCount(nullptr), live);
  window_->removeDragCallbacks(keepEntered, nullptr, nullptr, nullptr);
}

TEST_F(ZelGraphicsWindowDragTest, LeavingFiresExitedWithTheLastPosition) {
  std::string folder = makeFolder();
  std::ofstream(folder + "/x") << "x";
  source_->offer({"text/uri-list"}, "file://" + folder + "/x\r\n");
  listen();
  source_->enter(xid_);
  EXPECT_TRUE(moveTo(geometry_.width - 1, 0).accepted);
  source_->leave(xid_);
  ASSERT_TRUE(pumpUntil([] { return seenNow().size() == 2; }));
  std::vector<Seen> s = seenNow();
  EXPECT_EQ(s[1].kind, Exited);
  expectAt(s[1], 1, 0.75);
  EXPECT_EQ(s[1].urls, std::vector<std::string>{"file:" + folder + "/x"});
  pumpFor(0.1);
  EXPECT_EQ(seenNow().size(), 2u);
  EXPECT_FALSE(source_->hasFinished());
}

TEST_F(ZelGraphicsWindowDragTest, RefusalsAreSeenByTheSourceAndFireNothing) {
  std::string folder = makeFolder();
  std::ofstream(folder + "/f") << "f";
  std::string file = "file://" + folder + "/f\r\n";
  struct Case {
    const char *name;
    bool listening;
    std::vector<std::string> types;
    std::string data, dataType;
    const char *log;  // a part of the expected log line, or NULL
    int requests;
  } cases[] = {
      {"no listener", false, {"text/uri-list"}, file, "text/uri-list", nullptr, 1},
      {"text only", true, {"text/plain", "UTF8_STRING"}, "hello", "text/plain", nullptr, 0},
      {"web addresses only", true, {"text/uri-list"}, "http://example.com/f\r\n", "text/uri-list", "no local files", 1},
      {"another host's file", true, {"text/uri-list"}, "file://elsewhere.example/etc/passwd\r\n", "text/uri-list",
       "names the host \"elsewhere.example\"", 1},
      {"wrong data type", true, {"text/uri-list"}, file, "STRING", "of type \"STRING\"", 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    if (c.listening) listen();
    source_->offer(c.types, c.data, c.dataType);
    ZelLogCapture log;
    source_->enter(xid_);
    ZelXdndSource::Reply status = moveTo(10, 10);
    EXPECT_FALSE(status.accepted);
    EXPECT_EQ(status.action, "");
    EXPECT_FALSE(dropAndWait().accepted);
    EXPECT_EQ(source_->selectionRequests(), c.requests);
    if (c.log) {
      EXPECT_NE(log.take().find(c.log), std::string::npos);
    }
    EXPECT_TRUE(seenNow().empty());
    stopListening();
  }
}

TEST_F(ZelGraphicsWindowDragTest, ASourceThatNeverDeliversIsRefusedInTime) {
  ZelXdndTarget_selectionTimeout = 0.2;
  listen();
  source_->offer({"text/uri-list"}, "file:///etc/hostname\r\n");
  source_->setSilent(true);
  ZelLogCapture log;
  source_->enter(xid_);
  EXPECT_FALSE(moveTo(1, 1).accepted);
  EXPECT_NE(log.take().find("did not deliver its file list in time"), std::string::npos);
  EXPECT_FALSE(dropAndWait().accepted);
  EXPECT_TRUE(seenNow().empty());
}

TEST_F(ZelGraphicsWindowDragTest, ForeignAndMalformedMessagesAreIgnored) {
  std::string folder = makeFolder();
  std::ofstream(folder + "/f") << "f";
  source_->offer({"text/uri-list"}, "file://" + folder + "/f\r\n");
  listen();
  ZelXdndSource other;
  ASSERT_TRUE(other.isOpen());
  ZelLogCapture log;

  // No drag in progress, and a protocol version the window does not speak.
  other.position(xid_, geometry_.x, geometry_.y);
  other.enter(xid_, 6);
  other.position(xid_, geometry_.x, geometry_.y);
  pumpFor(0.2);
  EXPECT_TRUE(other.statuses().empty());
  std::string lines = log.take();
  EXPECT_NE(lines.find("without a drag in progress is ignored"), std::string::npos) << lines;
  EXPECT_NE(lines.find("version 6"), std::string::npos) << lines;

  // During a drag, another window's messages change nothing.
  source_->enter(xid_);
  EXPECT_TRUE(moveTo(0, 0).accepted);
  other.position(xid_, geometry_.x + 5, geometry_.y + 5);
  other.drop(xid_);
  pumpFor(0.2);
  EXPECT_TRUE(other.statuses().empty());
  EXPECT_FALSE(other.hasFinished());
  EXPECT_NE(log.take().find("not the source of the drag in progress"), std::string::npos);
  EXPECT_TRUE(dropAndWait().accepted);
  std::vector<Seen> s = seenNow();
  ASSERT_EQ(s.size(), 2u);
  EXPECT_EQ(s[1].kind, Completed);
  expectAt(s[1], -1, 0.75);
}

TEST(XdndUriList, LocalFilePathsAreDecodedInOrder) {
  struct Case {
    const char *list;
    std::vector<std::string> paths;
  } cases[] = {
      {"file:///tmp/a%20b\r\nfile:/c\r\n", {"/tmp/a b", "/c"}},
      {"# comment\r\n\r\n  file://localhost/x  \n", {"/x"}},
      {"FILE:///Up?query#fragment", {"/Up"}},
      {"http://host/a\r\nfile://other.example/y\r\nfile:relative\r\nfile://\r\n", {}},
      {"file:///bad%2\r\nfile:///nul%00x\r\nfile:///ok%2fslash\r\n", {"/ok/slash"}},
  };
  for (const Case &c : cases) EXPECT_EQ(ZelXdnd_parseUriList(c.list), c.paths) << c.list;
}

}  // namespace
