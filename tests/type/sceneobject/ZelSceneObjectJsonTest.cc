// Scene-object forms: type names, JSON reading and writing, summaries, statistics and the dump.

#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/ZelJsonNumbers.h"
#include "tests/support/ZelHeapCheck.h"
#include "tests/type/ZelTypeTestSupport.h"
#include "tests/type/sceneobject/ZelSceneObjectTesting.h"
#include "type/ZelLayer.h"

namespace {

class ZelSceneObjectJsonTest : public ZelHeapCheckedTest {};

std::vector<std::string> keys(json_object *js) {
  std::vector<std::string> k;
  json_object_object_foreach(js, key, value) {
    (void)value;
    k.push_back(key);
  }
  return k;
}

double number(json_object *js, const char *key) {
  json_object *v = nullptr;
  return json_object_object_get_ex(js, key, &v) ? json_object_get_double(v) : NAN;
}

TEST_F(ZelSceneObjectJsonTest, TypeNames) {
  const char *names[] = {"empty", "group", "mesh", "camera-perspective", "camera-stereo", "camera-orthographic",
                         "camera-fisheye", "light-ambient", "light-point", "light-spot", "text", "empty"};
  for (unsigned i = 0; i < 12; ++i) EXPECT_STREQ(ZelSceneObject_cStringForType(ZelSceneObjectSubType(i)), names[i]);
  EXPECT_STREQ(ZelSceneObject_cStringForType(ZelSceneObjectSubType(0xffffffffu)), "empty");

  ZelJson details(ZelSceneObject__moduleDetails);
  ASSERT_NE(details.get(), nullptr);
  EXPECT_STREQ(json_object_get_string(json_object_object_get(details.get(), "title")), "Scene Object");
  EXPECT_STREQ(json_object_get_string(json_object_object_get(details.get(), "description")),
               "A 3D Object: visible (mesh), or virtual (group, light, camera).");
  EXPECT_EQ(json_object_array_length(json_object_object_get(details.get(), "dependencies")), 13u);
}

TEST_F(ZelSceneObjectJsonTest, DefaultCameraKeysAndRoundTrip) {
  ZelSceneObject cam = ZelSceneObject_makeDefaultCamera();
  ZelHeld hc(cam);
  json_object *js = ZelSceneObject_getJson(cam);
  EXPECT_EQ(keys(js), (std::vector<std::string>{"id", "type", "cameraDistanceMin", "cameraDistanceMax",
                                                 "cameraFieldOfView", "name", "transform"}));
  EXPECT_STREQ(json_object_get_string(json_object_object_get(js, "type")), "camera-perspective");
  EXPECT_STREQ(json_object_get_string(json_object_object_get(js, "name")), "default camera");
  EXPECT_FLOAT_EQ(float(number(js, "cameraDistanceMin")), 0.1f);
  ZelSceneObject back = ZelSceneObject_makeFromJson(js);
  json_object_put(js);
  ZelHeld hb(back);
  EXPECT_EQ(ZelSceneObject_getType(back), ZelSceneObjectSubType_PerspectiveCamera);
  EXPECT_STREQ(ZelSceneObject_getName(back), "default camera");
  EXPECT_EQ(ZelSceneObject_getCameraFieldOfView(back), 90);
  EXPECT_EQ(ZelSceneObject_getCameraDistanceMin(back), 0.1f);
  EXPECT_EQ(ZelSceneObject_getCameraDistanceMax(back), 10);
  EXPECT_TRUE(ZelPoint3d_areEqual(ZelSceneObject_getTranslation(back), zelPoint(0, 0, 1)));
}

// Every type written, read and written again gives the same JSON (numbers compared after parsing).
TEST_F(ZelSceneObjectJsonTest, EveryTypeRoundTrips) {
  ZelFont font = ZelFont_makeDefault();
  font.fontName = ZelText_make("Avenir-Medium");
  ZelShader shader = ZelShader_makeUnlitColorShader(ZelColor{1, 0, 0, 1});
  ZelSceneObject mesh = ZelSceneObject_makeMesh(ZelMesh_makeQuad(), shader, zelTranslation(1, 2, 3));
  ZelSceneObject_setRealSize(mesh, true);
  ZelSceneObject_setBlendMode(mesh, ZelBlendMode(4));
  ZelSceneObject text = ZelSceneObject_makeText(ZelText_make("Hi"), font, true, INFINITY);
  ZelSceneObject_setId(text, (uint64_t(1) << 32) + 5);
  ZelSceneObject named = zelNamed("Key", ZelSceneObjectSubType_Empty);
  ZelSceneObject_setType(named, ZelSceneObjectSubType_Group);
  const ZelSceneObject objects[] = {
      zelGroup("G", {mesh, ZelSceneObject_makeAmbientLight(ZelColor{0.5f, 0.25f, 1, 1}, 0.1f)}, zelTranslation(0, 1, 0)),
      ZelSceneObject_makeStereoCamera(ZelText_make("S"), zelTranslation(0, 0, 2), 60, 0.5f, 20, 3, 0.065f),
      ZelSceneObject_makeOrthographicCamera(nullptr, ZelTransform_makeIdentity(), 2, -1, 1),
      ZelSceneObject_makeFisheyeCamera(ZelText_make("F"), ZelTransform_makeIdentity(), 180, 0.3f, 0.7f),
      ZelSceneObject_makePointLight(ZelColor{1, 1, 0, 1}, 0.8f, zelPoint(1, 2, 3), 4, 0.25f),
      ZelSceneObject_makeSpotlight(ZelColor{0, 1, 1, 1}, 0.9f, zelTranslation(0, 3, 0), 0.7853982f, 6, 0.5f),
      text,
      named,
  };
  for (ZelSceneObject o : objects) ZelRetain(o);
  for (ZelSceneObject o : objects) {
    SCOPED_TRACE(ZelSceneObject_cStringForType(ZelSceneObject_getType(o)));
    std::string first = zelTake(ZelSceneObject_getString(o));
    ZelSceneObject back = ZelSceneObject_makeFromString(first.c_str());
    ZelHeld hb(back);
    ASSERT_NE(back, nullptr) << first;
    std::string second = zelTake(ZelSceneObject_getString(back));
    ZelJson a(first.c_str()), b(second.c_str());
    EXPECT_EQ(zelTake(ZelSceneObject_getJsonProblem(a.get())), "(null)") << first;  // what it writes, it takes
    EXPECT_TRUE(json_object_equal(a.get(), b.get())) << first << "\n" << second;
    EXPECT_EQ(ZelSceneObject_getId(back), ZelSceneObject_getId(o));
  }
  // The group's mesh child keeps its mesh, shader, flag and blend mode.
  ZelSceneObject g = objects[0];
  ZelSceneObject back = ZelSceneObject_makeFromString(zelTake(ZelSceneObject_getString(g)).c_str());
  ZelHeld hb(back);
  ZelSceneObject m = zelChild(back, 1);
  EXPECT_EQ(ZelSceneObject_getMesh(m), ZelMesh_makeQuad());
  EXPECT_EQ(ZelSceneObject_getShader(m), shader);
  EXPECT_TRUE(ZelSceneObject_isRealSize(m));
  EXPECT_EQ(ZelSceneObject_getBlendMode(m), 4u);
  EXPECT_STREQ(ZelSceneObject_getName(zelChild(back, 2)), "Ambient Light");
  for (ZelSceneObject o : objects) ZelRelease(o);
}

TEST_F(ZelSceneObjectJsonTest, ReadingTable) {
  struct Row {
    const char *json;
    ZelSceneObjectSubType type;  // Empty: the reader gives NULL
    const char *name;            // expected name, NULL for none
  };
  const Row rows[] = {
      {"{\"type\":\"mesh\"}", ZelSceneObjectSubType_Mesh, nullptr},
      {"{\"type\":\"light-point\",\"name\":\"Key\"}", ZelSceneObjectSubType_PointLight, "Key"},
      {"{\"type\":\"light-point\"}", ZelSceneObjectSubType_PointLight, "Point Light"},
      {"{\"type\":\"group\",\"name\":\"G\",\"childObjects\":[]}", ZelSceneObjectSubType_Group, "G"},
      {"{\"type\":\"text\"}", ZelSceneObjectSubType_Text, nullptr},
      {"{\"type\":\"camera-fisheye\",\"cameraDistanceMax\":5}", ZelSceneObjectSubType_FisheyeCamera, nullptr},
      {"{\"type\":\"empty\",\"name\":\"E\"}", ZelSceneObjectSubType_Empty, nullptr},
      {"{\"type\":\"Group\"}", ZelSceneObjectSubType_Empty, nullptr},
      {"{\"type\":7}", ZelSceneObjectSubType_Empty, nullptr},
      {"{\"name\":\"no type\"}", ZelSceneObjectSubType_Empty, nullptr},
      {"{\"type\":\"text\\u0000junk\"}", ZelSceneObjectSubType_Empty, nullptr},  // a name is compared whole
      {"[{\"type\":\"mesh\"}]", ZelSceneObjectSubType_Empty, nullptr},
      {"null", ZelSceneObjectSubType_Empty, nullptr},
      {"not json", ZelSceneObjectSubType_Empty, nullptr},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.json);
    ZelSceneObject o = ZelSceneObject_makeFromString(row.json);
    ZelHeld ho(o);
    if (row.type == ZelSceneObjectSubType_Empty) {
      EXPECT_EQ(o, nullptr);
      continue;
    }
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(ZelSceneObject_getType(o), row.type);
    EXPECT_STREQ(ZelSceneObject_getName(o), row.name);
    EXPECT_EQ(ZelSceneObject_getId(o), 0u);
  }

  ZelSceneObject mesh = ZelSceneObject_makeFromString("{\"type\":\"mesh\"}");
  ZelHeld hm(mesh);
  EXPECT_EQ(ZelSceneObject_getMesh(mesh), nullptr);
  EXPECT_EQ(ZelSceneObject_getShader(mesh), nullptr);
  EXPECT_EQ(ZelSceneObject_getBlendMode(mesh), 0u);
  std::string identity = zelTake(ZelTransform_getSummary(ZelSceneObject_getTransform(mesh)));
  EXPECT_EQ(identity, "identity transform (no change)");

  ZelSceneObject group = ZelSceneObject_makeFromString("{\"type\":\"group\",\"name\":\"G\",\"childObjects\":[]}");
  ZelHeld hg(group);
  ASSERT_NE(ZelSceneObject_getChildObjects(group), nullptr);
  EXPECT_EQ(ZelListGetCount_ZelSceneObject(ZelSceneObject_getChildObjects(group)), 0u);

  ZelSceneObject fisheye = ZelSceneObject_makeFromString("{\"type\":\"camera-fisheye\",\"cameraDistanceMax\":5}");
  ZelHeld hf(fisheye);
  EXPECT_EQ(ZelSceneObject_getCameraDistanceMax(fisheye), 1000);

  // A text without a wrap width has an unbounded one, written as the text "inf".
  ZelSceneObject text = ZelSceneObject_makeFromString("{\"type\":\"text\"}");
  ZelHeld ht(text);
  EXPECT_TRUE(std::isinf(ZelSceneObject_getTextWrapWidth(text)));
  json_object *js = ZelSceneObject_getJson(text);
  EXPECT_STREQ(json_object_get_string(json_object_object_get(js, "textWrapWidth")), "inf");
  EXPECT_TRUE(json_object_is_type(json_object_object_get(js, "textWrapWidth"), json_type_string));
  json_object_put(js);

  // Ids past 2^32 and past 2^63 survive.
  for (uint64_t id : {(uint64_t(1) << 32) + 5, uint64_t(0xfedcba9876543210ull)}) {
    ZelSceneObject o = ZelSceneObject_makeEmpty();
    ZelHeld held(o);
    ZelSceneObject_setType(o, ZelSceneObjectSubType_Group);
    ZelSceneObject_setId(o, id);
    ZelSceneObject back = ZelSceneObject_makeFromString(zelTake(ZelSceneObject_getString(o)).c_str());
    ZelHeld hb(back);
    EXPECT_EQ(ZelSceneObject_getId(back), id);
  }

  // An empty object writes what the reader cannot take back.
  ZelSceneObject empty = zelNamed("E", ZelSceneObjectSubType_Empty);
  ZelHeld he(empty);
  js = ZelSceneObject_getJson(empty);
  EXPECT_EQ(keys(js), (std::vector<std::string>{"id", "type", "name", "transform"}));
  json_object_put(js);
  EXPECT_EQ(ZelSceneObject_getJson(nullptr), nullptr);
  EXPECT_EQ(zelTake(ZelSceneObject_getString(nullptr)), "null");
}

TEST_F(ZelSceneObjectJsonTest, ObjectSummariesCountTheTree) {
  ZelShader shader = ZelShader_makeUnlitColorShader(ZelColor{1, 0, 0, 1});
  ZelMesh quad = ZelMesh_makeQuad();
  ZelSceneObject two = zelGroup("pair", {ZelSceneObject_makeMesh(quad, shader, ZelTransform_makeIdentity()),
                                         ZelSceneObject_makeMesh(quad, shader, ZelTransform_makeIdentity())});
  ZelHeld h2(two);
  ZelSceneObject_setId(two, 3);
  EXPECT_EQ(zelTake(ZelSceneObject_getSummary(two)),
            "<div>object named \"pair\"</div><div>0 vertices, 0 elements</div>"
            "<div>identity transform (no change)</div><div>id 3</div><div>2 child objects</div>"
            "<div>2 descendants</div><div>total, including descendants:</div><div>8 vertices, 12 elements</div>"
            "<div>shaders:<ul><li>Color Shader (Unlit)</li></ul></div>");

  ZelSceneObject one = zelGroup("one", {ZelSceneObject_makeMesh(quad, nullptr, ZelTransform_makeIdentity())});
  ZelHeld h1(one);
  std::string s = zelTake(ZelSceneObject_getSummary(one));
  EXPECT_NE(s.find("<div>1 child object</div><div>1 descendant</div>"), std::string::npos) << s;
  EXPECT_NE(s.find("<li>Default Shader (Checkerboard)</li>"), std::string::npos) << s;

  ZelSceneObject leaf = ZelSceneObject_makeEmpty();
  ZelHeld hl(leaf);
  EXPECT_EQ(zelTake(ZelSceneObject_getSummary(leaf)),
            "<div>object named \"\"</div><div>0 vertices, 0 elements</div>"
            "<div>identity transform (no change)</div><div>id 0</div><div>0 child objects</div>");
  EXPECT_EQ(zelTake(ZelSceneObject_getSummary(nullptr)), "no object");

  // The statistics add to what the counters hold.
  uint64_t descendants = 10, vertices = 1, elements = 2;
  ZelSceneObject tree = zelGroup("T", {zelGroup("A", {ZelSceneObject_makeMesh(quad, nullptr, ZelTransform_makeIdentity())}),
                                       ZelSceneObject_makeMesh(quad, nullptr, ZelTransform_makeIdentity())});
  ZelHeld ht(tree);
  ZelSceneObject_getStatistics(tree, &descendants, &vertices, &elements);
  EXPECT_EQ(descendants, 13u);
  EXPECT_EQ(vertices, 9u);
  EXPECT_EQ(elements, 14u);
  ZelSceneObject_getStatistics(nullptr, &descendants, &vertices, &elements);
  EXPECT_EQ(descendants, 13u);
}

TEST_F(ZelSceneObjectJsonTest, CameraLightAndTextSummaries) {
  ZelSceneObject cam = ZelSceneObject_makeDefaultCamera();
  ZelHeld hc(cam);
  // Rotation degrees carry the inverted sign.
  EXPECT_EQ(zelTake(ZelSceneObject_getSummary(cam)),
            "<div>camera-perspective named \"default camera\"</div><div>at (0, 0, 1)</div>"
            "<div>rotated (-0, -0, -0)</div><div>90° field of view</div>"
            "<div>shows objects between depth 0.1 and 10</div>");

  ZelSceneObject ortho = ZelSceneObject_makeOrthographicCamera(
      nullptr, ZelTransform_makeEuler(zelPoint(0, 0, 0), zelPoint(0, 1.5707964f, 0), zelPoint(1, 1, 1)), 2, -1, 1);
  ZelHeld ho(ortho);
  EXPECT_EQ(zelTake(ZelSceneObject_getSummary(ortho)),
            "<div>camera-orthographic named \"\"</div><div>at (0, 0, 0)</div><div>rotated (-0, -90, -0)</div>"
            "<div>2 unit width</div><div>shows objects between depth -1 and 1</div>");

  // The copy that findCamera hands out has a quaternion transform; it still shows its rotation.
  ZelSceneObject turned = ZelSceneObject_makePerspectiveCamera(
      nullptr, ZelTransform_makeEuler(zelPoint(0, 0, 0), zelPoint(0, 0, 0.7853982f), zelPoint(1, 1, 1)), 60, 1, 2);
  ZelSceneObject tree = zelGroup("G", {turned}, zelTranslation(0, 1, 0));
  ZelHeld ht(tree);
  ZelSceneObject found = nullptr;
  ASSERT_TRUE(ZelSceneObject_findCamera(tree, nullptr, &found));
  ZelHeld hf(found);
  std::string s = zelTake(ZelSceneObject_getSummary(found));
  EXPECT_NE(s.find("<div>at (0, 1, 0)</div><div>rotated ("), std::string::npos) << s;
  EXPECT_NE(s.find(", -45)</div>"), std::string::npos) << s;

  ZelSceneObject fish = ZelSceneObject_makeFisheyeCamera(ZelText_make("F"), ZelTransform_makeIdentity(), 180, 0, 0);
  ZelHeld hfi(fish);
  s = zelTake(ZelSceneObject_getSummary(fish));
  EXPECT_NE(s.find("<div>180° field of view (fisheye)</div><div>shows objects between depth 0 and 1000</div>"),
            std::string::npos)
      << s;

  ZelSceneObject ambient = ZelSceneObject_makeAmbientLight(ZelColor{1, 1, 1, 1}, 0.5f);
  ZelHeld ha(ambient);
  std::string color = zelTake(ZelColor_getShortSummary(ZelColor{1, 1, 1, 1}));
  EXPECT_EQ(zelTake(ZelSceneObject_getSummary(ambient)),
            "<div>light-ambient</div><div>color " + color + "</div><div>brightness 0.5</div>");
  ZelSceneObject point = ZelSceneObject_makePointLight(ZelColor{1, 1, 1, 1}, 0.5f, zelPoint(1, 2, 3), 4, 0.25f);
  ZelHeld hp(point);
  EXPECT_EQ(zelTake(ZelSceneObject_getSummary(point)),
            "<div>light-point</div><div>color " + color +
                "</div><div>brightness 0.5</div><div>position (1, 2, 3)</div><div>range 4 units (0.25 sharpness)</div>");
  ZelSceneObject spot = ZelSceneObject_makeSpotlight(ZelColor{1, 1, 1, 1}, 1, ZelTransform_makeIdentity(),
                                                     1.5707964f, 4, 0.5f);
  ZelHeld hs(spot);
  s = zelTake(ZelSceneObject_getSummary(spot));
  EXPECT_NE(s.find("</div><div>direction ("), std::string::npos) << s;
  EXPECT_NE(s.find("<div>cone 90°</div>"), std::string::npos) << s;

  ZelSceneObject text = ZelSceneObject_makeText(ZelText_make("Hello"), ZelFont_makeDefault(), false, 1);
  ZelHeld htx(text);
  ZelSceneObject_setTranslation(text, zelPoint(0.5f, -1, 0));
  ZelSceneObject_setId(text, 9);
  std::string font = zelTake(ZelFont_getSummary(ZelFont_makeDefault()));
  EXPECT_EQ(zelTake(ZelSceneObject_getSummary(text)),
            "<div>\"Hello\"</div><div>" + font + "at (0.5,-1)</div><div>id 9</div>");
}

TEST_F(ZelSceneObjectJsonTest, DumpIndentsByDepth) {
  ZelSceneObject tree = zelGroup("G", {ZelSceneObject_makeMesh(ZelMesh_makeQuad(), nullptr, ZelTransform_makeIdentity()),
                                       nullptr});
  ZelHeld ht(tree);
  testing::internal::CaptureStderr();
  ZelSceneObject_dump(tree);
  std::string out = testing::internal::GetCapturedStderr();
  EXPECT_EQ(out.rfind("group (identity transform (no change)) \n\tmesh (identity transform (no change)) "
                      "4 vertices, 6 elements, shader 'Default Shader (Checkerboard)' (",
                      0),
            0u)
      << out;
  EXPECT_NE(out.find(")\n\tno object\n"), std::string::npos) << out;
}

// The check of JSON from outside refuses a member of the wrong kind, with its place in the tree, and takes
// an object whose optional members are left out.
TEST_F(ZelSceneObjectJsonTest, AMemberOfTheWrongKindIsRefused) {
  struct Row {
    const char *json;
    const char *why;  // NULL: taken
  } rows[] = {
      {R"({"type":"text"})", nullptr},
      {R"({"type":"text","text":"Hi","transform":"identity","textFont":{"pointSize":12},"textWrapWidth":"inf",
           "textScaleWithScene":true,"id":7,"name":null,"children":5})", nullptr},
      {R"({"type":"group","childObjects":[{"type":"text","text":"a"},null]})", nullptr},
      {R"({"type":"camera-perspective","cameraFieldOfView":90,"cameraDistanceMin":"0.1",
           "transform":{"translation":[0,0,1],"eulerRotation":[0,0],"scale":[1,1,1]}})", nullptr},
      {R"({"type":"light-point","lightColor":{"r":1},"lightBrightness":0.5,"name":"Key"})", nullptr},
      {R"({"type":"mesh","mesh":{},"shader":{},"isRealSize":"no","blendMode":"multiply"})", nullptr},
      // Read as no object: what an object of type 0 writes, and one without a type.
      {R"({"id":0,"type":"empty","name":"E","transform":"identity"})", nullptr},
      {R"({"name":"no type"})", nullptr},
      {R"({"type":"group","childObjects":[{"type":"empty"},{}]})", nullptr},
      {R"({"type":"empty","text":12})", "\"text\": a text is a string, not int"},
      {R"({"type":null})", "\"type\": null names no kind"},
      {R"({"type":"text\u0000junk"})", "\"type\": \"text\\u0000junk\" names no kind"},
      {R"({"type":"text","name":"a\u0000b"})", "\"name\": \"a\\u0000b\" holds a NUL, which no text can"},
      {R"({"type":"light-ambient","lightBrightness":"1\u0000"})", "\"lightBrightness\": \"1\\u0000\" is not a number"},
      {R"({"type":"text","text":12,"transform":"x","children":5})", "\"text\": a text is a string, not int"},
      {R"({"type":"text","transform":"x"})", "\"transform\": \"x\" is not \"identity\""},
      {R"({"type":"text","transform":5})", "\"transform\": a transform is an object or \"identity\", not int"},
      {R"({"type":"text","transform":{"translation":"0, 0"}})",
       "\"transform\": \"translation\": a list is an array, not string"},
      {R"({"type":"text","transform":{"scale":[1,"x",1]}})", "\"transform\": \"scale\": item 2: \"x\" is not a number"},
      {R"({"type":"text","id":"7"})", "\"id\": \"7\" is not a signed 64-bit integer"},
      {R"({"type":"text","id":99999999999999999999999})", "\"id\": 99999999999999999999999.0 is not a signed 64-bit integer"},
      {R"({"type":"text","textFont":"big"})", "\"textFont\": a font is an object, not string"},
      {R"({"type":"text","textWrapWidth":"wide"})", "\"textWrapWidth\": \"wide\" is not a number"},
      {R"({"type":"text","textScaleWithScene":[]})", "\"textScaleWithScene\": a boolean is needed, not array"},
      {R"({"type":"camera-stereo","cameraIntraocularDistance":true})",
       "\"cameraIntraocularDistance\": a number is needed, not boolean"},
      {R"({"type":"light-spot","lightColor":"red"})", "\"lightColor\": \"red\" is neither"},
      {R"({"type":"mesh","mesh":{"pointer":1234}})", "\"mesh\": no mesh at 0x4d2"},
      {R"({"type":"mesh","mesh":7})", "\"mesh\": a mesh is an object, not int"},
      {R"({"type":"mesh","shader":{"pointer":1234}})", "\"shader\": no shader at 0x4d2"},
      {R"({"type":"mesh","shader":{"pointer":"x"}})", "\"shader\": \"pointer\" is not an integer"},
      {R"({"type":"mesh","blendMode":"louder"})", "\"blendMode\": \"louder\" is not one of"},
      {R"({"type":"group","childObjects":5})", "\"childObjects\": a list is an array, not int"},
      {R"({"type":"group","childObjects":[{"type":"text"},{"type":"group","childObjects":[{"type":"text","text":1}]}]})",
       "\"childObjects\" item 2: \"childObjects\" item 1: \"text\": a text is a string, not int"},
      {R"({"type":"group","childObjects":[{"type":"hologram"}]})", "\"childObjects\" item 1: \"type\": \"hologram\" names no kind"},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.json);
    std::string widened;  // as a text from outside is parsed
    ZelJson js(zel::json::widenIntegers(row.json, widened));
    ASSERT_NE(js.get(), nullptr);
    std::string why = zelTake(ZelSceneObject_getJsonProblem(js.get()));
    if (!row.why) {
      EXPECT_EQ(why, "(null)");
      EXPECT_EQ(zelTake(ZelLayer_getJsonProblem(js.get())), "(null)");
    } else {
      EXPECT_EQ(why.rfind(row.why, 0), 0u) << why;
    }
  }
}

// Readers recurse once per level of the text, which the JSON parser bounds: nesting it refuses reads as no
// object (200,000 levels here), and nesting it takes reads whole.
TEST_F(ZelSceneObjectJsonTest, NestingOfTheTextIsBoundedByTheParser) {
  auto nested = [](int levels) {
    std::string open, close;
    for (int i = 0; i < levels; ++i) {
      open += "{\"type\":\"group\",\"childObjects\":[";
      close += "]}";
    }
    return open + "{\"type\":\"empty\"}" + close;
  };
  EXPECT_EQ(ZelSceneObject_makeFromString(nested(200000).c_str()), nullptr);
  ZelList_ZelSceneObject list = ZelList_ZelSceneObject_makeFromString(("[" + nested(200000) + "]").c_str());
  ZelHeld hl(list);
  EXPECT_EQ(ZelListGetCount_ZelSceneObject(list), 0u);
  ZelSceneObject shallow = ZelSceneObject_makeFromString(nested(10).c_str());
  ZelHeld hs(shallow);
  int depth = 0;
  for (ZelSceneObject o = shallow; ZelSceneObject_getType(o) == ZelSceneObjectSubType_Group; o = zelChild(o, 1)) ++depth;
  EXPECT_EQ(depth, 10);
}

}  // namespace
