// The entry points the runtime finds by name, each a thin shell around a top-level composition state.

#include <json-c/json.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "composition/ZelComposition.h"
#include "composition/ZelCompositionGraph.h"
#include "composition/ZelCompositionNodeClasses.h"
#include "composition/ZelCompositionTypes.h"
#include "platform/heap/ZelHeap.h"
#include "type/ZelImage.h"

using namespace zel::composition;

namespace {

// Frees the top-level state when the entry point returns.
class TopState {
 public:
  TopState() : state_(makeTopState()) {}
  ~TopState() { zelFreeCompositionState(state_); }
  TopState(const TopState &) = delete;
  TopState &operator=(const TopState &) = delete;
  operator ZelCompositionState *() const { return state_; }

 private:
  ZelCompositionState *state_;
};

// Install order of the trigger functions.
const int installOrder[] = {Shift1Pressed,     Shift1Released,     Shift2Pressed, Shift2Released, ShiftSpacePressed,
                            ShiftSpaceReleased, CapturedImage,     SpunOff,       Started,        RequestedFrame};


// Whether an image's JSON text is read from a shared surface (no "pointer" or "color" comes first).
bool namesSurface(const char *text) {
  json_object *js = json_tokener_parse(text ? text : "");
  bool surface = js && json_object_is_type(js, json_type_object) && json_object_object_get_ex(js, "ioSurface", nullptr) &&
                 !json_object_object_get_ex(js, "pointer", nullptr) && !json_object_object_get_ex(js, "color", nullptr);
  json_object_put(js);
  return surface;
}

}  // namespace

extern "C" {

const char *zelTopLevelCompositionIdentifier = "Top";

const char *ZelCompositionQorb57__moduleDetails =
    "{\"title\":\"Zel Composition- Qorb 57\",\"description\":\"\",\"keywords\":[],\"dependencies\":["
    "\"zel.data.share.ZelInteger\",\"zel.data.summarize.ZelInteger\",\"zel.event.fireOnDisplayRefresh\","
    "\"zel.event.fireOnStart\",\"zel.event.spinOffEvent2\",\"zel.image.blend\",\"zel.image.resize\","
    "\"zel.keyboard.button2\",\"zel.layer.make.text2\",\"zel.layer.render.image2\",\"zel.list.cycle2.ZelInteger\","
    "\"zel.list.cycle2.ZelText\",\"zel.list.make.2.ZelLayer\",\"zel.list.make.2.ZelText\","
    "\"zel.list.make.4.ZelInteger\",\"zel.list.make.4.ZelText\",\"zel.motion.smooth.duration.ZelReal\","
    "\"zel.screen.capture\",\"zel.screen.get\",\"zel.screen.make.name\",\"zel.select.latest.2.ZelInteger\","
    "\"zel.select.latest.2.ZelText\",\"zel.syphon.send\",\"zel.text.append\"],\"node\":{}}";

void zelSetup(void) {
  TopState state;
  ZelCompositionQorb57__compositionAddNodeMetadata(state);
  zelInitContextForTopLevelComposition(state, 1, 0);
  ZelCompositionQorb57__compositionPerformDataOnlyTransmissions(state);
  for (int trigger : installOrder) {
    const TriggerInfo &t = triggers()[trigger];
    zelSetPortContextTriggerFunction(portContext(state, t.node, t.port), triggerEntryFunction(trigger));
  }
}

void zelCleanup(void) {
  TopState state;
  zelFiniContextForTopLevelComposition(state);
}

void zelInstanceInit(void) {
  TopState state;
  ZelCompositionQorb57__nodeInstanceInit(state);
}

void zelInstanceFini(void) {
  TopState state;
  ZelCompositionQorb57__nodeInstanceFini(state, nullptr);
}

void zelInstanceTriggerStart(void) {
  TopState state;
  ZelCompositionQorb57__nodeInstanceTriggerStart(state, nullptr);
}

void zelInstanceTriggerStop(void) {
  TopState state;
  ZelCompositionQorb57__nodeInstanceTriggerStop(state, nullptr);
}

void zelSetInputPortValue(const char *portIdentifier, const char *valueAsString) {
  TopState state;
  ZelCompositionQorb57__compositionSetPortValue(state, portIdentifier, valueAsString, 1, 1, 1, 1, 1);
}

char *zelGetInputPortValueProblem(const char *portIdentifier, const char *valueAsString) {
  TopState state;
  if (char *problem = ZelCompositionQorb57__compositionGetPortValueProblem(state, portIdentifier, valueAsString))
    return problem;
  return ZelCompositionQorb57__compositionGetPortUseProblem(portIdentifier, valueAsString);
}

char *zelTakeInputPortValue(const char *portIdentifier, const char *valueAsString) {
  TopState state;
  if (zelGetTypeIndexForPort(state, portIdentifier) != porttype::ZelImage || !namesSurface(valueAsString)) {
    ZelCompositionQorb57__compositionSetPortValue(state, portIdentifier, valueAsString, 1, 1, 1, 1, 1);
    return nullptr;
  }
  // Another process's surface can be cut or gone by now, whatever the check found: the image is made
  // first, and the port takes that image, so a failure is the reply's rather than a port left without one.
  ZelImage image = ZelImage_makeFromString(valueAsString);
  if (!image) return strdup("The value could not be taken: no image could be made of its surface (gone, cut short "
                            "by another process, or of another size).");
  ZelImage_retain(image);
  char made[64];
  snprintf(made, sizeof made, "{\"pointer\":%lld}", static_cast<long long>(reinterpret_cast<intptr_t>(image)));
  ZelCompositionQorb57__compositionSetPortValue(state, portIdentifier, made, 1, 1, 1, 1, 1);
  ZelImage_release(image);
  return nullptr;
}

unsigned int getPublishedInputPortCount(void) { return 0; }
unsigned int getPublishedOutputPortCount(void) { return 0; }
char **getPublishedInputPortNames(void) {
  static char *none[] = {nullptr};
  return none;
}
char **getPublishedOutputPortNames(void) {
  static char *none[] = {nullptr};
  return none;
}
char **getPublishedInputPortTypes(void) {
  static char *none[] = {nullptr};
  return none;
}
char **getPublishedOutputPortTypes(void) {
  static char *none[] = {nullptr};
  return none;
}
char **getPublishedInputPortDetails(void) {
  static char *none[] = {nullptr};
  return none;
}
char **getPublishedOutputPortDetails(void) {
  static char *none[] = {nullptr};
  return none;
}

char *getPublishedInputPortValue(const char *portName, bool shouldUseInterprocessSerialization) {
  TopState state;
  return nullptr;
}

char *getPublishedOutputPortValue(const char *portName, bool shouldUseInterprocessSerialization) {
  TopState state;
  return nullptr;
}

void setPublishedInputPortValue(const char *portName, const char *valueAsString) {
  TopState state;
  ZelCompositionQorb57__compositionSetPublishedInputPortValue(state, portName, valueAsString, true);
}

void firePublishedInputPortEvent(const char *const *portNames, unsigned int portNameCount) {}

bool zelShouldShowSplashWindow(void) { return false; }

}
