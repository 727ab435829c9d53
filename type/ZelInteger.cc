#include "type/ZelInteger.h"

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "type/ZelTypeModule.h"

const char *ZelInteger__moduleDetails =
    "{\n"
    "  \"title\" : \"Integer\",\n"
    "  \"description\" : \"A signed 64-bit integer.\",\n"
    "  \"keywords\" : [ \"number\", \"signed\" ],\n"
    "  \"version\" : \"1.0.0\"\n"
    "}";

namespace {
uint64_t random64() { return (static_cast<uint64_t>(arc4random()) << 32) | arc4random(); }

uint64_t random64WithState(unsigned short state[3]) {
  uint64_t hi = static_cast<uint32_t>(jrand48(state));
  uint64_t lo = static_cast<uint32_t>(jrand48(state));
  return (hi << 32) | lo;
}

// Uniform in [0, n) from 64-bit draws by rejection; n == 0 stands for 2^64.
template <class Draw>
uint64_t uniformBelow(uint64_t n, Draw draw) {
  if (n == 0) return draw();
  uint64_t threshold = (0 - n) % n;  // 2^64 mod n
  uint64_t r;
  do r = draw();
  while (r < threshold);
  return r % n;
}
}  // namespace

const signed char ZelInteger_hexToDec[256] = {
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 0, 0, 0, 0, 0,
    0, 10, 11, 12, 13, 14, 15, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 10, 11, 12, 13, 14, 15, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
};

extern "C" ZelInteger ZelInteger_makeFromJson(json_object *js) {
  if (!js) return 0;
  if (json_object_is_type(js, json_type_int)) return json_object_get_int64(js);
  long double v = strtold(zelJsonText(js), nullptr);
  if (std::isnan(v)) return INT64_MIN;
  v = truncl(v);
  if (v >= 9223372036854775808.0L || v < -9223372036854775808.0L) return INT64_MIN;
  return static_cast<ZelInteger>(v);
}

extern "C" char *ZelInteger_getJsonProblem(json_object *js) {
  if (json_object_is_type(js, json_type_int)) return nullptr;
  long double v;
  if (json_object_is_type(js, json_type_double)) {
    // Through its text, as the reader takes it: a double has no -9223372036854775809, a long double does.
    v = strtold(json_object_get_string(js), nullptr);
  } else if (json_object_is_type(js, json_type_string)) {
    if (std::string why = zelJsonNumberTextProblem(js, &v); !why.empty()) return zelJsonProblemTake(why);
  } else {
    return zelJsonProblemTake(std::string("an integer is a number, not ") + zelJsonKindName(js));
  }
  // Checked before the conversion: NaN and the infinities have no integer.
  if (std::isnan(v)) return zelJsonProblemTake(zelJsonQuote(js) + " is not a number");
  if (std::isinf(v) || truncl(v) >= 9223372036854775808.0L || truncl(v) < -9223372036854775808.0L)
    return zelJsonProblemTake(zelJsonQuote(js) + " is outside the integers' range");
  return nullptr;
}

extern "C" json_object *ZelInteger_getJson(ZelInteger value) { return json_object_new_int64(value); }

extern "C" ZelInteger ZelInteger_makeFromString(const char *text) {
  return zelMakeFromString(text, ZelInteger_makeFromJson);
}

extern "C" char *ZelInteger_getString(ZelInteger value) { return zelGetString(value, ZelInteger_getJson); }

extern "C" char *ZelInteger_getSummary(ZelInteger value) {
  char *s = nullptr;
  if (asprintf(&s, "%" PRId64, value) < 0) return nullptr;
  return s;
}

extern "C" void ZelInteger_retain(ZelInteger) {}
extern "C" void ZelInteger_release(ZelInteger) {}
extern "C" bool ZelInteger_areEqual(ZelInteger a, ZelInteger b) { return a == b; }
extern "C" bool ZelInteger_isLessThan(ZelInteger a, ZelInteger b) { return a < b; }

extern "C" ZelInteger ZelInteger_min(const ZelInteger *values, unsigned long count, unsigned long *outIndex) {
  ZelInteger best = 0;
  unsigned long index = 0;
  for (unsigned long i = 0; i < count; ++i)
    if (i == 0 || values[i] < best) best = values[i], index = i + 1;
  if (outIndex) *outIndex = index;
  return best;
}

extern "C" ZelInteger ZelInteger_max(const ZelInteger *values, unsigned long count, unsigned long *outIndex) {
  ZelInteger best = 0;
  unsigned long index = 0;
  for (unsigned long i = 0; i < count; ++i)
    if (i == 0 || values[i] > best) best = values[i], index = i + 1;
  if (outIndex) *outIndex = index;
  return best;
}

// In 128 bits: the full 64-bit range must neither overflow nor divide by zero.
extern "C" ZelInteger ZelInteger_wrap(ZelInteger value, ZelInteger a, ZelInteger b) {
  __int128 lo = a < b ? a : b, hi = a < b ? b : a, v = value;
  __int128 n = hi - lo + 1;
  if (v > hi) return static_cast<ZelInteger>(lo + ((v - hi - 1) % n));
  if (v < lo) return static_cast<ZelInteger>(hi + ((v - lo + 1) % n));
  return value;
}

extern "C" ZelInteger ZelInteger_random(ZelInteger a, ZelInteger b) {
  if (a == b) return a;
  ZelInteger lo = a < b ? a : b, hi = a < b ? b : a;
  uint64_t span = static_cast<uint64_t>(hi) - static_cast<uint64_t>(lo);  // n - 1
  if (span < UINT32_MAX) {
    uint32_t n = static_cast<uint32_t>(span + 1);
    uint32_t threshold = (0u - n) % n;  // 2^32 mod n
    uint32_t r;
    do r = arc4random();
    while (r < threshold);
    return lo + static_cast<ZelInteger>(r % n);
  }
  // Ranges of 2^32 values and more draw 64 bits, so every value can come.
  return static_cast<ZelInteger>(static_cast<uint64_t>(lo) + uniformBelow(span + 1, random64));
}

extern "C" void ZelInteger_setRandomState(unsigned short state[3], ZelInteger seed) {
  uint64_t s = static_cast<uint64_t>(seed);
  state[0] = static_cast<unsigned short>(s & 0xffff);
  state[1] = static_cast<unsigned short>((s >> 16) & 0xffff);
  state[2] = static_cast<unsigned short>((s >> 32) & 0xffff);
}

extern "C" ZelInteger ZelInteger_randomWithState(unsigned short state[3], ZelInteger a, ZelInteger b) {
  if (a == b) return a;
  ZelInteger lo = a < b ? a : b, hi = a < b ? b : a;
  uint64_t span = static_cast<uint64_t>(hi) - static_cast<uint64_t>(lo);
  if (span < (1ull << 31)) {
    int64_t n = static_cast<int64_t>(span + 1);
    int64_t limit = (1ll << 31) - ((1ll << 31) % n);
    long r;
    do r = jrand48(state);
    while (r < 0 || r >= limit);
    return lo + static_cast<ZelInteger>(r % n);
  }
  // Wider ranges combine two draws instead of waiting for a value below a limit of 0.
  return static_cast<ZelInteger>(static_cast<uint64_t>(lo) +
                                 uniformBelow(span + 1, [state] { return random64WithState(state); }));
}

extern "C" ZelInteger ZelInteger_makeFromHexByte(unsigned char byte) { return ZelInteger_hexToDec[byte]; }
