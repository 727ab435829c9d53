#include <atomic>
#include <cstdlib>
#include <thread>
#include <vector>

#include "platform/heap/ZelChecked.h"
#include "platform/heap/ZelHeap.h"
#include "tests/support/ZelHeapCheck.h"

namespace {
std::atomic<int> freed{0};
void countingFree(void *p) {
  ++freed;
  free(p);
}

struct Holder {
  void *held;
};
void freeHolder(void *p) {
  auto *h = static_cast<Holder *>(p);
  ZelRelease(h->held);  // runs after the registry lock is dropped, or this would deadlock
  free(h);
}
}  // namespace

class ZelHeap : public ZelHeapCheckedTest {
 protected:
  void SetUp() override {
    ZelHeapCheckedTest::SetUp();
    freed = 0;
  }
};

TEST_F(ZelHeap, CountsStartAtZeroAndFreeExactlyOnce) {
  void *p = malloc(8);
  ZelRegister(p, countingFree);
  EXPECT_EQ(ZelHeap_getReferenceCount(p), 0);
  ZelRetain(p);
  ZelRetain(p);
  ZelRelease(p);
  EXPECT_EQ(freed, 0);
  ZelRelease(p);
  EXPECT_EQ(freed, 1);

  void *q = malloc(8);  // released without ever being retained
  ZelRegister(q, countingFree);
  ZelRelease(q);
  EXPECT_EQ(freed, 2);

  ZelRetain(nullptr);
  ZelRelease(nullptr);
  int onStack = 0;
  ZelLogCapture log;
  ZelRetain(&onStack);  // never registered, like a window reference: ignored, and quietly
  ZelRelease(&onStack);
  EXPECT_EQ(onStack, 0);
  EXPECT_EQ(log.take(), "");
}

// A retain or release of a block already freed is a fault the address-sanitized builds end at, with the
// stacks; a release build cannot tell it from an address never registered and ignores it.
TEST_F(ZelHeap, ARetainOrReleaseOfAFreedBlockEndsAnAddressSanitizedBuild) {
  for (void (*call)(const void *) : {ZelRelease, ZelRetain}) {
#ifdef ZEL_ADDRESS_SANITIZED
    EXPECT_DEATH(
        {
          void *p = malloc(8);
          ZelRegister(p, countingFree);
          ZelRelease(p);
          call(p);
        },
        "is (released|retained) after it was freed");
#else
    void *p = malloc(8);
    ZelRegister(p, countingFree);
    ZelRelease(p);
    call(p);
    EXPECT_EQ(freed, 1);
    freed = 0;
#endif
  }
}

TEST_F(ZelHeap, DeallocatorMayReleaseWhatItHolds) {
  void *inner = malloc(8);
  ZelRegister(inner, countingFree);
  ZelRetain(inner);
  auto *outer = static_cast<Holder *>(malloc(sizeof(Holder)));
  outer->held = inner;
  ZelRegister(outer, freeHolder);
  ZelRetain(outer);
  ZelRelease(outer);
  EXPECT_EQ(freed, 1);
}

// A chain far deeper than any call stack (each block holds the next, as a list of lists does) is freed
// whole by the one release that drops it, and on every thread.
TEST_F(ZelHeap, DeepChainsFreeWithoutDeepStacks) {
  constexpr int kDepth = 200000;
  auto chain = [] {
    void *last = malloc(8);
    ZelRegister(last, countingFree);
    void *next = last;
    for (int i = 0; i < kDepth; ++i) {
      ZelRetain(next);
      auto *h = static_cast<Holder *>(malloc(sizeof(Holder)));
      h->held = next;
      ZelRegister(h, freeHolder);
      next = h;
    }
    ZelRetain(next);
    return next;
  };
  ZelRelease(chain());
  EXPECT_EQ(freed, 1);
  std::thread([&] { ZelRelease(chain()); }).join();
  EXPECT_EQ(freed, 2);
}

namespace {
// A block with an id that holds blocks of its own, releasing them in order; its deallocator notes its id.
struct Node {
  int id;
  std::vector<void *> children;
};
std::vector<int> freedIds;
void freeNode(void *p) {
  auto *n = static_cast<Node *>(p);
  freedIds.push_back(n->id);
  for (void *c : n->children) ZelRelease(c);
  delete n;
}
void *makeNode(int id, std::vector<void *> children = {}) {
  void *n = new Node{id, std::move(children)};
  ZelRegister(n, freeNode);
  ZelRetain(n);
  return n;
}
}  // namespace

// However deep a tree hangs, it is freed in the order nesting gives: each block before what it holds, and
// siblings in the order their holder releases them. A chain of `depth` blocks ends in a block holding
// children 100 and 101, each holding two more.
TEST_F(ZelHeap, DeepTreesFreeInTheOrderShallowOnesDo) {
  for (int depth : {1, 62, 63, 64, 65, 66, 200}) {
    SCOPED_TRACE(depth);
    freedIds.clear();
    void *held = makeNode(depth, {makeNode(100, {makeNode(200), makeNode(201)}),
                                  makeNode(101, {makeNode(300, {makeNode(400)}), makeNode(301)})});
    for (int id = depth - 1; id >= 1; --id) held = makeNode(id, {held});
    ZelRelease(held);
    std::vector<int> expected;
    for (int id = 1; id <= depth; ++id) expected.push_back(id);
    expected.insert(expected.end(), {100, 200, 201, 101, 300, 400, 301});
    EXPECT_EQ(freedIds, expected);
  }
}

TEST_F(ZelHeap, SingletonsAreNeverFreed) {
  void *p = malloc(8);
  ZelRegister(p, countingFree);
  ZelRegisterSingleton(p);
  ZelRetain(p);
  ZelRelease(p);
  ZelRelease(p);
  EXPECT_EQ(freed, 0);
  EXPECT_EQ(ZelHeap_getLiveCount("p"), 0u);  // singletons are not reported as live
}

TEST_F(ZelHeap, ManyThreadsStayBalanced) {
  void *p = malloc(8);
  ZelRegister(p, countingFree);
  ZelRetain(p);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([p] {
      for (int i = 0; i < 20000; ++i) {
        ZelRetain(p);
        ZelRelease(p);
      }
    });
  for (auto &t : threads) t.join();
  EXPECT_EQ(ZelHeap_getReferenceCount(p), 1);
  EXPECT_EQ(freed, 0);
  ZelRelease(p);
  EXPECT_EQ(freed, 1);
}

TEST(ZelLog, WritesOneLineWithItsOrigin) {
  ZelLogCapture capture;
  ZEL_LOG("value %d", 42);
  std::string line = capture.take();
  EXPECT_NE(line.find("ZelHeapTest.cc:"), std::string::npos) << line;
  EXPECT_NE(line.find("value 42"), std::string::npos) << line;
  std::string big(5000, 'x');
  ZEL_LOG("%s", big.c_str());
  EXPECT_NE(capture.take().find(big), std::string::npos);
}

TEST(ZelLog, ClocksAdvance) {
  double a = ZelLogGetTime(), e = ZelLogGetElapsedTime();
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_GT(ZelLogGetTime() - a, 0.004);
  EXPECT_GT(ZelLogGetElapsedTime() - e, 0.004);
}
