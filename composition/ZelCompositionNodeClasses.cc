#include "composition/ZelCompositionNodeClasses.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>

#include "node/zel.data/zel.data.share.h"
#include "node/zel.data/zel.data.summarize.h"
#include "node/zel.event/zel.event.fireOnDisplayRefresh.h"
#include "node/zel.event/zel.event.fireOnStart.h"
#include "node/zel.image/zel.image.blend.h"
#include "node/zel.image/zel.image.resize.h"
#include "node/zel.keyboard/zel.keyboard.button2.h"
#include "node/zel.list/zel.list.cycle2.h"
#include "node/zel.list/zel.list.make.h"
#include "node/zel.motion/zel.motion.smooth.duration.h"
#include "node/zel.screen/zel.screen.capture.h"
#include "node/zel.screen/zel.screen.get.h"
#include "node/zel.screen/zel.screen.make.name.h"
#include "node/zel.select/zel.select.latest.2.h"
#include "node/zel.syphon/zel.syphon.send.h"
#include "node/zel.text/zel.text.append.h"
#include "platform/heap/ZelHeap.h"

// Classes and type modules still to come are linked weakly: NULL until their code is part of the build,
// and the real ones once it is.
#define ZEL_WEAK __attribute__((weak))
extern "C" {
ZEL_WEAK void zel_list_make_2_ZelLayer__nodeEvent(ZelCompositionLayer, bool, ZelCompositionLayer, bool,
                                                  ZelCompositionLayerList *, bool *);
ZEL_WEAK void zel_layer_make_text2__nodeInstanceEvent(void **, ZelText, ZelFont, ZelAnchor, ZelPoint2d, ZelReal,
                                                      ZelReal, ZelReal, ZelCompositionLayer *);
ZEL_WEAK uint64_t zel_layer_make_text2__nodeInstanceInit(void);
ZEL_WEAK void zel_layer_render_image2__nodeInstanceEvent(void **, ZelCompositionLayerList, ZelInteger, ZelInteger,
                                                         ZelImageColorDepth, ZelMultisample, ZelImage *);
ZEL_WEAK void *zel_layer_render_image2__nodeInstanceInit(void);
ZEL_WEAK void zel_layer_render_image2__nodeInstanceFini(void **);

ZEL_WEAK void ZelLayer_retain(void *);
ZEL_WEAK void ZelLayer_release(void *);
ZEL_WEAK char *ZelLayer_getSummary(void *);
ZEL_WEAK char *ZelLayer_getString(void *);
ZEL_WEAK void *ZelLayer_makeFromString(const char *);
ZEL_WEAK void ZelList_ZelLayer_retain(void *);
ZEL_WEAK void ZelList_ZelLayer_release(void *);
ZEL_WEAK char *ZelList_ZelLayer_getSummary(void *);
ZEL_WEAK char *ZelList_ZelLayer_getString(void *);
ZEL_WEAK void *ZelList_ZelLayer_makeFromString(const char *);
ZEL_WEAK void ZelRenderedLayers_retain(void *);
ZEL_WEAK void ZelRenderedLayers_release(void *);
ZEL_WEAK char *ZelRenderedLayers_getSummary(void *);
ZEL_WEAK char *ZelRenderedLayers_getString(void *);
ZEL_WEAK void *ZelRenderedLayers_makeFromString(const char *);
ZEL_WEAK char *ZelImage_getInterprocessString(ZelImage);
}

namespace {

const ZelCompositionNodeClasses realClasses = {
#define ZEL_COMPOSITION_NODE_CLASS_REAL(name, result, parameters) name,
    ZEL_COMPOSITION_NODE_CLASS_ENTRIES(ZEL_COMPOSITION_NODE_CLASS_REAL)
#undef ZEL_COMPOSITION_NODE_CLASS_REAL
};

std::atomic<const ZelCompositionNodeClasses *> installed{nullptr};

}  // namespace

const ZelCompositionNodeClasses &ZelComposition_getRealNodeClasses() { return realClasses; }

const ZelCompositionNodeClasses &ZelComposition_getNodeClasses() {
  const ZelCompositionNodeClasses *classes = installed.load(std::memory_order_acquire);
  return classes ? *classes : realClasses;
}

void ZelComposition_setNodeClasses(const ZelCompositionNodeClasses *classes) {
  installed.store(classes, std::memory_order_release);
}

const char *ZelComposition_getMissingNodeClasses() {
  static const std::string missing = [] {
    std::string r;
    auto add = [&](bool present, const char *name) {
      if (present) return;
      if (!r.empty()) r += ", ";
      r += name;
    };
    add(realClasses.zel_layer_make_text2__nodeInstanceEvent, "zel.layer.make.text2");
    add(realClasses.zel_list_make_2_ZelLayer__nodeEvent, "zel.list.make.2.ZelLayer");
    add(realClasses.zel_layer_render_image2__nodeInstanceEvent, "zel.layer.render.image2");
    return r;
  }();
  return missing.c_str();
}

// Layers, layer lists and rendered layers are heap handles; until their modules exist they are counted
// as such and have no text form.
void ZelCompositionLayer_retain(ZelCompositionLayer layer) { ZelLayer_retain ? ZelLayer_retain(layer) : ZelRetain(layer); }
void ZelCompositionLayer_release(ZelCompositionLayer layer) {
  ZelLayer_release ? ZelLayer_release(layer) : ZelRelease(layer);
}
char *ZelCompositionLayer_getSummary(ZelCompositionLayer layer) {
  return ZelLayer_getSummary ? ZelLayer_getSummary(layer) : strdup(layer ? "Layer" : "No layer");
}
char *ZelCompositionLayer_getString(ZelCompositionLayer layer) {
  return ZelLayer_getString ? ZelLayer_getString(layer) : strdup("null");
}
ZelCompositionLayer ZelCompositionLayer_makeFromString(const char *text) {
  return ZelLayer_makeFromString ? ZelLayer_makeFromString(text) : nullptr;
}
void ZelCompositionLayerList_retain(ZelCompositionLayerList list) {
  ZelList_ZelLayer_retain ? ZelList_ZelLayer_retain(list) : ZelRetain(list);
}
void ZelCompositionLayerList_release(ZelCompositionLayerList list) {
  ZelList_ZelLayer_release ? ZelList_ZelLayer_release(list) : ZelRelease(list);
}
char *ZelCompositionLayerList_getSummary(ZelCompositionLayerList list) {
  return ZelList_ZelLayer_getSummary ? ZelList_ZelLayer_getSummary(list) : strdup(list ? "Layers" : "No layers");
}
char *ZelCompositionLayerList_getString(ZelCompositionLayerList list) {
  return ZelList_ZelLayer_getString ? ZelList_ZelLayer_getString(list) : strdup("[]");
}
ZelCompositionLayerList ZelCompositionLayerList_makeFromString(const char *text) {
  return ZelList_ZelLayer_makeFromString ? ZelList_ZelLayer_makeFromString(text) : nullptr;
}
void ZelCompositionRenderedLayers_retain(ZelCompositionRenderedLayers layers) {
  ZelRenderedLayers_retain ? ZelRenderedLayers_retain(layers) : ZelRetain(layers);
}
void ZelCompositionRenderedLayers_release(ZelCompositionRenderedLayers layers) {
  ZelRenderedLayers_release ? ZelRenderedLayers_release(layers) : ZelRelease(layers);
}
char *ZelCompositionRenderedLayers_getSummary(ZelCompositionRenderedLayers layers) {
  return ZelRenderedLayers_getSummary ? ZelRenderedLayers_getSummary(layers) : strdup("Rendered layers");
}
char *ZelCompositionRenderedLayers_getString(ZelCompositionRenderedLayers layers) {
  return ZelRenderedLayers_getString ? ZelRenderedLayers_getString(layers) : strdup("null");
}
ZelCompositionRenderedLayers ZelCompositionRenderedLayers_makeFromString(const char *text) {
  return ZelRenderedLayers_makeFromString
             ? static_cast<ZelCompositionRenderedLayers>(ZelRenderedLayers_makeFromString(text))
             : nullptr;
}

char *ZelCompositionImage_getInterprocessString(ZelImage image) {
  return ZelImage_getInterprocessString ? ZelImage_getInterprocessString(image) : ZelImage_getString(image);
}
