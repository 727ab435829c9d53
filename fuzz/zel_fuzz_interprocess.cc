// JSON that names things outside the value itself: images (interprocess JSON naming shared surfaces, and
// GL forms), cubemaps, meshes, shaders, layers, scene objects and window references, and their lists.
// GL work runs on the shared surfaceless context; no X server is needed. Also the checks of such JSON from
// the control endpoint (getJsonProblem).

#include <json-c/json.h>

#include "fuzz/ZelFuzzInput.h"
#include "platform/heap/ZelHeap.h"
#include "type/ZelCubemap.h"
#include "type/ZelImage.h"
#include "type/ZelLayer.h"
#include "type/ZelMesh.h"
#include "type/ZelRenderedLayers.h"
#include "type/ZelSceneObject.h"
#include "type/ZelShader.h"
#include "type/ZelWindowReference.h"
#include "type/list/ZelList_ZelImage.h"
#include "type/list/ZelList_ZelLayer.h"
#include "type/list/ZelList_ZelSceneObject.h"

namespace {

using Reader = void (*)(const char *);

const Reader kReaders[] = {
    ZEL_FUZZ_VALUE(ZelImage) ZEL_FUZZ_VALUE(ZelCubemap) ZEL_FUZZ_VALUE(ZelMesh) ZEL_FUZZ_VALUE(ZelShader)
    ZEL_FUZZ_VALUE(ZelLayer) ZEL_FUZZ_VALUE(ZelSceneObject) ZEL_FUZZ_VALUE(ZelWindowReference)
    ZEL_FUZZ_LIST(ZelImage) ZEL_FUZZ_LIST(ZelLayer) ZEL_FUZZ_LIST(ZelSceneObject)
    ZEL_FUZZ_PROBLEM(ZelImage) ZEL_FUZZ_PROBLEM(ZelLayer) ZEL_FUZZ_PROBLEM(ZelWindowReference)
    ZEL_FUZZ_PROBLEM(ZelRenderedLayers)};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  zel::fuzz::Input input(data, size);
  kReaders[input.selector % (sizeof kReaders / sizeof kReaders[0])](input.text.c_str());
  return 0;
}
