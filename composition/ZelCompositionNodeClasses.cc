#include "composition/ZelCompositionNodeClasses.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "node/zel.data/zel.data.share.h"
#include "node/zel.data/zel.data.summarize.h"
#include "node/zel.event/zel.event.fireOnDisplayRefresh.h"
#include "node/zel.event/zel.event.fireOnStart.h"
#include "node/zel.image/zel.image.blend.h"
#include "node/zel.image/zel.image.resize.h"
#include "node/zel.keyboard/zel.keyboard.button2.h"
#include "node/zel.layer/zel.layer.make.text2.h"
#include "node/zel.layer/zel.layer.render.image2.h"
#include "node/zel.list/zel.list.cycle2.h"
#include "node/zel.list/zel.list.make.ZelLayer.h"
#include "node/zel.list/zel.list.make.h"
#include "node/zel.motion/zel.motion.smooth.duration.h"
#include "node/zel.screen/zel.screen.capture.h"
#include "node/zel.screen/zel.screen.get.h"
#include "node/zel.screen/zel.screen.make.name.h"
#include "node/zel.select/zel.select.latest.2.h"
#include "node/zel.syphon/zel.syphon.send.h"
#include "node/zel.text/zel.text.append.h"
#include "platform/heap/ZelHeap.h"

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
