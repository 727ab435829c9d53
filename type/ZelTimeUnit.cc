#include "type/ZelTimeUnit.h"

#include "type/ZelTypeModule.h"

namespace {
constexpr double day = 86400;
constexpr double seconds[] = {
    1000 * 365 * day, 100 * 365 * day, 10 * 365 * day, 365 * day, 121 * day, 30 * day, 7 * day, 7 * day,
    day,              3600,            1800,           900,       60,        1,
};
}  // namespace

extern "C" void ZelTimeUnit_retain(ZelTimeUnit) {}
extern "C" void ZelTimeUnit_release(ZelTimeUnit) {}
extern "C" bool ZelTimeUnit_areEqual(ZelTimeUnit a, ZelTimeUnit b) { return a == b; }
extern "C" bool ZelTimeUnit_isLessThan(ZelTimeUnit a, ZelTimeUnit b) { return a > b; }

extern "C" double ZelTimeUnit_getSeconds(ZelTimeUnit value) {
  return value >= 0 && value < static_cast<int32_t>(sizeof seconds / sizeof seconds[0]) ? seconds[value] : 1;
}
