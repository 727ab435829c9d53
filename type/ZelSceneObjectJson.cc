// Scene objects: type names, the JSON and text forms, summaries, statistics and the debugging dump.

#include <json-c/json.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "platform/heap/ZelHeap.h"
#include "type/ZelBoolean.h"
#include "type/ZelReal.h"
#include "type/ZelSceneObject.h"
#include "type/ZelTypeModule.h"
#include "type/list/ZelList_ZelSceneObject.h"

namespace {

const char *const kTypeNames[] = {"empty",
                                  "group",
                                  "mesh",
                                  "camera-perspective",
                                  "camera-stereo",
                                  "camera-orthographic",
                                  "camera-fisheye",
                                  "light-ambient",
                                  "light-point",
                                  "light-spot",
                                  "text"};
constexpr unsigned kTypeCount = sizeof(kTypeNames) / sizeof(kTypeNames[0]);

// A text made by ZelText_format (or another module's summary), freed with the scope.
struct Owned {
  char *s;
  explicit Owned(char *text) : s(text) {}
  ~Owned() { free(s); }
  Owned(const Owned &) = delete;
  Owned &operator=(const Owned &) = delete;
  const char *c() const { return s ? s : ""; }
};

json_object *member(json_object *js, const char *key) {
  json_object *v = nullptr;
  return json_object_object_get_ex(js, key, &v) ? v : nullptr;
}

float number(json_object *js, const char *key) { return float(json_object_get_double(member(js, key))); }

void addNumber(json_object *js, const char *key, float value) {
  json_object_object_add(js, key, json_object_new_double(double(value)));
}

bool isCamera(ZelSceneObjectSubType type) {
  return type >= ZelSceneObjectSubType_PerspectiveCamera && type <= ZelSceneObjectSubType_FisheyeCamera;
}
bool isLight(ZelSceneObjectSubType type) {
  return type >= ZelSceneObjectSubType_AmbientLight && type <= ZelSceneObjectSubType_Spotlight;
}

const char *orEmpty(const char *s) { return s ? s : ""; }

unsigned long childCount(ZelSceneObject o) {
  return o->type == ZelSceneObjectSubType_Group && o->childObjects ? ZelListGetCount_ZelSceneObject(o->childObjects)
                                                                    : 0;
}

char *cameraSummary(ZelSceneObject o) {
  const ZelTransform &t = o->transform;
  Owned at(ZelPoint3d_getSummary(t.translation));
  // A targeted camera shows its target; a quaternion camera (what findCamera hands out) its rotation.
  const char *how;
  ZelPoint3d shown;
  if (t.kind == ZelTransform_Targeted) {
    how = "target";
    shown = t.target;
  } else {
    how = "rotated";
    ZelPoint3d e = t.kind == ZelTransform_Euler ? t.eulerRotation : ZelTransform_getEuler(t);
    const float degrees = -57.29578f;
    shown = ZelPoint3d{e.x * degrees, e.y * degrees, e.z * degrees};
  }
  Owned shownText(ZelPoint3d_getSummary(shown));
  float value = o->cameraFieldOfView;
  const char *unit = "° field of view";
  if (o->type == ZelSceneObjectSubType_StereoCamera) unit = "° field of view (stereoscopic)";
  if (o->type == ZelSceneObjectSubType_FisheyeCamera) unit = "° field of view (fisheye)";
  if (o->type == ZelSceneObjectSubType_OrthographicCamera) {
    value = o->cameraWidth;
    unit = " unit width";
  }
  return ZelText_format(
      "<div>%s named \"%s\"</div><div>at (%s)</div><div>%s (%s)</div><div>%g%s</div>"
      "<div>shows objects between depth %g and %g</div>",
      ZelSceneObject_cStringForType(o->type), orEmpty(o->name), at.c(), how, shownText.c(), double(value), unit,
      double(o->cameraDistanceMin), double(o->cameraDistanceMax));
}

char *lightSummary(ZelSceneObject o) {
  Owned color(ZelColor_getShortSummary(o->lightColor));
  Owned position(nullptr), direction(nullptr);
  if (o->type == ZelSceneObjectSubType_PointLight || o->type == ZelSceneObjectSubType_Spotlight) {
    Owned at(ZelPoint3d_getSummary(o->transform.translation));
    position.s = ZelText_format("<div>position (%s)</div><div>range %g units (%g sharpness)</div>", at.c(),
                                double(o->lightRange), double(o->lightSharpness));
  }
  if (o->type == ZelSceneObjectSubType_Spotlight) {
    Owned towards(ZelPoint3d_getSummary(ZelTransform_getDirection(o->transform)));
    direction.s = ZelText_format("<div>direction (%s)</div><div>cone %g°</div>", towards.c(),
                                 double(o->lightCone) * 180. / M_PI);
  }
  return ZelText_format("<div>%s</div><div>color %s</div><div>brightness %g</div>%s%s",
                        ZelSceneObject_cStringForType(o->type), color.c(), double(o->lightBrightness), position.c(),
                        direction.c());
}

char *textSummary(ZelSceneObject o) {
  Owned font(ZelFont_getSummary(o->textFont));
  return ZelText_format("<div>\"%s\"</div><div>%sat (%g,%g)</div><div>id %llu</div>", orEmpty(o->text), font.c(),
                        double(o->transform.translation.x), double(o->transform.translation.y),
                        (unsigned long long)o->id);
}

char *objectSummary(ZelSceneObject o) {
  unsigned long children = childCount(o);
  Owned transform(ZelTransform_getSummary(o->transform));
  Owned descendants(nullptr);
  if (children > 0) {
    uint64_t d = 0, v = 0, e = 0;
    ZelSceneObject_getStatistics(o, &d, &v, &e);
    descendants.s = ZelText_format(
        "<div>%ld descendant%s</div><div>total, including descendants:</div><div>%ld vertices, %ld elements</div>",
        long(d), d == 1 ? "" : "s", long(v), long(e));
  }

  std::vector<std::string> names;
  ZelSceneObject_visit(o, [&](ZelSceneObject x, const float *) {
    if (x->shader) {
      std::string name = orEmpty(x->shader->name);
      bool seen = false;
      for (const std::string &n : names) seen = seen || n == name;
      if (!seen) names.push_back(name);
    }
    return true;
  });
  std::string shaders;
  if (!names.empty()) {
    shaders = "<div>shaders:<ul>";
    for (const std::string &n : names) shaders += "<li>" + n + "</li>";
    shaders += "</ul></div>";
  }

  return ZelText_format(
      "<div>object named \"%s\"</div><div>%ld vertices, %ld elements</div><div>%s</div><div>id %lld</div>"
      "<div>%ld child object%s</div>%s%s",
      orEmpty(o->name), long(ZelSceneObject_getVertexCount(o)), long(ZelSceneObject_getElementCount(o)),
      transform.c(), (long long)o->id, long(children), children == 1 ? "" : "s", descendants.c(), shaders.c_str());
}

void dumpAt(ZelSceneObject o, int depth) {
  std::string indent(size_t(depth), '\t');
  if (!o) {
    fprintf(stderr, "%sno object\n", indent.c_str());
    return;
  }
  Owned transform(ZelTransform_getSummary(o->transform));
  fprintf(stderr, "%s%s (%s) ", indent.c_str(), ZelSceneObject_cStringForType(o->type), transform.c());
  if (o->type == ZelSceneObjectSubType_Mesh)
    fprintf(stderr, "%lu vertices, %lu elements, shader '%s' (%p)", ZelSceneObject_getVertexCount(o),
            ZelSceneObject_getElementCount(o), o->shader ? orEmpty(o->shader->name) : "",
            static_cast<void *>(o->shader));
  fprintf(stderr, "\n");
  unsigned long n = childCount(o);
  for (unsigned long i = 1; i <= n; ++i) dumpAt(ZelListGetValue_ZelSceneObject(o->childObjects, i), depth + 1);
}

}  // namespace

extern "C" const char *ZelSceneObject_cStringForType(ZelSceneObjectSubType type) {
  return unsigned(type) < kTypeCount ? kTypeNames[type] : kTypeNames[0];
}

extern "C" ZelSceneObject ZelSceneObject_makeFromJson(json_object *js) {
  if (!js || !json_object_is_type(js, json_type_object)) return nullptr;

  uint64_t id = uint64_t(json_object_get_int64(member(js, "id")));
  json_object *typeJs = member(js, "type");
  if (!typeJs) return nullptr;
  // The whole name: one with a NUL and more after it names no type.
  std::string_view typeName = zelJsonView(typeJs);
  unsigned type = 0;
  for (unsigned i = 1; i < kTypeCount; ++i)
    if (typeName == kTypeNames[i]) type = i;
  if (type == 0) return nullptr;

  ZelMesh mesh = ZelMesh_makeFromJson(member(js, "mesh"));
  ZelShader shader = ZelShader_makeFromJson(member(js, "shader"));
  json_object *childrenJs = member(js, "childObjects");
  ZelList_ZelSceneObject children = childrenJs ? ZelList_ZelSceneObject_makeFromJson(childrenJs) : nullptr;
  ZelText name = ZelText_makeFromJson(member(js, "name"));
  ZelText text = ZelText_makeFromJson(member(js, "text"));
  // The writer always writes these; without them a text gets the default font and a light no colour.
  json_object *fontJs = member(js, "textFont");
  ZelFont font = fontJs ? ZelFont_makeFromJson(fontJs) : ZelFont_makeDefault();
  json_object *colorJs = member(js, "lightColor");
  ZelColor lightColor = colorJs ? ZelColor_makeFromJson(colorJs) : ZelColor{0, 0, 0, 0};
  json_object *blendJs = member(js, "blendMode");
  ZelBlendMode blendMode = blendJs ? ZelBlendMode_makeFromJson(blendJs) : ZelBlendMode(0);
  json_object *v = nullptr;
  bool isRealSize = (v = member(js, "isRealSize")) && ZelBoolean_makeFromJson(v);
  bool preservePhysicalSize = (v = member(js, "preservePhysicalSize")) && ZelBoolean_makeFromJson(v);
  bool scaleWithScene = (v = member(js, "textScaleWithScene")) && ZelBoolean_makeFromJson(v);
  ZelTransform transform = ZelTransform_makeFromJson(member(js, "transform"));
  json_object *wrapJs = member(js, "textWrapWidth");
  float wrapWidth = wrapJs ? float(json_object_get_double(wrapJs)) : INFINITY;

  ZelSceneObject so = nullptr;
  switch (ZelSceneObjectSubType(type)) {
    case ZelSceneObjectSubType_Group:
      so = ZelSceneObject_makeEmpty();
      so->type = ZelSceneObjectSubType_Group;
      ZelSceneObject_setChildObjects(so, children);
      so->transform = transform;
      break;
    case ZelSceneObjectSubType_Mesh:
      so = ZelSceneObject_makeMesh(mesh, shader, transform);
      so->isRealSize = isRealSize;
      so->preservePhysicalSize = preservePhysicalSize;
      so->blendMode = blendMode;
      break;
    case ZelSceneObjectSubType_PerspectiveCamera:
    case ZelSceneObjectSubType_StereoCamera:
    case ZelSceneObjectSubType_OrthographicCamera:
      so = ZelSceneObject_makeEmpty();
      so->type = ZelSceneObjectSubType(type);
      so->transform = transform;
      if (type == ZelSceneObjectSubType_OrthographicCamera)
        so->cameraWidth = number(js, "cameraWidth");
      else
        so->cameraFieldOfView = number(js, "cameraFieldOfView");
      so->cameraDistanceMin = number(js, "cameraDistanceMin");
      so->cameraDistanceMax = number(js, "cameraDistanceMax");
      if (type == ZelSceneObjectSubType_StereoCamera) {
        so->cameraConfocalDistance = number(js, "cameraConfocalDistance");
        so->cameraIntraocularDistance = number(js, "cameraIntraocularDistance");
      }
      break;
    case ZelSceneObjectSubType_FisheyeCamera:
      so = ZelSceneObject_makeEmpty();
      so->type = ZelSceneObjectSubType_FisheyeCamera;
      so->transform = transform;
      so->cameraFieldOfView = number(js, "cameraFieldOfView");
      so->cameraDistanceMin = 0;
      so->cameraDistanceMax = 1000;
      so->cameraVignetteWidth = number(js, "cameraVignetteWidth");
      so->cameraVignetteSharpness = number(js, "cameraVignetteSharpness");
      break;
    case ZelSceneObjectSubType_AmbientLight:
      so = ZelSceneObject_makeAmbientLight(lightColor, number(js, "lightBrightness"));
      break;
    case ZelSceneObjectSubType_PointLight:
      so = ZelSceneObject_makePointLight(lightColor, number(js, "lightBrightness"), transform.translation,
                                         number(js, "lightRange"), number(js, "lightSharpness"));
      break;
    case ZelSceneObjectSubType_Spotlight:
      so = ZelSceneObject_makeSpotlight(lightColor, number(js, "lightBrightness"), transform, number(js, "lightCone"),
                                        number(js, "lightRange"), number(js, "lightSharpness"));
      break;
    case ZelSceneObjectSubType_Text:
      so = ZelSceneObject_makeText(text, font, scaleWithScene, wrapWidth);
      so->transform = transform;
      ZelSceneObject_setMesh(so, mesh);
      break;
    default: break;
  }
  if (member(js, "name")) ZelSceneObject_setName(so, name);
  so->id = id;

  // The new values that were read and not taken (count zero) are freed here. Meshes and shaders are
  // existing handles that the reader only looks up.
  ZelRetain(children);
  ZelRelease(children);
  ZelRetain(name);
  ZelRelease(name);
  ZelRetain(text);
  ZelRelease(text);
  ZelFont_retain(font);
  ZelFont_release(font);
  return so;
}

namespace {

// One object to check, and where it lies in the tree, for the reason.
struct Pending {
  json_object *js;
  std::string where;
};

// Why one object of a tree does not read; its children go to `pending`. Every member is checked whatever
// the type, as every one is read; a member left out reads as its default.
std::string objectProblem(json_object *js, const std::string &where, std::vector<Pending> &pending) {
  if (!js) return "";
  if (!json_object_is_type(js, json_type_object))
    return std::string("a scene object is an object, not ") + zelJsonKindName(js);
  // No "type" and "empty" read as no object, which is what an object of type 0 writes.
  json_object *typeJs = nullptr;
  bool named = !json_object_object_get_ex(js, "type", &typeJs);
  if (json_object_is_type(typeJs, json_type_string))
    for (unsigned i = 0; i < kTypeCount; ++i)
      if (zelJsonView(typeJs) == kTypeNames[i]) named = true;
  if (!named) return std::string("\"type\": ") + zelJsonQuote(typeJs) + " names no kind of scene object";
  json_object *v = nullptr;
  if (json_object_object_get_ex(js, "id", &v) && !json_object_is_type(v, json_type_int))
    return "\"id\": " + zelJsonQuote(v) + " is not a signed 64-bit integer";
  if (json_object_object_get_ex(js, "childObjects", &v) && v) {
    if (!json_object_is_type(v, json_type_array))
      return std::string("\"childObjects\": a list is an array, not ") + zelJsonKindName(v);
    // Last first, so that the first child is checked first.
    for (size_t i = json_object_array_length(v); i-- > 0;)
      pending.push_back({json_object_array_get_idx(v, i), where + "\"childObjects\" item " + std::to_string(i + 1) + ": "});
  }
  struct Member {
    const char *name;
    char *(*problem)(json_object *);
  };
  // In the order they are written.
  static const Member members[] = {
      {"mesh", ZelMesh_getJsonProblem},
      {"shader", ZelShader_getJsonProblem},
      {"isRealSize", ZelBoolean_getJsonProblem},
      {"preservePhysicalSize", ZelBoolean_getJsonProblem},
      {"blendMode", ZelBlendMode_getJsonProblem},
      {"cameraDistanceMin", zelJsonDoubleProblem},
      {"cameraDistanceMax", zelJsonDoubleProblem},
      {"cameraFieldOfView", zelJsonDoubleProblem},
      {"cameraConfocalDistance", zelJsonDoubleProblem},
      {"cameraIntraocularDistance", zelJsonDoubleProblem},
      {"cameraWidth", zelJsonDoubleProblem},
      {"cameraVignetteWidth", zelJsonDoubleProblem},
      {"cameraVignetteSharpness", zelJsonDoubleProblem},
      {"lightColor", ZelColor_getJsonProblem},
      {"lightBrightness", zelJsonDoubleProblem},
      {"lightRange", zelJsonDoubleProblem},
      {"lightSharpness", zelJsonDoubleProblem},
      {"lightCone", zelJsonDoubleProblem},
      {"text", ZelText_getJsonProblem},
      {"textFont", ZelFont_getJsonProblem},
      {"textScaleWithScene", ZelBoolean_getJsonProblem},
      {"textWrapWidth", zelJsonDoubleProblem},
      {"name", ZelText_getJsonProblem},
      {"transform", ZelTransform_getJsonProblem},
  };
  for (const Member &m : members)
    if (std::string why = zelJsonMemberProblem(js, m.name, m.problem); !why.empty()) return why;
  return "";
}

}  // namespace

// A work-list rather than recursion: the tree's depth is the sender's.
extern "C" char *ZelSceneObject_getJsonProblem(json_object *js) {
  std::vector<Pending> pending{{js, ""}};
  while (!pending.empty()) {
    Pending p = std::move(pending.back());
    pending.pop_back();
    if (std::string why = objectProblem(p.js, p.where, pending); !why.empty()) return zelJsonProblemTake(p.where + why);
  }
  return nullptr;
}

extern "C" json_object *ZelSceneObject_getJson(ZelSceneObject o) {
  if (!o) return nullptr;
  json_object *js = json_object_new_object();
  json_object_object_add(js, "id", json_object_new_int64(int64_t(o->id)));
  json_object_object_add(js, "type", json_object_new_string(ZelSceneObject_cStringForType(o->type)));
  const ZelSceneObjectSubType type = o->type;

  if (type == ZelSceneObjectSubType_Group && o->childObjects)
    json_object_object_add(js, "childObjects", ZelList_ZelSceneObject_getJson(o->childObjects));
  if (type == ZelSceneObjectSubType_Mesh) {
    if (o->mesh) json_object_object_add(js, "mesh", ZelMesh_getJson(o->mesh));
    if (o->shader) json_object_object_add(js, "shader", ZelShader_getJson(o->shader));
    json_object_object_add(js, "isRealSize", ZelBoolean_getJson(o->isRealSize));
    json_object_object_add(js, "preservePhysicalSize", ZelBoolean_getJson(o->preservePhysicalSize));
    if (o->blendMode != 0) json_object_object_add(js, "blendMode", ZelBlendMode_getJson(o->blendMode));
  }

  if (type >= ZelSceneObjectSubType_PerspectiveCamera && type <= ZelSceneObjectSubType_OrthographicCamera) {
    addNumber(js, "cameraDistanceMin", o->cameraDistanceMin);
    addNumber(js, "cameraDistanceMax", o->cameraDistanceMax);
  }
  if (type == ZelSceneObjectSubType_PerspectiveCamera || type == ZelSceneObjectSubType_StereoCamera ||
      type == ZelSceneObjectSubType_FisheyeCamera)
    addNumber(js, "cameraFieldOfView", o->cameraFieldOfView);
  if (type == ZelSceneObjectSubType_StereoCamera) {
    addNumber(js, "cameraConfocalDistance", o->cameraConfocalDistance);
    addNumber(js, "cameraIntraocularDistance", o->cameraIntraocularDistance);
  }
  if (type == ZelSceneObjectSubType_OrthographicCamera) addNumber(js, "cameraWidth", o->cameraWidth);
  if (type == ZelSceneObjectSubType_FisheyeCamera) {
    addNumber(js, "cameraVignetteWidth", o->cameraVignetteWidth);
    addNumber(js, "cameraVignetteSharpness", o->cameraVignetteSharpness);
  }

  if (isLight(type)) {
    json_object_object_add(js, "lightColor", ZelColor_getJson(o->lightColor));
    addNumber(js, "lightBrightness", o->lightBrightness);
  }
  if (type == ZelSceneObjectSubType_PointLight || type == ZelSceneObjectSubType_Spotlight) {
    addNumber(js, "lightRange", o->lightRange);
    addNumber(js, "lightSharpness", o->lightSharpness);
  }
  if (type == ZelSceneObjectSubType_Spotlight) addNumber(js, "lightCone", o->lightCone);

  if (type == ZelSceneObjectSubType_Text) {
    if (o->text) json_object_object_add(js, "text", ZelText_getJson(o->text));
    json_object_object_add(js, "textFont", ZelFont_getJson(o->textFont));
    if (o->mesh) json_object_object_add(js, "mesh", ZelMesh_getJson(o->mesh));
    json_object_object_add(js, "textScaleWithScene", ZelBoolean_getJson(o->textScaleWithScene));
    json_object_object_add(js, "textWrapWidth", ZelReal_getJson(double(o->textWrapWidth)));
  }

  if (o->name) json_object_object_add(js, "name", ZelText_getJson(o->name));
  if (type != ZelSceneObjectSubType_AmbientLight)
    json_object_object_add(js, "transform", ZelTransform_getJson(o->transform));
  return js;
}

extern "C" ZelSceneObject ZelSceneObject_makeFromString(const char *text) {
  return zelMakeFromString(text, ZelSceneObject_makeFromJson);
}

extern "C" char *ZelSceneObject_getString(ZelSceneObject object) {
  return zelGetString(object, ZelSceneObject_getJson);
}

extern "C" char *ZelSceneObject_getSummary(ZelSceneObject o) {
  if (!o) return strdup("no object");
  if (isCamera(o->type)) return cameraSummary(o);
  if (isLight(o->type)) return lightSummary(o);
  if (o->type == ZelSceneObjectSubType_Text) return textSummary(o);
  return objectSummary(o);
}

extern "C" void ZelSceneObject_getStatistics(ZelSceneObject o, uint64_t *descendantCount, uint64_t *vertexCount,
                                             uint64_t *elementCount) {
  if (!o) return;
  unsigned long children = childCount(o);
  *descendantCount += children;
  *vertexCount += ZelSceneObject_getVertexCount(o);
  *elementCount += ZelSceneObject_getElementCount(o);
  for (unsigned long i = 1; i <= children; ++i)
    ZelSceneObject_getStatistics(ZelListGetValue_ZelSceneObject(o->childObjects, i), descendantCount, vertexCount,
                                 elementCount);
}

extern "C" unsigned long ZelSceneObject_getVertexCount(ZelSceneObject o) {
  if (!o || !o->mesh) return 0;
  unsigned int n = 0;
  ZelMesh_getCPUBuffers(o->mesh, &n, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  return n;
}

extern "C" unsigned long ZelSceneObject_getElementCount(ZelSceneObject o) {
  if (!o || !o->mesh) return 0;
  unsigned int n = 0;
  ZelMesh_getCPUBuffers(o->mesh, nullptr, nullptr, nullptr, nullptr, nullptr, &n, nullptr);
  return n;
}

extern "C" void ZelSceneObject_dump(ZelSceneObject object) { dumpAt(object, 0); }
