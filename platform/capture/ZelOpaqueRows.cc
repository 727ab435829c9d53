#include "platform/capture/ZelOpaqueRows.h"

#include <atomic>
#include <bit>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace zel::capture {

namespace {

static_assert(std::endian::native == std::endian::little);

inline uint32_t opaque(uint32_t pixel, bool swap) {
  if (swap) pixel = (pixel & 0x0000ff00u) | (pixel << 16 & 0x00ff0000u) | (pixel >> 16 & 0xffu);
  return pixel | 0xff000000u;  // BGRX in memory: the pad byte is the top one
}

void tail(const uint8_t *from, uint8_t *to, size_t width, bool swap) {
  for (size_t x = 0; x < width; ++x) {
    uint32_t pixel;
    memcpy(&pixel, from + x * 4, 4);
    pixel = opaque(pixel, swap);
    memcpy(to + x * 4, &pixel, 4);
  }
}

#if defined(__x86_64__)

// Shifts and masks only, so that SSE2 (every x86-64) has the same steps as AVX2.
template <bool swap>
void rowSse2(const uint8_t *from, uint8_t *to, size_t width) {
  const __m128i alpha = _mm_set1_epi32(int(0xff000000u)), green = _mm_set1_epi32(0x0000ff00),
                red = _mm_set1_epi32(0x00ff0000), blue = _mm_set1_epi32(0x000000ff);
  size_t x = 0;
  for (; x + 4 <= width; x += 4) {
    __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i *>(from + x * 4));
    if constexpr (swap)
      p = _mm_or_si128(_mm_and_si128(p, green), _mm_or_si128(_mm_and_si128(_mm_slli_epi32(p, 16), red),
                                                              _mm_and_si128(_mm_srli_epi32(p, 16), blue)));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(to + x * 4), _mm_or_si128(p, alpha));
  }
  tail(from + x * 4, to + x * 4, width - x, swap);
}

template <bool swap>
__attribute__((target("avx2"))) void rowAvx2(const uint8_t *from, uint8_t *to, size_t width) {
  const __m256i alpha = _mm256_set1_epi32(int(0xff000000u));
  // Bytes 0..3 of each pixel to 2, 1, 0, 3: red and blue change places.
  const __m256i order = _mm256_setr_epi8(2, 1, 0, 3, 6, 5, 4, 7, 10, 9, 8, 11, 14, 13, 12, 15,  //
                                         2, 1, 0, 3, 6, 5, 4, 7, 10, 9, 8, 11, 14, 13, 12, 15);
  size_t x = 0;
  for (; x + 16 <= width; x += 16) {
    __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(from + x * 4));
    __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(from + x * 4 + 32));
    if constexpr (swap) {
      a = _mm256_shuffle_epi8(a, order);
      b = _mm256_shuffle_epi8(b, order);
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(to + x * 4), _mm256_or_si256(a, alpha));
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(to + x * 4 + 32), _mm256_or_si256(b, alpha));
  }
  for (; x + 8 <= width; x += 8) {
    __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(from + x * 4));
    if constexpr (swap) a = _mm256_shuffle_epi8(a, order);
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(to + x * 4), _mm256_or_si256(a, alpha));
  }
  tail(from + x * 4, to + x * 4, width - x, swap);
}

const bool hasAvx2 = [] {
  __builtin_cpu_init();  // may run before the C library's own constructors
  return __builtin_cpu_supports("avx2") != 0;
}();

#endif

std::atomic<bool> forceSse2{false};

}  // namespace

void opaqueRow(const uint8_t *from, uint8_t *to, size_t width, bool swapRedBlue) {
#if defined(__x86_64__)
  if (hasAvx2 && !forceSse2.load(std::memory_order_relaxed))
    (swapRedBlue ? rowAvx2<true> : rowAvx2<false>)(from, to, width);
  else
    (swapRedBlue ? rowSse2<true> : rowSse2<false>)(from, to, width);
#else
  tail(from, to, width, swapRedBlue);
#endif
}

void opaqueRowScalar(const uint8_t *from, uint8_t *to, size_t width, bool swapRedBlue) {
  tail(from, to, width, swapRedBlue);
}

const char *opaqueRowKind() {
#if defined(__x86_64__)
  return hasAvx2 && !forceSse2.load() ? "avx2" : "sse2";
#else
  return "scalar";
#endif
}

void opaqueRowForceSse2(bool force) { forceSse2.store(force); }

}  // namespace zel::capture
