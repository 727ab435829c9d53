#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstring>
#include <set>
#include <string>
#include <thread>

#include "composition/ZelCompositionTypes.h"
#include "platform/heap/ZelHeap.h"
#include "platform/heap/ZelHeapTesting.h"
#include "tests/composition/ZelCompositionTesting.h"
#include "type/ZelFont.h"
#include "type/list/ZelList_ZelInteger.h"
#include "type/list/ZelList_ZelText.h"

using namespace zel::composition;

namespace {

using Graph = ZelCompositionFixture;

const zel::runtime::CompositionContext &registered(ZelCompositionState *state) {
  return state->runtimeState->impl->composition;
}

}  // namespace

TEST_F(Graph, RegistersEveryNodeAndPortInTableOrder) {
  const auto &composition = registered(state);
  ASSERT_EQ(composition.nodes.size(), 33u);
  size_t ports = 0, triggerPorts = 0;
  std::set<std::string> identifiers;
  for (uint64_t n = 0; n < 33; ++n) {
    const auto &node = composition.nodes[n];
    EXPECT_EQ(node.identifier, nodes()[n].identifier);
    EXPECT_EQ(node.setPortValue, ZelCompositionQorb57__compositionSetPortValue);
    EXPECT_EQ(node.createContext, ZelCompositionQorb57__compositionCreateContextForNode);
    ZelNodeContext *context = zelGetNodeContext(state, n);
    ASSERT_NE(context, nullptr);
    EXPECT_EQ(context->hasInstanceData, nodes()[n].hasInstance) << node.identifier;
    for (uint64_t p = 0; p < node.ports.size(); ++p) {
      const auto &port = node.ports[p];
      ++ports;
      EXPECT_EQ(port.identifier, node.identifier + ":" + port.name);
      EXPECT_TRUE(identifiers.insert(port.identifier).second) << port.identifier;
      if (p == 0) {
        EXPECT_EQ(port.name, "refresh");
      }
      ZelPortContext *portContext = zelGetNodeContextPortContext(context, p);
      // A buffer exactly for the types with data; the trigger flag and queue exactly on the ten triggers.
      EXPECT_EQ(zelGetPortContextData(portContext) != nullptr, port.typeIndex < 23) << port.identifier;
      EXPECT_EQ(portContext->isTrigger, nodes()[n].ports[p].trigger) << port.identifier;
      if (portContext->isTrigger) {
        ++triggerPorts;
        EXPECT_EQ(std::string(ZelDispatch_getLabel(zelGetPortContextTriggerQueue(portContext))),
                  "org.drellmoorquint.composition." + port.identifier);
      }
    }
  }
  EXPECT_EQ(ports, 177u);
  EXPECT_EQ(triggerPorts, 10u);
  EXPECT_NE(zelGetDataForPort(state, "FireOnDisplayRefresh:requestedFrame"), nullptr);
  EXPECT_NE(zelGetDataForPort(state, "CaptureImageOfScreen:capturedImage"), nullptr);
  EXPECT_EQ(zelGetDataForPort(state, "SmoothWithDuration:reachedTarget"), nullptr);
  EXPECT_EQ(zelGetNodeIndexForPort(state, "ReceiveKeyboardButtons:pressed"), 3u);
  EXPECT_EQ(zelGetNodeIndexForPort(state, "ReceiveKeyboardButtons2:pressed"), 2u);
  EXPECT_EQ(zelGetNodeIndexForPort(state, "ReceiveKeyboardButtons4:pressed"), 1u);
  EXPECT_EQ(ZelCompositionQorb57__compositionCreateContextForNode(33), nullptr);
}

TEST_F(Graph, InitialValuesAfterSetUp) {
  EXPECT_TRUE(std::isinf(value<ZelReal>("MakeTextLayer:wrapWidth")) && value<ZelReal>("MakeTextLayer:wrapWidth") > 0);
  const ZelFont &font = value<ZelFont>("MakeTextLayer:font");
  EXPECT_STREQ(font.fontName, "Avenir-Medium");
  EXPECT_EQ(font.pointSize, 72);
  EXPECT_EQ(value<ZelMultisample>("RenderLayersToImage:multisampling"), ZelMultisample_4);
  EXPECT_EQ(value<ZelText>("SelectLatest4:option1"), nullptr);
  EXPECT_STREQ(value<ZelText>("MakeList5:1"), "Full HD");
  EXPECT_STREQ(value<ZelText>("AppendTexts2:separator"), "  ");
  EXPECT_STREQ(value<ZelText>("AppendTexts:separator"), "x");
  EXPECT_STREQ(value<ZelText>("SendSyphonVideo:serverName"), "Drellmoorquint");
  EXPECT_EQ(value<ZelInteger>("CaptureImageOfScreen:width"), 640);
  EXPECT_EQ(value<ZelScreen>("CaptureImageOfScreen:screen").type, ZelScreenType_Secondary);
  EXPECT_EQ(value<ZelScreen>("GetScreenValues2:screen").type, ZelScreenType_Primary);
  EXPECT_EQ(value<ZelReal>("BlendImages:foregroundOpacity"), 0.5);
  EXPECT_EQ(value<ZelBoolean>("BlendImages:replaceOpacity"), 1u);
  EXPECT_EQ(value<ZelReal>("SmoothWithDuration:duration"), 2);
}

TEST_F(Graph, SetUpFillsTheListInputsFromTheListMakers) {
  auto texts = [](ZelList_ZelText list) {
    std::vector<std::string> r;
    for (unsigned long i = 1; i <= ZelListGetCount_ZelText(list); ++i) {
      ZelText t = ZelListGetValue_ZelText(list, i);
      r.push_back(t ? t : "(null)");
    }
    return r;
  };
  auto integers = [](ZelList_ZelInteger list) {
    std::vector<ZelInteger> r;
    for (unsigned long i = 1; i <= ZelListGetCount_ZelInteger(list); ++i) r.push_back(ZelListGetValue_ZelInteger(list, i));
    return r;
  };
  EXPECT_EQ(texts(value<ZelList_ZelText>("CycleThroughList3:list")),
            (std::vector<std::string>{"Full HD", "UHD", "4K", "Standard HD"}));
  EXPECT_EQ(integers(value<ZelList_ZelInteger>("CycleThroughList:list")), (std::vector<ZelInteger>{1920, 3840, 4096, 1280}));
  EXPECT_EQ(integers(value<ZelList_ZelInteger>("CycleThroughList2:list")), (std::vector<ZelInteger>{1080, 2160, 2160, 720}));
  EXPECT_EQ(texts(value<ZelList_ZelText>("AppendTexts:texts")), (std::vector<std::string>{"(null)", "(null)"}));

  // Each list is held by its maker's output and by its destination.
  for (const ListMaker &maker : listMakers()) {
    const char *list = portIdentifier(maker.node, maker.itemCount + 1);
    const char *destination = portIdentifier(maker.toNode, maker.toPort);
    void *handle = *static_cast<void **>(zelGetDataForPort(state, list));
    EXPECT_EQ(handle, *static_cast<void **>(zelGetDataForPort(state, destination))) << list;
    EXPECT_EQ(ZelHeap_getReferenceCount(handle), 2) << list;
    for (uint64_t p = 0; p <= maker.itemCount + 1; ++p) EXPECT_FALSE(event(portIdentifier(maker.node, p))) << list;
    EXPECT_FALSE(event(destination));
  }
}

TEST_F(Graph, ModuleDetailsAndTypeTable) {
  json_object *details = json_tokener_parse(ZelCompositionQorb57__moduleDetails);
  ASSERT_NE(details, nullptr);
  json_object *title = nullptr, *dependencies = nullptr;
  ASSERT_TRUE(json_object_object_get_ex(details, "title", &title));
  EXPECT_STREQ(json_object_get_string(title), "Zel Composition- Qorb 57");
  ASSERT_TRUE(json_object_object_get_ex(details, "dependencies", &dependencies));
  ASSERT_EQ(json_object_array_length(dependencies), 24u);
  std::set<std::string> classes;
  for (const NodeInfo &node : nodes()) classes.insert(node.nodeClass);
  std::string previous;
  for (size_t i = 0; i < 24; ++i) {
    std::string d = json_object_get_string(json_object_array_get_idx(dependencies, i));
    EXPECT_LT(previous, d);
    EXPECT_EQ(classes.count(d), 1u) << d;
    previous = d;
  }
  EXPECT_EQ(classes.size(), 24u);
  json_object_put(details);

  // Retained and released: the handles and the two records with texts, nothing else.
  std::set<uint64_t> held;
  for (uint64_t t = 0; t < 23; ++t)
    if (typeOps(t)->held) held.insert(t);
  EXPECT_EQ(held, (std::set<uint64_t>{0, 1, 3, 6, 9, 11, 13, 14, 15}));
  EXPECT_EQ(typeOps(23), nullptr);
  EXPECT_EQ(typeOps(9)->size, sizeof(ZelScreen));
}

TEST_F(Graph, InstancesAreCountedOnceAndFiniDropsTheCompositionsReference) {
  makeInstances();
  for (uint64_t node : instanceOrder()) {
    void **slot = instanceSlot(state, node);
    ASSERT_NE(slot, nullptr) << node;
    if (node == 23)
      EXPECT_EQ(*slot, reinterpret_cast<void *>(7)) << "the text layer's id, not a heap block";
    else
      EXPECT_EQ(ZelHeap_getReferenceCount(*slot), 1) << nodes()[node].identifier;
  }
  // A fini that replaces its instance: the old one loses the composition's reference (and goes), the new
  // one keeps what its class gave it.
  void *replacement = calloc(1, 8);
  ZelRegisterF(replacement, free, __FILE__, __LINE__, __func__, "Replacement");
  ZelRetain(replacement);
  fakes->resizeFiniReplacement = replacement;
  size_t resizes = ZelHeap_getLiveCount("FakeResize");
  ZelCompositionQorb57__nodeInstanceFini(state, nullptr);
  instances = false;
  EXPECT_EQ(ZelHeap_getLiveCount("FakeResize"), resizes - 1);
  EXPECT_EQ(ZelHeap_getReferenceCount(replacement), 1);
  ZelRelease(replacement);
  EXPECT_EQ(fakes->count("zel_layer_make_text2__nodeInstanceInit"), 1u);
  EXPECT_EQ(fakes->count("zel_keyboard_button2__nodeInstanceFini"), 3u);
}

TEST_F(Graph, ExportedShells) {
  ZelCompositionState *top = state;
  zelFiniContextForTopLevelComposition(state);
  zelSetup();  // registers and sets up again, and installs the trigger entries
  for (int t = 0; t < kTriggerCount; ++t) {
    const TriggerInfo &info = triggers()[t];
    EXPECT_EQ(zelGetPortContextTriggerFunction(portContext(top, info.node, info.port)), triggerEntryFunction(t))
        << info.portIdentifier;
  }
  EXPECT_EQ(getPublishedInputPortCount(), 0u);
  EXPECT_EQ(getPublishedOutputPortCount(), 0u);
  for (char **names : {getPublishedInputPortNames(), getPublishedOutputPortNames(), getPublishedInputPortTypes(),
                       getPublishedOutputPortTypes(), getPublishedInputPortDetails(), getPublishedOutputPortDetails()}) {
    ASSERT_NE(names, nullptr);
    EXPECT_EQ(names[0], nullptr);
  }
  EXPECT_EQ(getPublishedInputPortValue("x", false), nullptr);
  EXPECT_EQ(getPublishedOutputPortValue("x", true), nullptr);
  setPublishedInputPortValue("x", "1");
  EXPECT_FALSE(zelShouldShowSplashWindow());
  EXPECT_STREQ(zelTopLevelCompositionIdentifier, "Top");
}

namespace {
// The forked child's exit checks what it reads, not what the parent's other tests hold: no leak check.
bool exitingChild = false;
}  // namespace

extern "C" int __lsan_is_turned_off() { return exitingChild; }

// A thread still firing events while the process exits (a display tick after a fault's stop) reads the
// graph's tables after main has returned: static destructors freed them under it, a use-after-free at
// every such exit the sanitizer caught. The tables outlive the exit.
TEST(GraphTables, OutliveTheExitForThreadsStillRunning) {
#ifdef __SANITIZE_THREAD__
  GTEST_SKIP() << "ThreadSanitizer starts no thread in a child forked from threads; the freed read is AddressSanitizer's";
#endif
  char path[] = "/tmp/zel-graph-exit-XXXXXX";
  int errors = mkstemp(path);
  ASSERT_GE(errors, 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    dup2(errors, 2);  // the report may be cut short by the exit, but its first line is there
    exitingChild = true;
    std::atomic<bool> reading{false};
    std::thread([&reading] {
      for (;;) {
        uint64_t sum = 0;
        for (int t = 0; t < kTriggerCount; ++t) sum += triggers()[t].node + triggers()[t].port;
        sum += cables().size() + nodes().size() + instanceOrder().size() + listMakers().size();
        sum += cablesFrom(0, 0).size() + waitList(0, 0).size();
        for (uint64_t n = 0; n < nodes().size(); ++n) sum += strlen(portIdentifier(n, 0));
        reading = sum != 0;
      }
    }).detach();
    while (!reading) std::this_thread::yield();  // the tables are made and read
    exit(0);
  }
  // The sanitizer's report of that read hung the exit, so a child still there after 30 s has failed too.
  int status = 0;
  bool ended = false;
  for (int i = 0; i < 600 && !ended; ++i) {
    ended = waitpid(child, &status, WNOHANG) == child;
    if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  if (!ended) {
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
  }
  std::string text(65536, '\0');
  ssize_t n = pread(errors, text.data(), text.size(), 0);
  text.resize(n > 0 ? size_t(n) : 0);
  close(errors);
  unlink(path);
  EXPECT_TRUE(ended) << "the exit hung";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(text.find("Sanitizer"), std::string::npos) << text;
}
