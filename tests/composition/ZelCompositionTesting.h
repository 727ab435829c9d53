#pragma once
// The composition registered with a runtime state that is not started: contexts, initial values, the
// set-up's lists and the node instances (through the fake node classes), for tests of single steps.

#include <json-c/json.h>

#include <mutex>
#include <string>
#include <vector>

#include "composition/ZelComposition.h"
#include "composition/ZelCompositionGraph.h"
#include "platform/runtime/ZelRuntimeInternal.h"
#include "platform/runtime/ZelRuntimeState.h"
#include "platform/runtime/ZelRuntimeTesting.h"
#include "runtime/ZelRuntime.h"
#include "tests/composition/ZelFakeNodeClasses.h"
#include "tests/support/ZelHeapCheck.h"

// Every telemetry notice while it lives, parsed.
class ZelNoticeLog {
 public:
  ZelNoticeLog() {
    ZelRuntime_setTelemetryObserver([this](const std::string &n) {
      std::lock_guard<std::mutex> lock(mutex_);
      notices_.push_back(n);
    });
  }
  ~ZelNoticeLog() { ZelRuntime_setTelemetryObserver(nullptr); }
  std::vector<std::string> all() {
    std::lock_guard<std::mutex> lock(mutex_);
    return notices_;
  }
  void clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    notices_.clear();
  }
  // Every notice as "type" or "type:node" or "type:port", in order.
  std::vector<std::string> sequence() {
    std::vector<std::string> r;
    for (const std::string &n : all()) {
      json_object *o = json_tokener_parse(n.c_str());
      json_object *v = nullptr;
      std::string item;
      if (o && json_object_object_get_ex(o, "type", &v)) item = json_object_get_string(v);
      if (o && (json_object_object_get_ex(o, "node", &v) || json_object_object_get_ex(o, "port", &v)))
        item += std::string(":") + json_object_get_string(v);
      r.push_back(item);
      json_object_put(o);
    }
    return r;
  }
  // Notices of one type, each as "port|event|data|summary" or "node" or the event id.
  std::vector<std::string> of(const std::string &type) {
    std::vector<std::string> r;
    for (const std::string &n : all()) {
      json_object *o = json_tokener_parse(n.c_str());
      json_object *v = nullptr;
      if (o && json_object_object_get_ex(o, "type", &v) && type == json_object_get_string(v)) {
        auto text = [&](const char *key) {
          json_object *x = nullptr;
          if (!json_object_object_get_ex(o, key, &x) || !x) return std::string("null");
          return std::string(json_object_get_string(x));
        };
        if (json_object_object_get_ex(o, "port", &v) && json_object_object_get_ex(o, "event", &v))
          r.push_back(text("port") + "|" + text("event") + "|" + text("data") + "|" + text("summary"));
        else if (json_object_object_get_ex(o, "port", &v))
          r.push_back(text("port"));
        else if (json_object_object_get_ex(o, "node", &v))
          r.push_back(text("node"));
        else
          r.push_back(text("eventId"));
      }
      json_object_put(o);
    }
    return r;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> notices_;
};

class ZelCompositionFixture : public ZelHeapCheckedTest {
 protected:
  void SetUp() override {
    ZelHeapCheckedTest::SetUp();
    fakes = new ZelFakeNodeClasses;
    runtime = new ZelRuntimeState;
    zelRuntimeState = runtime;
    state = zelCreateCompositionState(runtime, "Top");
    ZelCompositionQorb57__compositionAddNodeMetadata(state);
    zelInitContextForTopLevelComposition(state, 1, 0);
    ZelCompositionQorb57__compositionPerformDataOnlyTransmissions(state);
  }
  void TearDown() override {
    if (instances) ZelCompositionQorb57__nodeInstanceFini(state, nullptr);
    zelFiniContextForTopLevelComposition(state);
    zelFreeCompositionState(state);
    zelRuntimeState = nullptr;
    delete runtime;
    delete fakes;
    ZelHeapCheckedTest::TearDown();
  }
  void makeInstances() {
    ZelCompositionQorb57__nodeInstanceInit(state);
    instances = true;
  }
  void subscribe(const std::vector<std::string> &ports) { runtime->impl->telemetry.subscribe(ports); }
  template <class T>
  T &value(const char *port) {
    return *static_cast<T *>(zelGetDataForPort(state, port));
  }
  ZelPortContext *port(const char *identifier) {
    uint64_t n = 0, p = 0;
    zel::composition::findPort(identifier, n, p);
    return zel::composition::portContext(state, n, p);
  }
  void setEvent(const char *identifier) { zelSetPortContextEvent(port(identifier), true); }
  bool event(const char *identifier) { return zelGetPortContextEvent(port(identifier)); }

  ZelFakeNodeClasses *fakes = nullptr;
  ZelRuntimeState *runtime = nullptr;
  ZelCompositionState *state = nullptr;
  bool instances = false;
};
