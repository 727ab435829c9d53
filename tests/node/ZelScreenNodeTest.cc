#include <string>

#include <gtest/gtest.h>

#include "node/zel.screen/zel.screen.get.h"
#include "node/zel.screen/zel.screen.make.name.h"
#include "tests/support/ZelFakeDisplayProvider.h"
#include "tests/support/ZelHeapCheck.h"

namespace {

struct Outputs {
  ZelText name = nullptr;
  ZelPoint2d topLeft = {-1, -1};
  ZelInteger width = -1, height = -1, dpiH = -1, dpiV = -1;
  void get(ZelScreen s) { zel_screen_get__nodeEvent(s, &name, &topLeft, &width, &height, &dpiH, &dpiV); }
};

class ZelScreenNodes : public ZelHeapCheckedTest {
 protected:
  ZelScreenNodes() : scope_(fake_) {
    ZelDisplayInfo main = ZelFakeDisplayProvider::makeDisplay(4, 0, 0, 1440, 900, "Main Display", true);
    main.pixelWidth = 2880;
    fake_.displays = {main, ZelFakeDisplayProvider::makeDisplay(6, 1440, -200, 1920, 1080, "Side Display")};
  }
  ZelFakeDisplayProvider fake_;
  ZelFakeDisplayProviderScope scope_;
};

}  // namespace

TEST_F(ZelScreenNodes, GetGivesTheRealizedValues) {
  struct Case {
    const char *json, *name;
    float x, y;
    ZelInteger width, height, dpi;
  } cases[] = {
      {"{\"type\":\"primary\"}", "Main Display", 0, 0, 1440, 900, 144},
      {"{\"type\":\"secondary\"}", "Side Display", 1440, -200, 1920, 1080, 72},
      {"{\"type\":\"match-id\",\"id\":6}", "Side Display", 1440, -200, 1920, 1080, 72},
      {"{\"type\":\"match-name\",\"name\":\"Side\"}", "Side Display", 1440, -200, 1920, 1080, 72},
  };
  for (auto &c : cases) {
    ZelScreen in = ZelScreen_makeFromString(c.json);
    ZelScreen_retain(in);
    Outputs o;
    o.get(in);
    ZelText_retain(o.name);  // as the port would
    EXPECT_STREQ(o.name, c.name) << c.json;
    EXPECT_EQ(o.topLeft.x, c.x) << c.json;
    EXPECT_EQ(o.topLeft.y, c.y) << c.json;
    EXPECT_EQ(o.width, c.width) << c.json;
    EXPECT_EQ(o.height, c.height) << c.json;
    EXPECT_EQ(o.dpiH, c.dpi) << c.json;
    EXPECT_EQ(o.dpiV, c.dpi) << c.json;
    ZelText_release(o.name);
    ZelScreen_release(in);
  }
}

TEST_F(ZelScreenNodes, GetOfANameThatMatchesNothingGivesTheInput) {
  ZelText wanted = ZelText_make("Projector");
  ZelText_retain(wanted);
  Outputs o;
  o.get(ZelScreen_makeFromName(wanted));
  EXPECT_EQ(o.name, wanted);  // the input's own text, not a copy
  EXPECT_EQ(o.topLeft.x, 0);
  EXPECT_EQ(o.width, 0);
  EXPECT_EQ(o.dpiV, 0);

  fake_.displays.resize(1);
  ZelScreen secondary = ZelScreen_makeFromString("{\"type\":\"secondary\"}");
  ZelScreen_retain(secondary);
  o.get(secondary);  // one display: an empty description
  ZelScreen_release(secondary);
  EXPECT_EQ(o.name, nullptr);
  EXPECT_EQ(o.height, 0);
  ZelText_release(wanted);
}

TEST_F(ZelScreenNodes, MakeByNameRealizesToThatDisplay) {
  struct Case {
    const char *name;
    ZelInteger id;
  } cases[] = {{"Side Display", 6}, {"Main Display", 4}, {"", 4}};
  for (auto &c : cases) {
    ZelText name = ZelText_make(c.name);
    ZelText_retain(name);
    ZelScreen screen;
    zel_screen_make_name__nodeEvent(name, &screen);
    EXPECT_EQ(screen.type, ZelScreenType_MatchName);
    EXPECT_EQ(screen.name, name);
    EXPECT_EQ(screen.id, -1);
    EXPECT_EQ(screen.glDisplayMask, -1);
    EXPECT_FALSE(screen.isRealized);
    ZelScreen realized;
    ASSERT_TRUE(ZelScreen_realize(screen, &realized)) << c.name;
    ZelScreen_retain(realized);
    EXPECT_EQ(realized.id, c.id) << c.name;
    ZelScreen_release(realized);
    ZelText_release(name);
  }
}
