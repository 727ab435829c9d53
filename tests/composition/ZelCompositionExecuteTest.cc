#include "platform/heap/ZelHeapTesting.h"
#include "tests/composition/ZelCompositionTesting.h"

using namespace zel::composition;

namespace {

class Execute : public ZelCompositionFixture {
 protected:
  void SetUp() override {
    ZelCompositionFixture::SetUp();
    makeInstances();
  }
  void run(uint64_t node) { transmit(state, node, execute(state, node)); }
  ZelNoticeLog log;
};

using Strings = std::vector<std::string>;

}  // namespace

// Which summaries transmit makes, by what the runner asked for (subscriptions only grow, so one test each).
class ExecuteTelemetry : public Execute {
 protected:
  void check(const Strings &asked, const std::string &item, const std::string &toResize,
             const std::string &toSummarize) {
    subscribe(asked);
    setEvent("CycleThroughList:goForward");
    run(13);
    EXPECT_EQ(log.of("outputPortsUpdated"), (Strings{item, "CycleThroughList:position|true|false|null"}));
    EXPECT_EQ(log.of("inputPortsUpdated"), (Strings{toResize, toSummarize}));
    EXPECT_EQ(log.of("nodeExecutionStarted"), Strings{"CycleThroughList"});
    EXPECT_EQ(value<ZelInteger>("ResizeImage:width"), 1920);
    EXPECT_TRUE(event("ResizeImage:width"));
    EXPECT_FALSE(event("CycleThroughList:goForward"));
  }
};

TEST_F(ExecuteTelemetry, NothingAsked) {
  check({}, "CycleThroughList:item|true|false|null", "ResizeImage:width|true|false|null",
        "SummarizeValue5:value|true|false|null");
}

TEST_F(ExecuteTelemetry, DestinationAsked) {
  check({"SummarizeValue5:value"}, "CycleThroughList:item|true|true|1920", "ResizeImage:width|true|false|null",
        "SummarizeValue5:value|true|true|1920");
}

TEST_F(ExecuteTelemetry, OutputAsked) {
  check({"CycleThroughList:item"}, "CycleThroughList:item|true|true|1920", "ResizeImage:width|true|false|null",
        "SummarizeValue5:value|true|false|null");
}

TEST_F(Execute, EventOnlyCablesReportTheDestinationsOwnValue) {
  subscribe({"SmoothWithDuration:setPosition"});
  setEvent("ShareValue:value");
  run(12);
  Strings inputs = log.of("inputPortsUpdated");
  ASSERT_EQ(inputs.size(), 5u);
  EXPECT_EQ(inputs[0], "SmoothWithDuration:setPosition|true|false|0.5");
  EXPECT_EQ(inputs[1], "SmoothWithDuration:setTarget|true|false|null");
  EXPECT_EQ(inputs[2], "CycleThroughList:goForward|true|false|null");
  EXPECT_EQ(log.of("outputPortsUpdated"), Strings{"ShareValue:sameValue|true|false|null"});
  EXPECT_EQ(value<ZelReal>("SmoothWithDuration:setPosition"), 0.5);  // the destination keeps its value
  EXPECT_TRUE(event("CycleThroughList3:goForward"));
}

TEST_F(Execute, OutputEventRules) {
  // A cycle node reached only on its list runs but passes nothing on.
  setEvent("CycleThroughList:list");
  run(13);
  EXPECT_EQ(log.of("nodeExecutionFinished"), Strings{"CycleThroughList"});
  EXPECT_TRUE(log.of("outputPortsUpdated").empty());
  EXPECT_FALSE(event("CycleThroughList:list"));

  // The smoothing node reached by the start or a key press restarts the fade and passes nothing on.
  log.clear();
  setEvent("SmoothWithDuration:setPosition");
  setEvent("SmoothWithDuration:setTarget");
  run(32);
  EXPECT_TRUE(log.of("outputPortsUpdated").empty());
  EXPECT_FALSE(event("BlendImages:foregroundOpacity"));

  // Reached by a frame time alone it passes the class's own flags on.
  log.clear();
  value<ZelReal>("SmoothWithDuration:time") = 1;
  setEvent("SmoothWithDuration:time");
  run(32);
  EXPECT_EQ(log.of("outputPortsUpdated"), Strings{"SmoothWithDuration:position|true|false|null"});
  EXPECT_TRUE(event("BlendImages:foregroundOpacity"));
  EXPECT_DOUBLE_EQ(value<ZelReal>("BlendImages:foregroundOpacity"), 0.25);

  // A node without an input event does not run, and its transmit sends and clears nothing.
  log.clear();
  zelSetPortContextEvent(portContext(state, 10, 3), true);  // an output flag left by hand
  EXPECT_FALSE(execute(state, 10));
  transmit(state, 10, false);
  EXPECT_TRUE(zelGetPortContextEvent(portContext(state, 10, 3)));
  EXPECT_TRUE(log.all().empty());
  zelResetNodeContextEvents(zelGetNodeContext(state, 10));
}

TEST_F(Execute, HeapOutputsKeepTheirCountsWhenWrittenBackAndFreeWhatTheyReplace) {
  ZelCompositionQorb57__compositionSetPortValue(state, "SelectLatest4:option1", "\"abc\"", 0, 0, 0, 1, 1);
  ZelText abc = value<ZelText>("SelectLatest4:option1");
  EXPECT_EQ(ZelHeap_getReferenceCount(abc), 1);
  for (int i = 0; i < 2; ++i) {
    setEvent("SelectLatest4:option1");
    run(7);
    EXPECT_EQ(value<ZelText>("SpecifyScreenByName2:name"), abc);
    EXPECT_EQ(ZelHeap_getReferenceCount(abc), 3) << "option1, latest and the destination";
  }
  ZelCompositionQorb57__compositionSetPortValue(state, "SelectLatest4:option1", "\"def\"", 0, 0, 0, 1, 1);
  setEvent("SelectLatest4:option1");
  run(7);
  EXPECT_STREQ(value<ZelText>("SpecifyScreenByName2:name"), "def");
  EXPECT_EQ(ZelHeap_getReferenceCount(abc), -1) << "released by latest and the destination, so freed";

  // A screen record going along a cable retains its name.
  setEvent("SpecifyScreenByName2:name");
  run(8);
  const ZelScreen &screen = value<ZelScreen>("CaptureImageOfScreen:screen");
  EXPECT_STREQ(screen.name, "def");
  EXPECT_EQ(ZelHeap_getReferenceCount(screen.name), 5) << "option1, latest, name, screen and the capture's input";
}

TEST_F(Execute, InstancesAreHandedToTheClassesAndCounted) {
  void *instance = *instanceSlot(state, 29);
  EXPECT_EQ(ZelHeap_getReferenceCount(instance), 1);
  ZelImage frame = ZelFakeNodeClasses::makeImage(1280, 720);
  ZelImage_retain(frame);
  value<ZelImage>("ResizeImage:image") = frame;
  setEvent("ResizeImage:image");
  run(29);
  EXPECT_EQ(fakes->count("zel_image_resize__nodeInstanceEvent"), 1u);
  EXPECT_EQ(ZelHeap_getReferenceCount(instance), 1);
  ZelImage background = value<ZelImage>("BlendImages:background");
  ASSERT_NE(background, nullptr);
  EXPECT_EQ(ZelFakeNodeClasses::image(background)->width, 640);
  EXPECT_EQ(ZelHeap_getReferenceCount(background), 2) << "resizedImage and background";
}
