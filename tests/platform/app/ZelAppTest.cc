#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "platform/app/ZelApp.h"
#include "platform/dispatch/ZelDispatch.h"
#include "tests/support/ZelHeapCheck.h"

TEST(ZelApp, ExecuteOnMainThreadRunsOnMainFromAWorkerAndInlineOnMain) {
  ASSERT_TRUE(ZelDispatch_isMainThread());
  const std::thread::id mainId = std::this_thread::get_id();

  std::thread::id ranOn;
  ZelApp_executeOnMainThread([&] { ranOn = std::this_thread::get_id(); });
  EXPECT_EQ(ranOn, mainId);

  int written = 0, readBack = 0;
  std::atomic<bool> done{false};
  ranOn = {};
  std::thread worker([&] {
    ZelApp_executeOnMainThread([&] {
      ranOn = std::this_thread::get_id();
      written = 42;
    });
    readBack = written;  // what the block wrote is visible once it returns
    done = true;
  });
  for (int i = 0; i < 3000 && !done; ++i) ZelDispatch_drainMainQueue(0.01);
  worker.join();
  EXPECT_EQ(ranOn, mainId);
  EXPECT_EQ(readBack, 42);
}

namespace {
std::vector<int> finiOrder;
void fini1() { finiOrder.push_back(1); }
void fini3() { finiOrder.push_back(3); }
void fini2() {
  finiOrder.push_back(2);
  ZelAddCompositionFiniCallback(fini3);  // added while running: runs after the others
}
}  // namespace

TEST(ZelApp, FiniCallbacksRunOnceInOrder) {
  finiOrder.clear();
  ZelAddCompositionFiniCallback(fini1);
  ZelAddCompositionFiniCallback(fini2);
  ZelAddCompositionFiniCallback(nullptr);  // ignored
  ZelAddCompositionFiniCallback(fini1);
  ZelApp_runCompositionFiniCallbacks();
  EXPECT_EQ(finiOrder, (std::vector<int>{1, 2, 1, 3}));
  ZelApp_runCompositionFiniCallbacks();
  EXPECT_EQ(finiOrder, (std::vector<int>{1, 2, 1, 3}));
}

TEST(ZelApp, WorkingDirectoryDefaultsToTheProcessDirectoryAndCanBeSet) {
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  const char *initial = ZelGetWorkingDirectory();
  EXPECT_STREQ(initial, cwd);

  ZelApp_setWorkingDirectory("/tmp/composition");
  EXPECT_STREQ(ZelGetWorkingDirectory(), "/tmp/composition");
  EXPECT_STREQ(initial, cwd);  // a borrowed text stays valid
  ZelApp_setWorkingDirectory(nullptr);
  EXPECT_STREQ(ZelGetWorkingDirectory(), cwd);
}

TEST(ZelApp, DefaultWindowWidth) { EXPECT_EQ(ZelGraphicsWindowDefaultWidth, 1024); }
