#include <gtest/gtest.h>
#include <json-c/json.h>

#include <string>

#include "platform/heap/ZelHeap.h"
#include "platform/heap/ZelHeapTesting.h"
#include "tests/support/ZelHeapCheck.h"
#include "tests/type/gl/ZelShaderDrawing.h"
#include "type/ZelCubemap.h"

using namespace zeltest;

namespace {

class ZelCubemapTest : public ZelHeapCheckedTest {};

std::string take(char *s) {
  std::string r = s ? s : "";
  free(s);
  return r;
}

ZelImage sizedImage(unsigned long w, unsigned long h) {
  std::vector<uint8_t> bytes(w * h * 4, 255);
  return imageFromBytes(bytes.data(), bytes.size(), GL_BGRA, w, h);
}

}  // namespace

TEST_F(ZelCubemapTest, NullFacesMakeAValidValue) {
  ZelCubemap c = ZelCubemap_makeFromImages(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  ZelCubemap_retain(c);
  EXPECT_EQ(take(ZelCubemap_getString(c)),
            R"({"front":null,"left":null,"right":null,"back":null,"top":null,"bottom":null})");
  EXPECT_EQ(take(ZelCubemap_getSummary(c)),
            "<table><tr><th>Front</th><td>0×0</td></tr><tr><th>Left</th><td>0×0</td></tr>"
            "<tr><th>Right</th><td>0×0</td></tr><tr><th>Back</th><td>0×0</td></tr>"
            "<tr><th>Top</th><td>0×0</td></tr><tr><th>Bottom</th><td>0×0</td></tr></table>");
  ZelCubemap_release(c);

  EXPECT_EQ(take(ZelCubemap_getString(nullptr)), "null");
  EXPECT_EQ(take(ZelCubemap_getSummary(nullptr)), "No cubemap");
  EXPECT_EQ(ZelCubemap_getTop(nullptr), nullptr);
}

TEST_F(ZelCubemapTest, JsonRoundTripAndMissingFaces) {
  ZelImage top = sizedImage(4, 2);
  ZelImage_retain(top);
  ZelImage front = sizedImage(3, 3);
  ZelImage_retain(front);
  ZelCubemap c = ZelCubemap_makeFromImages(front, nullptr, nullptr, nullptr, top, nullptr);
  ZelCubemap_retain(c);
  EXPECT_NE(take(ZelCubemap_getSummary(c)).find("<tr><th>Top</th><td>4×2</td></tr>"), std::string::npos);

  ZelCubemap copy = ZelCubemap_makeFromString(take(ZelCubemap_getString(c)).c_str());
  ZelCubemap_retain(copy);
  EXPECT_EQ(ZelCubemap_getFront(copy), front);
  EXPECT_EQ(ZelCubemap_getTop(copy), top);
  EXPECT_EQ(ZelCubemap_getLeft(copy), nullptr);
  ZelCubemap_release(copy);

  // Only "top": the other five faces are NULL.
  std::string onlyTop = "{\"top\":" + take(ZelImage_getString(top)) + "}";
  ZelCubemap partial = ZelCubemap_makeFromString(onlyTop.c_str());
  ZelCubemap_retain(partial);
  EXPECT_EQ(ZelCubemap_getTop(partial), top);
  for (ZelImage face : {ZelCubemap_getFront(partial), ZelCubemap_getLeft(partial), ZelCubemap_getRight(partial),
                        ZelCubemap_getBack(partial), ZelCubemap_getBottom(partial)})
    EXPECT_EQ(face, nullptr);
  ZelCubemap_release(partial);

  // Any JSON, even none, gives a cubemap.
  for (const char *text : {"", "[1,2]", "42", "{}"}) {
    ZelCubemap any = ZelCubemap_makeFromString(text);
    ASSERT_NE(any, nullptr) << text;
    ZelCubemap_retain(any);
    EXPECT_EQ(ZelCubemap_getBottom(any), nullptr);
    ZelCubemap_release(any);
  }

  ZelCubemap_release(c);
  ZelImage_release(front);
  ZelImage_release(top);
}

TEST_F(ZelCubemapTest, HoldsEachFaceOnceAndReleasesItOnce) {
  ZelImage image = sizedImage(2, 2);
  ZelImage_retain(image);
  ZelCubemap c = ZelCubemap_makeFromImages(image, image, image, nullptr, image, image);
  ZelCubemap_retain(c);
  EXPECT_EQ(ZelHeap_getReferenceCount(image), 6);
  ZelCubemap_release(c);
  EXPECT_EQ(ZelHeap_getReferenceCount(image), 1);
  ZelImage_release(image);
}

TEST(ZelCubemapDetails, ModuleDetailsParse) {
  json_object *js = json_tokener_parse(ZelCubemap__moduleDetails);
  ASSERT_NE(js, nullptr);
  json_object *v = nullptr;
  ASSERT_TRUE(json_object_object_get_ex(js, "title", &v));
  EXPECT_STREQ(json_object_get_string(v), "Cubemap");
  ASSERT_TRUE(json_object_object_get_ex(js, "keywords", &v));
  EXPECT_STREQ(json_object_to_json_string_ext(v, JSON_C_TO_STRING_PLAIN),
               R"(["skybox","environment map","360","180","VR","360vr"])");
  json_object_put(js);
}
