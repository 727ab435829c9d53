// The scoped GL guards: each sets its value for the scope and puts back exactly the one it found, on every
// path out, touching nothing else.

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "platform/gl/ZelGlScope.h"
#include "platform/gl/context/ZelGlContext.h"
#include "tests/platform/gl/ZelGlStateCheck.h"

using namespace zeltest;
namespace gl = zel::gl;

TEST(ZelGlScope, EachGuardSetsItsValueForTheScopeAndPutsBackTheOneItFound) {
  ZelGlContext_perform([](ZelGlContextRef) {
    GLuint texture = 0, cube = 0, buffers[2] = {}, framebuffers[3] = {}, vertexArray = 0, renderbuffer = 0;
    glGenTextures(1, &texture);
    glGenTextures(1, &cube);
    GLint scissor[4] = {};
    glGetIntegerv(GL_SCISSOR_BOX, scissor);
    glGenBuffers(2, buffers);
    glGenFramebuffers(3, framebuffers);
    glGenVertexArrays(1, &vertexArray);
    glGenRenderbuffers(1, &renderbuffer);
    PlantedGlState planted;
    glBindTexture(GL_TEXTURE_CUBE_MAP, cube);
    glBindBuffer(GL_ARRAY_BUFFER, buffers[0]);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, framebuffers[0]);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, framebuffers[1]);
    glEnable(GL_SCISSOR_TEST);
    glScissor(1, 2, 3, 4);
    const GlState before = readGlState();
    auto value = [](GLenum query) { return gl::getInteger(query); };

    struct Case {
      const char *name;
      std::function<void()> scoped;  // makes the guard and checks the value inside its scope
    };
    const Case cases[] = {
        {"texture",
         [&] {
           gl::TextureBinding guard(GL_TEXTURE_RECTANGLE, texture);
           EXPECT_EQ(value(GL_TEXTURE_BINDING_RECTANGLE), GLint(texture));
         }},
        {"cube map",
         [&] {
           gl::TextureBinding guard(GL_TEXTURE_CUBE_MAP, 0);
           EXPECT_EQ(value(GL_TEXTURE_BINDING_CUBE_MAP), 0);
         }},
        {"active unit",
         [&] {
           gl::ActiveTexture guard(GL_TEXTURE1);
           EXPECT_EQ(value(GL_ACTIVE_TEXTURE), GL_TEXTURE1);
         }},
        {"pixel buffer",
         [&] {
           gl::BufferBinding guard(GL_PIXEL_UNPACK_BUFFER, 0);
           EXPECT_EQ(value(GL_PIXEL_UNPACK_BUFFER_BINDING), 0);
         }},
        {"array buffer",
         [&] {
           gl::BufferBinding guard(GL_ARRAY_BUFFER, buffers[1]);
           EXPECT_EQ(value(GL_ARRAY_BUFFER_BINDING), GLint(buffers[1]));
         }},
        {"draw framebuffer",
         [&] {
           gl::FramebufferBinding guard(GL_DRAW_FRAMEBUFFER, framebuffers[2]);
           EXPECT_EQ(value(GL_DRAW_FRAMEBUFFER_BINDING), GLint(framebuffers[2]));
           EXPECT_EQ(value(GL_READ_FRAMEBUFFER_BINDING), GLint(framebuffers[1]));
         }},
        {"read framebuffer",
         [&] {
           gl::FramebufferBinding guard(GL_READ_FRAMEBUFFER, framebuffers[2]);
           EXPECT_EQ(value(GL_READ_FRAMEBUFFER_BINDING), GLint(framebuffers[2]));
           EXPECT_EQ(value(GL_DRAW_FRAMEBUFFER_BINDING), GLint(framebuffers[0]));
         }},
        {"both framebuffers",
         [&] {
           gl::FramebufferBinding guard(GL_FRAMEBUFFER, framebuffers[2]);
           EXPECT_EQ(value(GL_DRAW_FRAMEBUFFER_BINDING), GLint(framebuffers[2]));
           EXPECT_EQ(value(GL_READ_FRAMEBUFFER_BINDING), GLint(framebuffers[2]));
         }},
        {"renderbuffer",
         [&] {
           gl::RenderbufferBinding guard(renderbuffer);
           EXPECT_EQ(value(GL_RENDERBUFFER_BINDING), GLint(renderbuffer));
         }},
        {"vertex array",
         [&] {
           gl::VertexArrayBinding guard(vertexArray);
           EXPECT_EQ(value(GL_VERTEX_ARRAY_BINDING), GLint(vertexArray));
         }},
        {"pixel store",
         [&] {
           gl::PixelStore guard(GL_UNPACK_SKIP_ROWS, 0);
           EXPECT_EQ(value(GL_UNPACK_SKIP_ROWS), 0);
         }},
        {"pixel transfer",
         [&] {
           gl::PixelTransfer guard(GL_PIXEL_PACK_BUFFER, 1, 5, buffers[1]);
           EXPECT_EQ(value(GL_PIXEL_PACK_BUFFER_BINDING), GLint(buffers[1]));
           EXPECT_EQ(value(GL_PACK_ALIGNMENT), 1);
           EXPECT_EQ(value(GL_PACK_ROW_LENGTH), 5);
           EXPECT_EQ(value(GL_PACK_SKIP_ROWS), 0);
           EXPECT_EQ(value(GL_PACK_SKIP_PIXELS), 0);
           EXPECT_EQ(value(GL_UNPACK_ALIGNMENT), 8);  // the other direction is left alone
         }},
        {"capability off",
         [&] {
           gl::Capability guard(GL_SCISSOR_TEST, false);
           EXPECT_FALSE(glIsEnabled(GL_SCISSOR_TEST));
         }},
        {"capability on",
         [&] {
           gl::Capability guard(GL_DEPTH_TEST, true);
           EXPECT_TRUE(glIsEnabled(GL_DEPTH_TEST));
         }},
        {"viewport",
         [&] {
           gl::Box guard(GL_VIEWPORT, 5, 6, 7, 8);
           GLint box[4] = {};
           glGetIntegerv(GL_VIEWPORT, box);
           EXPECT_EQ(box[2], 7);
         }},
        {"scissor box",
         [&] {
           gl::Box guard(GL_SCISSOR_BOX, 5, 6, 7, 8);
           GLint box[4] = {};
           glGetIntegerv(GL_SCISSOR_BOX, box);
           EXPECT_EQ(box[0], 5);
         }},
        {"saving only, changed by hand",
         [&] {
           gl::FramebufferBinding framebuffer(GL_FRAMEBUFFER);
           gl::TextureBinding texture(GL_TEXTURE_2D);
           gl::ProgramBinding program;
           glBindFramebuffer(GL_FRAMEBUFFER, 0);
           glBindTexture(GL_TEXTURE_2D, 0);
         }},
    };
    for (const Case &c : cases) {
      c.scoped();
      EXPECT_EQ(readGlState(), before) << c.name;
      EXPECT_EQ(value(GL_TEXTURE_BINDING_CUBE_MAP), GLint(cube)) << c.name;
    }

    glDisable(GL_SCISSOR_TEST);
    glScissor(scissor[0], scissor[1], scissor[2], scissor[3]);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glBindTexture(GL_TEXTURE_CUBE_MAP, 0);
    glDeleteTextures(1, &texture);
    glDeleteTextures(1, &cube);
    glDeleteBuffers(2, buffers);
    glDeleteFramebuffers(3, framebuffers);
    glDeleteVertexArrays(1, &vertexArray);
    glDeleteRenderbuffers(1, &renderbuffer);
  });
}
