#include "platform/capture/ZelOpaqueRows.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

namespace {

// Restores the CPU's own form when a test ends, whatever it forced.
struct Form {
  explicit Form(bool sse2) { zel::capture::opaqueRowForceSse2(sse2); }
  ~Form() { zel::capture::opaqueRowForceSse2(false); }
};

}  // namespace

// The four 8-bit layouts a frame comes in: one pixel each, byte by byte.
TEST(ZelOpaqueRows, EachLayoutBecomesOpaqueBgra) {
  struct Case {
    const char *name;
    uint8_t in[4];
    bool swap;
    uint8_t out[4];
  } cases[] = {
      {"BGRx", {1, 2, 3, 0x00}, false, {1, 2, 3, 0xff}},
      {"BGRA", {1, 2, 3, 0x40}, false, {1, 2, 3, 0xff}},
      {"RGBx", {1, 2, 3, 0x7f}, true, {3, 2, 1, 0xff}},
      {"RGBA", {1, 2, 3, 0xff}, true, {3, 2, 1, 0xff}},
  };
  for (bool sse2 : {false, true}) {
    Form form(sse2);
    for (const Case &c : cases) {
      SCOPED_TRACE(std::string(c.name) + " " + zel::capture::opaqueRowKind());
      // 19 of the same pixel: the vector steps and the tail.
      std::vector<uint8_t> in, out(19 * 4), scalar(19 * 4);
      for (int i = 0; i < 19; ++i) in.insert(in.end(), c.in, c.in + 4);
      zel::capture::opaqueRow(in.data(), out.data(), 19, c.swap);
      zel::capture::opaqueRowScalar(in.data(), scalar.data(), 19, c.swap);
      for (int i = 0; i < 19 * 4; ++i) {
        EXPECT_EQ(out[size_t(i)], c.out[i % 4]) << "byte " << i;
        EXPECT_EQ(scalar[size_t(i)], c.out[i % 4]) << "byte " << i;
      }
    }
  }
}

// Every width up to a few vectors and two screens' widths, at every byte offset of source and target:
// the vector forms write what the scalar pass writes and not one byte past the row.
TEST(ZelOpaqueRows, VectorFormsMatchTheScalarPassByteForByte) {
  std::mt19937 random(7);
  std::vector<size_t> widths;
  for (size_t w = 0; w <= 67; ++w) widths.push_back(w);
  widths.insert(widths.end(), {1365, 1921, 3839});
  for (bool sse2 : {false, true}) {
    Form form(sse2);
    for (bool swap : {false, true})
      for (size_t width : widths)
        for (size_t from = 0; from < 4; ++from)
          for (size_t to = 0; to < 4; ++to) {
            if (width > 67 && (from != 1 || to != 3) && (from != 0 || to != 0)) continue;
            std::vector<uint8_t> in(width * 4 + 8), out(width * 4 + 8, 0xA5), want(width * 4 + 8, 0xA5);
            for (uint8_t &b : in) b = uint8_t(random());
            zel::capture::opaqueRow(in.data() + from, out.data() + to, width, swap);
            zel::capture::opaqueRowScalar(in.data() + from, want.data() + to, width, swap);
            ASSERT_EQ(out, want) << zel::capture::opaqueRowKind() << " width " << width << " swap " << swap
                                 << " offsets " << from << "," << to;
          }
  }
}
