#include "tests/composition/ZelFakeNodeClasses.h"

#include <cstdlib>
#include <cstring>

#include "platform/heap/ZelHeap.h"

namespace {

std::atomic<ZelFakeNodeClasses *> installedFakes{nullptr};
std::atomic<int> imageSerial{0};

void record(const char *entry) {
  if (ZelFakeNodeClasses *f = ZelFakeNodeClasses::current()) f->record(entry);
}

// Forwards to the real class after recording the call.
template <class F>
struct Forward;
template <class R, class... A>
struct Forward<R (*)(A...)> {
  template <R (*ZelCompositionNodeClasses::*Member)(A...), const char *Name>
  static R call(A... a) {
    record(Name);
    return (ZelComposition_getRealNodeClasses().*Member)(a...);
  }
};

void *makeInstance(const char *name) {
  void *instance = calloc(1, 16);
  ZelRegisterF(instance, free, __FILE__, __LINE__, __func__, name);
  return instance;
}

struct FakeLayer {
  int serial;
  std::string *text;
};
void freeLayer(void *p) {
  delete static_cast<FakeLayer *>(p)->text;
  free(p);
}
struct FakeLayerList {
  void *items[2];
};
void freeLayerList(void *p) {
  auto *list = static_cast<FakeLayerList *>(p);
  ZelRelease(list->items[0]);
  ZelRelease(list->items[1]);
  free(p);
}

// ---- Fakes ----

void screenGet(ZelScreen screen, ZelText *name, ZelPoint2d *topLeft, ZelInteger *width, ZelInteger *height,
               ZelInteger *dpiHorizontal, ZelInteger *dpiVertical) {
  record("zel_screen_get__nodeEvent");
  bool secondary = screen.type == ZelScreenType_Secondary;
  *name = ZelText_make(secondary ? "Secondary" : "Primary");
  topLeft->x = secondary ? 1920 : 0;
  topLeft->y = 0;
  *width = secondary ? 1280 : 1920;
  *height = secondary ? 720 : 1080;
  *dpiHorizontal = *dpiVertical = 96;
}

void noteCapture(ZelScreen screen, ZelInteger width, ZelInteger height) {
  ZelFakeNodeClasses *f = ZelFakeNodeClasses::current();
  if (!f) return;
  std::lock_guard<std::mutex> lock(f->mutex);
  f->capture_ = {screen.name ? screen.name : "", width, height};
}

void *captureInit() {
  record("zel_screen_capture__nodeInstanceInit");
  return makeInstance("FakeCapture");
}
void captureEvent(void **, ZelScreen screen, ZelPoint2d, ZelInteger width, ZelInteger height, ZelCompositionTriggerImage) {
  record("zel_screen_capture__nodeInstanceEvent");
  noteCapture(screen, width, height);
}
void captureStart(void **, ZelScreen screen, ZelPoint2d, ZelInteger width, ZelInteger height,
                  ZelCompositionTriggerImage captured) {
  record("zel_screen_capture__nodeInstanceTriggerStart");
  noteCapture(screen, width, height);
  if (ZelFakeNodeClasses *f = ZelFakeNodeClasses::current()) f->capturedImage = captured;
}
void captureUpdate(void **, ZelScreen screen, ZelPoint2d, ZelInteger width, ZelInteger height, ZelCompositionTriggerImage) {
  record("zel_screen_capture__nodeInstanceTriggerUpdate");
  noteCapture(screen, width, height);
}
void captureStop(void **) { record("zel_screen_capture__nodeInstanceTriggerStop"); }
void captureFini(void **) { record("zel_screen_capture__nodeInstanceFini"); }

void *refreshInit() {
  record("zel_event_fireOnDisplayRefresh__nodeInstanceInit");
  return makeInstance("FakeDisplayRefresh");
}
void refreshStart(void **, ZelCompositionTriggerReal requested) {
  record("zel_event_fireOnDisplayRefresh__nodeInstanceTriggerStart");
  if (ZelFakeNodeClasses *f = ZelFakeNodeClasses::current()) f->requestedFrame = requested;
}
void refreshStop(void **) { record("zel_event_fireOnDisplayRefresh__nodeInstanceTriggerStop"); }
void refreshFini(void **) { record("zel_event_fireOnDisplayRefresh__nodeInstanceFini"); }

void *keyboardInit() {
  record("zel_keyboard_button2__nodeInstanceInit");
  return makeInstance("FakeKeyboard");
}
void keyboardStart(void **, ZelCompositionRenderedLayers, ZelKey key, ZelModifierKey, ZelBoolean,
                   ZelCompositionTriggerVoid pressed, ZelCompositionTriggerVoid released) {
  record("zel_keyboard_button2__nodeInstanceTriggerStart");
  if (ZelFakeNodeClasses *f = ZelFakeNodeClasses::current()) {
    std::lock_guard<std::mutex> lock(f->mutex);
    f->keys_.push_back({key, pressed, released});
  }
}
void keyboardUpdate(void **, ZelCompositionRenderedLayers, ZelKey key, ZelModifierKey, ZelBoolean,
                    ZelCompositionTriggerVoid, ZelCompositionTriggerVoid) {
  record("zel_keyboard_button2__nodeInstanceTriggerUpdate");
}
void keyboardStop(void **) { record("zel_keyboard_button2__nodeInstanceTriggerStop"); }
void keyboardFini(void **) { record("zel_keyboard_button2__nodeInstanceFini"); }

void *blendInit() {
  record("zel_image_blend__nodeInstanceInit");
  return makeInstance("FakeBlend");
}
void blendEvent(void **, ZelImage background, ZelImage, ZelBlendMode, ZelReal, ZelBoolean, ZelImage *blended) {
  record("zel_image_blend__nodeInstanceEvent");
  const ZelFakeImage *b = ZelFakeNodeClasses::image(background);
  *blended = ZelFakeNodeClasses::makeImage(b ? b->width : 0, b ? b->height : 0);
}
void blendFini(void **) { record("zel_image_blend__nodeInstanceFini"); }

void *resizeInit() {
  record("zel_image_resize__nodeInstanceInit");
  return makeInstance("FakeResize");
}
void resizeEvent(void **, ZelImage image, ZelSizingMode, ZelInteger width, ZelInteger height, ZelImage *resized) {
  record("zel_image_resize__nodeInstanceEvent");
  *resized = image ? ZelFakeNodeClasses::makeImage(width, height) : nullptr;
}
void resizeFini(void **instance) {
  record("zel_image_resize__nodeInstanceFini");
  ZelFakeNodeClasses *f = ZelFakeNodeClasses::current();
  if (f && f->resizeFiniReplacement) *instance = f->resizeFiniReplacement;
}

uint64_t textLayerInit() {
  record("zel_layer_make_text2__nodeInstanceInit");
  return 7;
}
void textLayerEvent(void **, ZelText text, ZelFont, ZelAnchor, ZelPoint2d, ZelReal, ZelReal, ZelReal,
                    ZelCompositionLayer *layer) {
  record("zel_layer_make_text2__nodeInstanceEvent");
  auto *l = static_cast<FakeLayer *>(malloc(sizeof(FakeLayer)));
  l->serial = ++imageSerial;
  l->text = new std::string(text ? text : "");
  ZelRegisterF(l, freeLayer, __FILE__, __LINE__, __func__, "FakeLayer");
  *layer = reinterpret_cast<ZelLayer>(l);
  if (ZelFakeNodeClasses *f = ZelFakeNodeClasses::current()) {
    std::lock_guard<std::mutex> lock(f->mutex);
    f->captions_.push_back(*l->text);
  }
}

void layerList(ZelCompositionLayer a, bool, ZelCompositionLayer b, bool, ZelCompositionLayerList *list, bool *) {
  record("zel_list_make_2_ZelLayer__nodeEvent");
  auto *l = static_cast<FakeLayerList *>(malloc(sizeof(FakeLayerList)));
  l->items[0] = reinterpret_cast<void *>(a);
  l->items[1] = reinterpret_cast<void *>(b);
  ZelRetain(a);
  ZelRetain(b);
  ZelRegisterF(l, freeLayerList, __FILE__, __LINE__, __func__, "FakeLayerList");
  *list = reinterpret_cast<ZelList_ZelLayer>(l);
}

void *renderInit() {
  record("zel_layer_render_image2__nodeInstanceInit");
  return makeInstance("FakeRender");
}
void renderEvent(void **, ZelCompositionLayerList, ZelInteger width, ZelInteger height, ZelImageColorDepth,
                 ZelMultisample, ZelImage *image) {
  record("zel_layer_render_image2__nodeInstanceEvent");
  *image = ZelFakeNodeClasses::makeImage(width, height);
}
void renderFini(void **) { record("zel_layer_render_image2__nodeInstanceFini"); }

void *syphonInit(ZelText) {
  record("zel_syphon_send__nodeInstanceInit");
  return makeInstance("FakeSyphon");
}
void syphonEvent(ZelText, ZelImage image, bool imageEvent, void **) {
  record("zel_syphon_send__nodeInstanceEvent");
  ZelFakeNodeClasses *f = ZelFakeNodeClasses::current();
  if (f && imageEvent && image) {
    std::lock_guard<std::mutex> lock(f->mutex);
    f->sent_.push_back(*ZelFakeNodeClasses::image(image));
  }
}
void syphonFini(void **) { record("zel_syphon_send__nodeInstanceFini"); }

#define ZEL_FAKE_NAME(name, result, parameters) constexpr char name##_name[] = #name;
ZEL_COMPOSITION_NODE_CLASS_ENTRIES(ZEL_FAKE_NAME)
#undef ZEL_FAKE_NAME

}  // namespace

ZelFakeNodeClasses::ZelFakeNodeClasses() {
#define ZEL_FAKE_FORWARD(name, result, parameters) \
  table_.name = Forward<decltype(table_.name)>::call<&ZelCompositionNodeClasses::name, name##_name>;
  ZEL_COMPOSITION_NODE_CLASS_ENTRIES(ZEL_FAKE_FORWARD)
#undef ZEL_FAKE_FORWARD
  table_.zel_screen_get__nodeEvent = screenGet;
  table_.zel_screen_capture__nodeInstanceInit = captureInit;
  table_.zel_screen_capture__nodeInstanceEvent = captureEvent;
  table_.zel_screen_capture__nodeInstanceTriggerStart = captureStart;
  table_.zel_screen_capture__nodeInstanceTriggerUpdate = captureUpdate;
  table_.zel_screen_capture__nodeInstanceTriggerStop = captureStop;
  table_.zel_screen_capture__nodeInstanceFini = captureFini;
  table_.zel_event_fireOnDisplayRefresh__nodeInstanceInit = refreshInit;
  table_.zel_event_fireOnDisplayRefresh__nodeInstanceTriggerStart = refreshStart;
  table_.zel_event_fireOnDisplayRefresh__nodeInstanceTriggerStop = refreshStop;
  table_.zel_event_fireOnDisplayRefresh__nodeInstanceFini = refreshFini;
  table_.zel_keyboard_button2__nodeInstanceInit = keyboardInit;
  table_.zel_keyboard_button2__nodeInstanceTriggerStart = keyboardStart;
  table_.zel_keyboard_button2__nodeInstanceTriggerUpdate = keyboardUpdate;
  table_.zel_keyboard_button2__nodeInstanceTriggerStop = keyboardStop;
  table_.zel_keyboard_button2__nodeInstanceFini = keyboardFini;
  table_.zel_image_blend__nodeInstanceInit = blendInit;
  table_.zel_image_blend__nodeInstanceEvent = blendEvent;
  table_.zel_image_blend__nodeInstanceFini = blendFini;
  table_.zel_image_resize__nodeInstanceInit = resizeInit;
  table_.zel_image_resize__nodeInstanceEvent = resizeEvent;
  table_.zel_image_resize__nodeInstanceFini = resizeFini;
  table_.zel_layer_make_text2__nodeInstanceInit = textLayerInit;
  table_.zel_layer_make_text2__nodeInstanceEvent = textLayerEvent;
  table_.zel_list_make_2_ZelLayer__nodeEvent = layerList;
  table_.zel_layer_render_image2__nodeInstanceInit = renderInit;
  table_.zel_layer_render_image2__nodeInstanceEvent = renderEvent;
  table_.zel_layer_render_image2__nodeInstanceFini = renderFini;
  table_.zel_syphon_send__nodeInstanceInit = syphonInit;
  table_.zel_syphon_send__nodeInstanceEvent = syphonEvent;
  table_.zel_syphon_send__nodeInstanceFini = syphonFini;
  installedFakes = this;
  ZelComposition_setNodeClasses(&table_);
}

ZelFakeNodeClasses::~ZelFakeNodeClasses() {
  ZelComposition_setNodeClasses(nullptr);
  installedFakes = nullptr;
}

ZelFakeNodeClasses *ZelFakeNodeClasses::current() { return installedFakes.load(); }

void ZelFakeNodeClasses::record(const char *entry) {
  std::function<void()> hook;
  {
    std::lock_guard<std::mutex> lock(mutex);
    calls_.emplace_back(entry);
    for (auto it = hooks_.begin(); it != hooks_.end(); ++it)
      if (it->first == entry) {
        hook = std::move(it->second);
        hooks_.erase(it);
        break;
      }
  }
  if (hook) hook();
}

std::vector<std::string> ZelFakeNodeClasses::calls() {
  std::lock_guard<std::mutex> lock(mutex);
  return calls_;
}

size_t ZelFakeNodeClasses::count(const std::string &entry) {
  std::lock_guard<std::mutex> lock(mutex);
  size_t n = 0;
  for (const std::string &c : calls_) n += c == entry;
  return n;
}

void ZelFakeNodeClasses::clearCalls() {
  std::lock_guard<std::mutex> lock(mutex);
  calls_.clear();
}

ZelImage ZelFakeNodeClasses::makeImage(long width, long height) {
  auto *image = static_cast<ZelFakeImage *>(malloc(sizeof(ZelFakeImage)));
  *image = {width, height, ++imageSerial};
  ZelRegisterF(image, free, __FILE__, __LINE__, __func__, "FakeImage");
  return reinterpret_cast<ZelImage>(image);
}

std::vector<ZelFakeNodeClasses::Keys> ZelFakeNodeClasses::keys() {
  std::lock_guard<std::mutex> lock(mutex);
  return keys_;
}

ZelFakeNodeClasses::Capture ZelFakeNodeClasses::lastCapture() {
  std::lock_guard<std::mutex> lock(mutex);
  return capture_;
}

std::vector<std::string> ZelFakeNodeClasses::captionTexts() {
  std::lock_guard<std::mutex> lock(mutex);
  return captions_;
}

std::vector<ZelFakeImage> ZelFakeNodeClasses::sentImages() {
  std::lock_guard<std::mutex> lock(mutex);
  return sent_;
}

void ZelFakeNodeClasses::onCall(const std::string &entry, std::function<void()> hook) {
  std::lock_guard<std::mutex> lock(mutex);
  hooks_.emplace_back(entry, std::move(hook));
}
