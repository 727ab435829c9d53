#include "type/ZelCubemap.h"

#include <json-c/json.h>

#include <cstring>
#include <string>

#include "platform/heap/ZelHeap.h"
#include "type/ZelText.h"
#include "type/ZelTypeModule.h"

const char *ZelCubemap__moduleDetails =
    "{\n"
    "  \"title\" : \"Cubemap\",\n"
    "  \"description\" : \"A collection of images for the 6 sides of a cube\",\n"
    "  \"keywords\" : [ \"skybox\", \"environment map\", \"360\", \"180\", \"VR\", \"360vr\" ],\n"
    "  \"version\" : \"1.0.0\",\n"
    "  \"dependencies\" : [ \"ZelImage\", \"ZelText\" ]\n"
    "}";

namespace {

struct Face {
  const char *key;
  const char *header;
  ZelImage ZelCubemap_struct::*image;
};

// In the order of the record, of the JSON and of the summary.
constexpr Face kFaces[] = {
    {"front", "Front", &ZelCubemap_struct::front}, {"left", "Left", &ZelCubemap_struct::left},
    {"right", "Right", &ZelCubemap_struct::right}, {"back", "Back", &ZelCubemap_struct::back},
    {"top", "Top", &ZelCubemap_struct::top},       {"bottom", "Bottom", &ZelCubemap_struct::bottom},
};

}  // namespace

extern "C" ZelCubemap ZelCubemap_makeFromImages(ZelImage front, ZelImage left, ZelImage right, ZelImage back,
                                                ZelImage top, ZelImage bottom) {
  ZelCubemap cubemap = new ZelCubemap_struct{front, left, right, back, top, bottom};
  for (const Face &f : kFaces) ZelImage_retain(cubemap->*f.image);
  ZelRegister(cubemap, ZelCubemap_free);
  return cubemap;
}

extern "C" ZelImage ZelCubemap_getFront(ZelCubemap c) { return c ? c->front : nullptr; }
extern "C" ZelImage ZelCubemap_getLeft(ZelCubemap c) { return c ? c->left : nullptr; }
extern "C" ZelImage ZelCubemap_getRight(ZelCubemap c) { return c ? c->right : nullptr; }
extern "C" ZelImage ZelCubemap_getBack(ZelCubemap c) { return c ? c->back : nullptr; }
extern "C" ZelImage ZelCubemap_getTop(ZelCubemap c) { return c ? c->top : nullptr; }
extern "C" ZelImage ZelCubemap_getBottom(ZelCubemap c) { return c ? c->bottom : nullptr; }

extern "C" void ZelCubemap_free(void *p) {
  ZelCubemap cubemap = static_cast<ZelCubemap>(p);
  for (const Face &f : kFaces) ZelImage_release(cubemap->*f.image);
  delete cubemap;
}

extern "C" ZelCubemap ZelCubemap_makeFromJson(json_object *js) {
  ZelImage images[6] = {};
  for (int i = 0; i < 6; ++i) {
    json_object *o;
    if (js && json_object_is_type(js, json_type_object) && json_object_object_get_ex(js, kFaces[i].key, &o))
      images[i] = ZelImage_makeFromJson(o);
  }
  return ZelCubemap_makeFromImages(images[0], images[1], images[2], images[3], images[4], images[5]);
}

extern "C" json_object *ZelCubemap_getJson(ZelCubemap cubemap) {
  if (!cubemap) return nullptr;
  json_object *js = json_object_new_object();
  for (const Face &f : kFaces) json_object_object_add(js, f.key, ZelImage_getJson(cubemap->*f.image));
  return js;
}

extern "C" char *ZelCubemap_getSummary(ZelCubemap cubemap) {
  if (!cubemap) return strdup("No cubemap");
  std::string text = "<table>";
  for (const Face &f : kFaces) {
    ZelImage image = cubemap->*f.image;
    char *row = ZelText_format("<tr><th>%s</th><td>%lu×%lu</td></tr>", f.header,
                               image ? static_cast<unsigned long>(image->pixelsWide) : 0ul,
                               image ? static_cast<unsigned long>(image->pixelsHigh) : 0ul);
    if (row) text += row;
    free(row);
  }
  text += "</table>";
  return strdup(text.c_str());
}

extern "C" ZelCubemap ZelCubemap_makeFromString(const char *text) {
  return zelMakeFromString(text, ZelCubemap_makeFromJson);
}

extern "C" char *ZelCubemap_getString(ZelCubemap cubemap) { return zelGetString(cubemap, ZelCubemap_getJson); }

extern "C" void ZelCubemap_retain(ZelCubemap cubemap) { ZelRetain(cubemap); }
extern "C" void ZelCubemap_release(ZelCubemap cubemap) { ZelRelease(cubemap); }
