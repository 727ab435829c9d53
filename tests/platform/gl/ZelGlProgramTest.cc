#include <gtest/gtest.h>

#include <string>

#include "platform/gl/pool/ZelGlPool.h"
#include "platform/gl/pool/ZelGlProgram.h"
#include "tests/platform/gl/ZelGlTestSupport.h"
#include "tests/support/ZelHeapCheck.h"

using namespace zeltest;

namespace {

const char *kGeometryInputsVertex =
    "#version 120\n"
    "attribute vec2 position;\n"
    "varying vec3 geometryPosition; varying vec3 geometryNormal;\n"
    "varying vec2 geometryTextureCoordinate; varying vec4 geometryVertexColor;\n"
    "void main() { geometryPosition = vec3(position, 0.); geometryNormal = vec3(0., 0., 1.);\n"
    "  geometryTextureCoordinate = vec2(0.); geometryVertexColor = vec4(1.); gl_Position = vec4(position, 0., 1.); }\n";

const char *kCoordinateFragment =
    "#version 120\n"
    "varying vec2 fragmentTextureCoordinate; varying vec4 fragmentVertexColor;\n"
    "void main() { gl_FragColor = vec4(1., fragmentTextureCoordinate, 1.) * fragmentVertexColor; }\n";

const float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// Draws `xy` with the program into an 8x8 texture and returns its BGRA bytes.
std::vector<uint8_t> draw8x8(ZelGlContextRef c, ZelGlProgram program, GLenum mode, const std::vector<float> &xy,
                             float halfSize) {
  GLuint target = ZelGlTexturePool_use(c, ZelGlTexturePool_WithStorage, GL_TEXTURE_2D, GL_RGBA, 8, 8, GL_BGRA, nullptr);
  renderInto(target, GL_TEXTURE_2D, 8, 8, [&] {
    glUseProgram(program.programName);
    glUniformMatrix4fv(ZelGlProgram_getUniformLocation(program, "projectionMatrix"), 1, GL_FALSE, kIdentity);
    glUniform1f(ZelGlProgram_getUniformLocation(program, "primitiveHalfSize"), halfSize);
    drawVertices(program, mode, xy);
    glUseProgram(0);
  });
  std::vector<uint8_t> pixels = readBgra(target, 8, 8);
  ZelGlTexturePool_disuse(ZelGlTexturePool_WithStorage, GL_TEXTURE_2D, GL_RGBA, 8, 8, target);
  return pixels;
}

const uint8_t *at(const std::vector<uint8_t> &pixels, int x, int y) { return &pixels[(y * 8 + x) * 4]; }

}  // namespace

TEST(ZelGlProgram, GeometryStagesDrawPointsAndLinesAsTriangles) {
  ZelGlContext_perform([&](ZelGlContextRef c) {
    GLuint vs = ZelGlShader_use(c, GL_VERTEX_SHADER, kGeometryInputsVertex, nullptr);
    GLuint fs = ZelGlShader_use(c, GL_FRAGMENT_SHADER, kCoordinateFragment, nullptr);
    ZelShaderIssues issues;
    GLuint pointStage =
        ZelGlShader_use(c, GL_GEOMETRY_SHADER_EXT, "#version 120\n\n#include \"trianglePoint.glsl\"", &issues);
    GLuint lineStage =
        ZelGlShader_use(c, GL_GEOMETRY_SHADER_EXT, "#version 120\n\n#include \"triangleLine.glsl\"", &issues);
    ASSERT_NE(pointStage, 0u);
    ASSERT_NE(lineStage, 0u);
    ZelGlProgram points = ZelGlProgram_use(c, "points", vs, pointStage, fs, 5, 2, &issues);
    ZelGlProgram lines = ZelGlProgram_use(c, "lines", vs, lineStage, fs, 4, 2, &issues);
    for (const auto &i : issues.getIssues()) ADD_FAILURE() << i.message;
    ASSERT_NE(points.programName, 0u);
    ASSERT_NE(lines.programName, 0u);
    EXPECT_EQ(ZelGlProgram_use(c, "points", vs, pointStage, fs, 5, 2, nullptr).programName, points.programName);
    EXPECT_NE(ZelGlProgram_getUniformLocation(points, "primitiveHalfSize"), -1);
    EXPECT_EQ(ZelGlProgram_getUniformLocation(points, "noSuchUniform"), -1);

    // A point at the centre with half size 0.5 covers pixels 2 to 5 on both axes.
    std::vector<uint8_t> p = draw8x8(c, points, GL_POINTS, {0, 0}, 0.5f);
    EXPECT_EQ(at(p, 1, 1)[3], 0);
    EXPECT_EQ(at(p, 6, 3)[3], 0);
    EXPECT_EQ(at(p, 3, 3)[3], 255);
    EXPECT_EQ(at(p, 3, 3)[2], 255);
    EXPECT_LT(at(p, 2, 2)[1], at(p, 5, 5)[1]);  // texture coordinates rise across the square
    EXPECT_LT(at(p, 2, 2)[0], at(p, 5, 5)[0]);

    // A horizontal line with half width 0.25 covers rows 3 and 4 between its ends.
    std::vector<uint8_t> l = draw8x8(c, lines, GL_LINES, {-0.75f, 0, 0.75f, 0}, 0.25f);
    EXPECT_EQ(at(l, 1, 3)[3], 255);
    EXPECT_EQ(at(l, 6, 4)[3], 255);
    EXPECT_EQ(at(l, 0, 3)[3], 0);
    EXPECT_EQ(at(l, 3, 2)[3], 0);
    EXPECT_EQ(at(l, 3, 5)[3], 0);
    EXPECT_EQ(drainErrors(), static_cast<GLenum>(GL_NO_ERROR));
  });
}

TEST(ZelGlProgram, IncludeDirectivesMayHaveCodeAfterThemOnTheSameLine) {
  // As the built-in sources are written: the rest of the source follows the last directive.
  std::string fragment =
      "#version 120\n\n#include \"ZelGlslAlpha.glsl\" \n#include \"ZelGlslHsl.glsl\" uniform vec4 color;\n"
      "void main() { gl_FragColor = vec4(ZelGlsl_hslToRgb(ZelGlsl_rgbToHsl(color.rgb)), 1.); }\n";
  std::string expanded = ZelShaderFile::expandIncludes(fragment, ZelShaderFile::Fragment, nullptr);
  EXPECT_EQ(expanded.find("#include"), std::string::npos);
  EXPECT_NE(expanded.find("#endif\nuniform vec4 color;\nvoid main()"), std::string::npos);

  ZelGlContext_perform([&](ZelGlContextRef c) {
    GLuint vs = ZelGlShader_use(c, GL_VERTEX_SHADER,
                                "#version 120\n\n#include \"ZelGlslProjection.glsl\" uniform mat4 modelviewMatrix; "
                                "attribute vec2 position; void main() { gl_Position = "
                                "ZelGlsl_projectPosition(modelviewMatrix * vec4(position, 0., 1.)); }",
                                nullptr);
    GLuint fs = ZelGlShader_use(c, GL_FRAGMENT_SHADER, fragment.c_str(), nullptr);
    ZelGlProgram program = ZelGlProgram_use(c, "includes", vs, 0, fs, 0, 1, nullptr);
    ASSERT_NE(program.programName, 0u);
    GLuint target =
        ZelGlTexturePool_use(c, ZelGlTexturePool_WithStorage, GL_TEXTURE_2D, GL_RGBA, 2, 2, GL_BGRA, nullptr);
    renderInto(target, GL_TEXTURE_2D, 2, 2, [&] {
      glUseProgram(program.programName);
      for (const char *m : {"modelviewMatrix", "projectionMatrix", "cameraMatrixInverse"})
        glUniformMatrix4fv(ZelGlProgram_getUniformLocation(program, m), 1, GL_FALSE, kIdentity);
      glUniform1i(ZelGlProgram_getUniformLocation(program, "useFisheyeProjection"), 0);
      glUniform4f(ZelGlProgram_getUniformLocation(program, "color"), 1, 0.5f, 0, 1);
      drawVertices(program, GL_TRIANGLE_STRIP, kFullQuad);
      glUseProgram(0);
    });
    std::vector<uint8_t> pixels = readBgra(target, 2, 2);
    for (size_t i = 0; i < pixels.size(); i += 4) {
      EXPECT_EQ(pixels[i + 2], 255);
      EXPECT_NEAR(pixels[i + 1], 128, 1);
      EXPECT_EQ(pixels[i], 0);
    }
    ZelGlTexturePool_disuse(ZelGlTexturePool_WithStorage, GL_TEXTURE_2D, GL_RGBA, 2, 2, target);
  });
}

TEST(ZelGlProgram, FailuresComeBackAsIssuesOnTheLinesOfTheGivenSource) {
  ZelGlContext_perform([&](ZelGlContextRef c) {
    ZelShaderIssues issues;
    EXPECT_EQ(ZelGlShader_use(c, GL_FRAGMENT_SHADER,
                              "#version 120\n\n#include \"ZelGlslAlpha.glsl\" uniform sampler2D image;\n"
                              "void main() { gl_FragColor = undefinedThing; }\n",
                              &issues),
              0u);
    ASSERT_FALSE(issues.isEmpty());
    EXPECT_EQ(issues.getIssues()[0].stage, ZelShaderFile::Fragment);
    EXPECT_EQ(issues.getIssues()[0].lineNumber, 4);
    EXPECT_NE(issues.getIssues()[0].message.find("undefinedThing"), std::string::npos);

    ZelShaderIssues missing;
    EXPECT_EQ(ZelGlShader_use(c, GL_VERTEX_SHADER, "#version 120\n#include \"nope.glsl\"\nvoid main() {}\n", &missing),
              0u);
    ASSERT_FALSE(missing.isEmpty());
    EXPECT_EQ(missing.getIssues()[0].message, "Couldn't find include file \"nope.glsl\".");
    EXPECT_EQ(missing.getIssues()[0].lineNumber, 2);

    // Linking: the fragment stage reads a varying the vertex stage never writes.
    GLuint vs =
        ZelGlShader_use(c, GL_VERTEX_SHADER, "#version 120\nvoid main() { gl_Position = vec4(0.); }\n", nullptr);
    GLuint fs =
        ZelGlShader_use(c, GL_FRAGMENT_SHADER,
                        "#version 120\nvarying vec4 missing;\nvoid main() { gl_FragColor = missing; }\n", nullptr);
    ZelShaderIssues link;
    ZelGlProgram p = ZelGlProgram_use(c, "broken", vs, 0, fs, 0, 1, &link);
    EXPECT_EQ(p.programName, 0u);
    ASSERT_FALSE(link.isEmpty());
    EXPECT_EQ(link.getIssues()[0].stage, ZelShaderFile::Program);

    // Without an issues object the messages are logged.
    ZelLogCapture log;
    EXPECT_EQ(ZelGlShader_use(c, GL_VERTEX_SHADER, "#version 120\nvoid main() { oops }\n", nullptr), 0u);
    EXPECT_NE(log.take().find("vertex shader, line 2"), std::string::npos);
  });
}

TEST(ZelGlProgram, EveryIncludeFileCompilesInTheStagesThatUseIt) {
  struct Case {
    GLenum stage;
    const char *source;
  } cases[] = {
      {GL_VERTEX_SHADER,
       "#version 120\n\n#include \"ZelGlslProjection.glsl\" \n#include \"ZelGlslRandom.glsl\" \n"
       "#include \"ZelGlslTangent.glsl\" attribute vec3 position;\n"
       "void main() { ZelGlslTangent_In t; t.position[0] = position; t.position[1] = position.yxz;\n"
       "  t.position[2] = position.zyx; for (int k = 0; k < 3; ++k) { t.normal[k] = vec3(0., 0., 1.);\n"
       "  t.textureCoordinate[k] = ZelGlsl_random2D2D(vec2(k)); } ZelGlslTangent_Out o;\n"
       "  ZelGlsl_calculateTangent(t, o); gl_Position = ZelGlsl_projectPosition(position + o.tangent[0])\n"
       "  + vec4(ZelGlsl_random2D3D(position.xy), 0.); }\n"},
      {GL_FRAGMENT_SHADER,
       "#version 120\n\n#include \"ZelGlslAlpha.glsl\" \n#include \"ZelGlslHsl.glsl\" \n#include \"lighting.glsl\" \n"
       "#include \"noise3D.glsl\" uniform sampler2D texture; uniform sampler2DRect rect;\n"
       "varying vec3 fragmentPosition; varying vec3 fragmentNormal; varying vec2 fragmentTextureCoordinate;\n"
       "void main() { vec3 a = vec3(0.), d = vec3(0.), s = vec3(0.);\n"
       "  calculateLighting(9.99, fragmentNormal, a, d, s);\n"
       "  vec4 c = ZelGlsl_sample(texture, fragmentTextureCoordinate) + ZelGlsl_sampleRect(rect, gl_FragCoord.xy);\n"
       "  ZelGlsl_discardInvisible(c.a);\n"
       "  vec2 n = snoise3D2DFractal(fragmentPosition, 4, 0.5, 2.);\n"
       "  gl_FragColor = vec4(ZelGlsl_hslToRgb(ZelGlsl_rgbToHsl(a + d + s)) * c.rgb, n.x); }\n"},
  };
  ZelGlContext_perform([&](ZelGlContextRef c) {
    for (const Case &k : cases) {
      ZelShaderIssues issues;
      EXPECT_NE(ZelGlShader_use(c, k.stage, k.source, &issues), 0u);
      for (const auto &i : issues.getIssues()) ADD_FAILURE() << "line " << i.lineNumber << ": " << i.message;
    }
  });
}
