// Scene objects: ids, constructors, setters and getters, copying and freeing. Meshes upload, so these run
// with the shared GL context.

#include <cmath>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/ZelHeapCheck.h"
#include "tests/type/sceneobject/ZelSceneObjectTesting.h"
#include "type/ZelImage.h"

namespace {

class ZelSceneObjectTest : public ZelHeapCheckedTest {};

TEST_F(ZelSceneObjectTest, IdsCountUpAndStayUniqueAcrossThreads) {
  uint64_t a = ZelSceneObject_getNextId();
  EXPECT_GE(a, 1u);
  EXPECT_EQ(ZelSceneObject_getNextId(), a + 1);

  constexpr int threads = 8, perThread = 2000;
  std::vector<std::vector<uint64_t>> ids(threads);
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t)
    workers.emplace_back([&ids, t] {
      for (int i = 0; i < perThread; ++i) ids[t].push_back(ZelSceneObject_getNextId());
    });
  for (std::thread &w : workers) w.join();
  std::set<uint64_t> all;
  for (auto &v : ids) all.insert(v.begin(), v.end());
  EXPECT_EQ(all.size(), size_t(threads * perThread));
  EXPECT_GT(*all.begin(), a + 1);

  ZelSceneObject o = ZelSceneObject_makeEmpty();
  ZelHeld held(o);
  EXPECT_EQ(ZelSceneObject_getId(o), 0u);
  ZelSceneObject_setId(o, 0x1234567890ull);
  ZelSceneObject c = ZelSceneObject_copy(o);
  ZelHeld heldCopy(c);
  EXPECT_EQ(ZelSceneObject_getId(c), 0x1234567890ull);
}

TEST_F(ZelSceneObjectTest, EmptyObjectAndNullObject) {
  ZelSceneObject o = ZelSceneObject_makeEmpty();
  ZelHeld held(o);
  EXPECT_EQ(ZelSceneObject_getType(o), ZelSceneObjectSubType_Empty);
  EXPECT_EQ(ZelSceneObject_getName(o), nullptr);
  EXPECT_EQ(ZelSceneObject_getMesh(o), nullptr);
  EXPECT_EQ(ZelSceneObject_getShader(o), nullptr);
  EXPECT_EQ(ZelSceneObject_getTransform(o).kind, ZelTransform_Euler);
  EXPECT_EQ(ZelSceneObject_getTransform(o).scale.x, 1);

  // NULL: setters do nothing, getters give the empty values.
  ZelText x = ZelText_make("x");
  ZelHeld hx(x);
  ZelSceneObject_setName(nullptr, x);
  ZelSceneObject_setId(nullptr, 5);
  ZelSceneObject_setBlendMode(nullptr, ZelBlendMode(3));
  EXPECT_EQ(ZelSceneObject_getType(nullptr), ZelSceneObjectSubType_Empty);
  EXPECT_EQ(ZelSceneObject_getId(nullptr), 0u);
  EXPECT_FALSE(ZelSceneObject_isRealSize(nullptr));
  EXPECT_EQ(ZelSceneObject_getLightColor(nullptr).a, 0);
  EXPECT_EQ(ZelSceneObject_getTranslation(nullptr).x, 0);
  EXPECT_EQ(ZelSceneObject_getTransform(nullptr).scale.y, 1);
  EXPECT_EQ(ZelSceneObject_getTextFont(nullptr).pointSize, ZelFont_makeDefault().pointSize);
  EXPECT_EQ(ZelSceneObject_copy(nullptr), nullptr);

  // Populated: not NULL and not empty.
  EXPECT_FALSE(ZelSceneObject_isPopulated(nullptr));
  EXPECT_FALSE(ZelSceneObject_isPopulated(o));
  ZelSceneObject g = ZelSceneObject_makeGroup(nullptr, ZelTransform_makeIdentity());
  ZelHeld heldGroup(g);
  EXPECT_TRUE(ZelSceneObject_isPopulated(g));
}

TEST_F(ZelSceneObjectTest, MeshQuadAndImageConstructors) {
  ZelMesh quad = ZelMesh_makeQuadWithoutNormals();
  ZelSceneObject m = ZelSceneObject_makeMesh(quad, nullptr, ZelTransform_makeIdentity());
  ZelHeld hm(m);
  EXPECT_EQ(ZelSceneObject_getShader(m), ZelShader_makeDefaultShader());
  ZelSceneObject none = ZelSceneObject_makeMesh(nullptr, nullptr, ZelTransform_makeIdentity());
  ZelHeld hn(none);
  EXPECT_EQ(ZelSceneObject_getShader(none), nullptr);
  EXPECT_EQ(ZelSceneObject_getType(none), ZelSceneObjectSubType_Mesh);

  ZelSceneObject q = ZelSceneObject_makeQuad(nullptr, zelPoint(1, 2, 3), zelPoint(90, 0, 0), 4, 5);
  ZelHeld hq(q);
  ZelTransform t = ZelSceneObject_getTransform(q);
  EXPECT_EQ(ZelSceneObject_getMesh(q), quad);
  EXPECT_FLOAT_EQ(t.eulerRotation.x, 1.5707963f);
  EXPECT_EQ(t.eulerRotation.y, 0);
  EXPECT_EQ(t.translation.z, 3);
  EXPECT_EQ(t.scale.x, 4);
  EXPECT_EQ(t.scale.y, 5);
  EXPECT_EQ(t.scale.z, 1);
  ZelSceneObject qn = ZelSceneObject_makeQuadWithNormals(nullptr, zelPoint(0, 0, 0), zelPoint(0, 0, 0), 1, 1);
  ZelHeld hqn(qn);
  EXPECT_EQ(ZelSceneObject_getMesh(qn), ZelMesh_makeQuad());

  ZelImage image = ZelImage_makeColorImage(ZelColor{1, 0, 0, 1}, 200, 100);
  ASSERT_NE(image, nullptr);
  ZelHeld hi(image);
  ZelSceneObject img = ZelSceneObject_makeImage(image, zelPoint(0, 0, 0), zelPoint(0, 0, 0), 2, 1);
  ZelHeld himg(img);
  EXPECT_EQ(ZelSceneObject_getTransform(img).scale.x, 2);
  EXPECT_EQ(ZelSceneObject_getTransform(img).scale.y, 1);
  EXPECT_STREQ(ZelSceneObject_getShader(img)->name, "Image Shader (Unlit)");
  ZelSceneObject lit = ZelSceneObject_makeLitImage(image, zelPoint(0, 0, 0), zelPoint(0, 0, 0), 1, 1,
                                                   ZelColor{1, 1, 1, 1}, 0.5);
  ZelHeld hlit(lit);
  EXPECT_EQ(ZelSceneObject_getMesh(lit), ZelMesh_makeQuad());
  EXPECT_FLOAT_EQ(ZelSceneObject_getTransform(lit).scale.y, 0.5f);
  EXPECT_STREQ(ZelSceneObject_getShader(lit)->name, "Image Shader (Lit)");
  EXPECT_EQ(ZelSceneObject_makeImage(nullptr, zelPoint(0, 0, 0), zelPoint(0, 0, 0), 2, 1), nullptr);
  EXPECT_EQ(ZelSceneObject_makeLitImage(nullptr, zelPoint(0, 0, 0), zelPoint(0, 0, 0), 2, 1, ZelColor{}, 1), nullptr);
}

TEST_F(ZelSceneObjectTest, CubeConstructors) {
  ZelShader front = ZelShader_makeUnlitColorShader(ZelColor{1, 0, 0, 1});
  ZelSceneObject cube = ZelSceneObject_makeCube(zelTranslation(0, 1, 0), front, nullptr, nullptr, nullptr, nullptr,
                                                nullptr);
  ZelHeld hc(cube);
  ASSERT_EQ(ZelSceneObject_getType(cube), ZelSceneObjectSubType_Group);
  EXPECT_EQ(ZelSceneObject_getTranslation(cube).y, 1);
  ASSERT_EQ(ZelListGetCount_ZelSceneObject(ZelSceneObject_getChildObjects(cube)), 6u);
  struct Face {
    ZelPoint3d translation, rotation;
  };
  const Face faces[6] = {{zelPoint(0, 0, 0.5f), zelPoint(0, 0, 0)},       {zelPoint(-0.5f, 0, 0), zelPoint(0, -1.5707964f, 0)},
                         {zelPoint(0.5f, 0, 0), zelPoint(0, 1.5707964f, 0)}, {zelPoint(0, 0, -0.5f), zelPoint(0, 3.1415927f, 0)},
                         {zelPoint(0, 0.5f, 0), zelPoint(-1.5707964f, 0, 0)}, {zelPoint(0, -0.5f, 0), zelPoint(1.5707964f, 0, 0)}};
  for (unsigned i = 0; i < 6; ++i) {
    SCOPED_TRACE(i);
    ZelSceneObject f = zelChild(cube, i + 1);
    ZelTransform t = ZelSceneObject_getTransform(f);
    EXPECT_EQ(ZelSceneObject_getMesh(f), ZelMesh_makeQuad());
    EXPECT_TRUE(ZelPoint3d_areEqual(t.translation, faces[i].translation));
    EXPECT_TRUE(ZelPoint3d_areEqual(t.eulerRotation, faces[i].rotation));
    // A face without a shader of its own is drawn with the default shader.
    EXPECT_EQ(ZelSceneObject_getShader(f), i == 0 ? front : ZelShader_makeDefaultShader());
  }

  // Subdivisions clamp to 2..512; opposite faces share a plane.
  ZelSceneObject multi = ZelSceneObject_makeCubeMulti(ZelTransform_makeIdentity(), 1, 1000, 5, nullptr, nullptr,
                                                      nullptr, nullptr, nullptr, nullptr);
  ZelHeld hm(multi);
  const unsigned long expected[6] = {2 * 512, 5 * 512, 5 * 512, 2 * 512, 2 * 5, 2 * 5};
  for (unsigned i = 0; i < 6; ++i)
    EXPECT_EQ(ZelSceneObject_getVertexCount(zelChild(multi, i + 1)), expected[i]) << i;
  EXPECT_EQ(ZelSceneObject_getMesh(zelChild(multi, 1)), ZelSceneObject_getMesh(zelChild(multi, 4)));
  EXPECT_EQ(ZelSceneObject_getMesh(zelChild(multi, 2)), ZelSceneObject_getMesh(zelChild(multi, 3)));
  EXPECT_EQ(ZelSceneObject_getMesh(zelChild(multi, 5)), ZelSceneObject_getMesh(zelChild(multi, 6)));

  ZelSceneObject one = ZelSceneObject_makeCube1(nullptr, ZelTransform_makeIdentity());
  ZelHeld h1(one);
  EXPECT_EQ(ZelSceneObject_getMesh(one), ZelMesh_makeCube());
  EXPECT_EQ(ZelSceneObject_getShader(one), ZelShader_makeDefaultShader());
  ZelSceneObject colored = ZelSceneObject_makeCube_ZelColor(ZelColor{0, 1, 0, 1}, ZelTransform_makeIdentity());
  ZelHeld h2(colored);
  EXPECT_STREQ(ZelSceneObject_getShader(colored)->name, "Color Shader (Lit)");

  // A cubemap's faces on a 2x2x2 grid; a face without an image gets the default shader.
  ZelImage image = ZelImage_makeColorImage(ZelColor{1, 0, 0, 1}, 4, 4);
  ZelCubemap cubemap = ZelCubemap_makeFromImages(image, nullptr, image, image, image, image);
  ZelHeld hcm(cubemap);
  ZelSceneObject mapped = ZelSceneObject_makeCube_ZelCubemap(cubemap, zelTranslation(0, 0, -2));
  ZelHeld h3(mapped);
  ASSERT_EQ(ZelListGetCount_ZelSceneObject(ZelSceneObject_getChildObjects(mapped)), 6u);
  EXPECT_EQ(ZelSceneObject_getTranslation(mapped).z, -2);
  for (unsigned i = 0; i < 6; ++i) {
    ZelSceneObject face = zelChild(mapped, i + 1);
    EXPECT_EQ(ZelSceneObject_getVertexCount(face), 4u) << i;
    EXPECT_STREQ(ZelSceneObject_getShader(face)->name, i == 1 ? "Default Shader (Checkerboard)" : "Image Shader (Lit)")
        << i;
  }
}

TEST_F(ZelSceneObjectTest, CamerasLightsAndText) {
  ZelSceneObject cam = ZelSceneObject_makeDefaultCamera();
  ZelHeld hc(cam);
  EXPECT_EQ(ZelSceneObject_getType(cam), ZelSceneObjectSubType_PerspectiveCamera);
  EXPECT_STREQ(ZelSceneObject_getName(cam), "default camera");
  EXPECT_EQ(ZelSceneObject_getTranslation(cam).z, 1);
  EXPECT_EQ(ZelSceneObject_getCameraFieldOfView(cam), 90);
  EXPECT_FLOAT_EQ(ZelSceneObject_getCameraDistanceMin(cam), 0.1f);
  EXPECT_EQ(ZelSceneObject_getCameraDistanceMax(cam), 10);
  EXPECT_EQ(ZelSceneObject_getCameraWidth(cam), 0);

  ZelSceneObject fish = ZelSceneObject_makeFisheyeCamera(nullptr, ZelTransform_makeIdentity(), 180, 0.5f, 0.25f);
  ZelHeld hf(fish);
  EXPECT_EQ(ZelSceneObject_getCameraDistanceMin(fish), 0);
  EXPECT_EQ(ZelSceneObject_getCameraDistanceMax(fish), 1000);
  EXPECT_EQ(ZelSceneObject_getCameraVignetteSharpness(fish), 0.25f);
  ZelSceneObject stereo = ZelSceneObject_makeStereoCamera(ZelText_make("S"), ZelTransform_makeIdentity(), 60, 1, 2,
                                                          3, 0.1f);
  ZelHeld hs(stereo);
  EXPECT_EQ(ZelSceneObject_getCameraConfocalDistance(stereo), 3);
  EXPECT_EQ(ZelSceneObject_getCameraIntraocularDistance(stereo), 0.1f);
  ZelSceneObject ortho = ZelSceneObject_makeOrthographicCamera(nullptr, ZelTransform_makeIdentity(), 2, -1, 1);
  ZelHeld ho(ortho);
  EXPECT_EQ(ZelSceneObject_getCameraWidth(ortho), 2);

  // Sharpness is clamped to 0..1, and NaN is stored as 1.
  const float sharpness[][2] = {{1.5f, 1}, {-0.2f, 0}, {NAN, 1}, {0.5f, 0.5f}};
  for (const auto &row : sharpness) {
    ZelSceneObject p = ZelSceneObject_makePointLight(ZelColor{1, 1, 1, 1}, 1, zelPoint(1, 2, 3), 4, row[0]);
    ZelHeld hp(p);
    ZelSceneObject s = ZelSceneObject_makeSpotlight(ZelColor{1, 1, 1, 1}, 1, ZelTransform_makeIdentity(), 0.5f, 4,
                                                    row[0]);
    ZelHeld hsp(s);
    EXPECT_EQ(ZelSceneObject_getLightSharpness(p), row[1]) << row[0];
    EXPECT_EQ(ZelSceneObject_getLightSharpness(s), row[1]) << row[0];
    EXPECT_STREQ(ZelSceneObject_getName(p), "Point Light");
    EXPECT_STREQ(ZelSceneObject_getName(s), "Spot Light");
    EXPECT_EQ(ZelSceneObject_getTranslation(p).y, 2);
    EXPECT_EQ(ZelSceneObject_getLightCone(p), 0);
    EXPECT_EQ(ZelSceneObject_getLightCone(s), 0.5f);
  }
  ZelSceneObject ambient = ZelSceneObject_makeAmbientLight(ZelColor{0.5f, 0.5f, 0.5f, 1}, 0.3f);
  ZelHeld ha(ambient);
  EXPECT_STREQ(ZelSceneObject_getName(ambient), "Ambient Light");
  EXPECT_EQ(ZelSceneObject_getLightBrightness(ambient), 0.3f);
  EXPECT_EQ(ZelSceneObject_getLightColor(ambient).r, 0.5f);

  ZelFont font = ZelFont_makeDefault();
  font.fontName = ZelText_make("Avenir-Medium");
  ZelSceneObject text = ZelSceneObject_makeText(ZelText_make("Hello"), font, true, 1.5f);
  ZelHeld ht(text);
  EXPECT_STREQ(ZelSceneObject_getText(text), "Hello");
  EXPECT_STREQ(ZelSceneObject_getTextFont(text).fontName, "Avenir-Medium");
  EXPECT_TRUE(ZelSceneObject_shouldTextScaleWithScene(text));
  EXPECT_EQ(ZelSceneObject_getTextWrapWidth(text), 1.5f);
  ZelSceneObject c = ZelSceneObject_copy(text);
  ZelHeld hcopy(c);
  EXPECT_EQ(ZelSceneObject_getText(c), ZelSceneObject_getText(text));
  EXPECT_STREQ(ZelSceneObject_getTextFont(c).fontName, "Avenir-Medium");
}

TEST_F(ZelSceneObjectTest, SettersKeepEachTypeToItsOwnValues) {
  ZelSceneObject m = ZelSceneObject_makeMesh(ZelMesh_makeQuad(), nullptr, ZelTransform_makeIdentity());
  ZelHeld hm(m);
  // Only a group takes a child list, only a text a text.
  ZelList_ZelSceneObject list = ZelListCreate_ZelSceneObject();
  ZelHeld hl(list);
  ZelSceneObject_setChildObjects(m, list);
  EXPECT_EQ(ZelSceneObject_getChildObjects(m), nullptr);
  ZelText no = ZelText_make("no");
  ZelHeld hno(no);
  ZelSceneObject_setText(m, no);
  EXPECT_EQ(ZelSceneObject_getText(m), nullptr);

  // Setting the value already held keeps it alive.
  ZelText name = ZelText_make("same");
  ZelSceneObject_setName(m, name);
  ZelSceneObject_setName(m, ZelSceneObject_getName(m));
  EXPECT_STREQ(ZelSceneObject_getName(m), "same");

  // A group turned into a text keeps its list apart from the text, and freeing releases both.
  ZelSceneObject g = zelGroup("G", {ZelSceneObject_makeEmpty()});
  ZelSceneObject_setType(g, ZelSceneObjectSubType_Text);
  ZelSceneObject_setText(g, ZelText_make("now a text"));
  EXPECT_EQ(ZelSceneObject_getChildObjects(g), nullptr);
  EXPECT_STREQ(ZelSceneObject_getText(g), "now a text");
  ZelRetain(g);
  ZelRelease(g);

  ZelSceneObject_setTranslation(m, zelPoint(1, 2, 3));
  ZelSceneObject_translate(m, zelPoint(1, 1, 1));
  ZelSceneObject_setScale(m, zelPoint(2, 2, 2));
  ZelSceneObject_scale(m, zelPoint(1, 3, 0.5f));
  EXPECT_TRUE(ZelPoint3d_areEqual(ZelSceneObject_getTranslation(m), zelPoint(2, 3, 4)));
  EXPECT_TRUE(ZelPoint3d_areEqual(ZelSceneObject_getTransform(m).scale, zelPoint(2, 6, 1)));
  // Its own transform first, then the one given.
  ZelSceneObject_setTransform(m, zelTranslation(1, 0, 0));
  ZelSceneObject_transform(m, ZelTransform_makeEuler(zelPoint(0, 0, 0), zelPoint(0, 0, 1.5707964f), zelPoint(1, 1, 1)));
  float matrix[16];
  ZelTransform_getMatrix(ZelSceneObject_getTransform(m), matrix);
  EXPECT_NEAR(matrix[12], 0, 1e-6);
  EXPECT_NEAR(matrix[13], 1, 1e-6);
}

TEST_F(ZelSceneObjectTest, CopiesAreDeepInStructureAndShareLeaves) {
  ZelShader shader = ZelShader_makeUnlitColorShader(ZelColor{0, 0, 1, 1});
  ZelMesh mesh = ZelMesh_makeQuad();
  auto leaf = [&](const char *name) {
    ZelSceneObject o = ZelSceneObject_makeMesh(mesh, shader, zelTranslation(1, 0, 0));
    ZelSceneObject_setName(o, ZelText_make(name));
    return o;
  };
  ZelSceneObject source = zelGroup("root", {zelGroup("A", {leaf("a1")}), zelGroup("B", {leaf("b1"), leaf("b2")})});
  ZelRetain(source);
  ZelSceneObject_setId(source, 7);
  ZelSceneObject copy = ZelSceneObject_copy(source);
  ZelHeld hc(copy);

  EXPECT_NE(copy, source);
  EXPECT_EQ(ZelSceneObject_getId(copy), 7u);
  EXPECT_NE(ZelSceneObject_getChildObjects(copy), ZelSceneObject_getChildObjects(source));
  for (unsigned long i = 1; i <= 2; ++i) {
    EXPECT_NE(zelChild(copy, i), zelChild(source, i));
    EXPECT_NE(ZelSceneObject_getChildObjects(zelChild(copy, i)), ZelSceneObject_getChildObjects(zelChild(source, i)));
  }
  ZelSceneObject b2 = zelChild(zelChild(source, 2), 2);
  ZelSceneObject b2copy = zelChild(zelChild(copy, 2), 2);
  EXPECT_NE(b2copy, b2);
  EXPECT_EQ(ZelSceneObject_getMesh(b2copy), mesh);
  EXPECT_EQ(ZelSceneObject_getShader(b2copy), shader);
  EXPECT_EQ(ZelSceneObject_getName(b2copy), ZelSceneObject_getName(b2));

  // The copy outlives its source (ASan reports any use of what the source freed).
  ZelRelease(source);
  EXPECT_STREQ(ZelSceneObject_getName(b2copy), "b2");
  EXPECT_STREQ(ZelSceneObject_getShader(b2copy)->name, "Color Shader (Unlit)");
  EXPECT_EQ(ZelListGetCount_ZelSceneObject(ZelSceneObject_getChildObjects(zelChild(copy, 2))), 2u);

  // A group without a list copies to a group without one.
  ZelSceneObject bare = ZelSceneObject_makeGroup(nullptr, ZelTransform_makeIdentity());
  ZelHeld hb(bare);
  ZelSceneObject bareCopy = ZelSceneObject_copy(bare);
  ZelHeld hbc(bareCopy);
  EXPECT_EQ(ZelSceneObject_getChildObjects(bareCopy), nullptr);
}

TEST_F(ZelSceneObjectTest, BlendModeAndFaceCullingReachEveryDescendant) {
  ZelMesh quad = ZelMesh_makeQuad();
  ZelMesh cube = ZelMesh_makeCube();
  ZelSceneObject tree = zelGroup("G", {ZelSceneObject_makeMesh(quad, nullptr, ZelTransform_makeIdentity()),
                                       zelGroup("A", {ZelSceneObject_makeMesh(cube, nullptr, ZelTransform_makeIdentity())})});
  ZelHeld ht(tree);
  ZelSceneObject_setBlendMode(tree, ZelBlendMode(5));
  EXPECT_EQ(ZelSceneObject_getBlendMode(tree), 5u);
  EXPECT_EQ(ZelSceneObject_getBlendMode(zelChild(zelChild(tree, 2), 1)), 5u);

  ZelSceneObject_setFaceCulling(tree, ZelMesh_CullFrontFaces);
  ZelSceneObject first = zelChild(tree, 1);
  ZelSceneObject nested = zelChild(zelChild(tree, 2), 1);
  EXPECT_NE(ZelSceneObject_getMesh(first), quad);
  EXPECT_NE(ZelSceneObject_getMesh(nested), cube);
  EXPECT_EQ(ZelMesh_getFaceCulling(ZelSceneObject_getMesh(first)), ZelMesh_CullFrontFaces);
  EXPECT_EQ(ZelMesh_getFaceCulling(ZelSceneObject_getMesh(nested)), ZelMesh_CullFrontFaces);
  EXPECT_EQ(ZelMesh_getFaceCulling(quad), ZelMesh_CullBackFaces);
  EXPECT_EQ(ZelMesh_getFaceCulling(cube), ZelMesh_CullBackFaces);
  // Groups stay without a mesh.
  EXPECT_EQ(ZelSceneObject_getMesh(tree), nullptr);
}

}  // namespace
