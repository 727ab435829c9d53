#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <vector>

#include "node/zel.motion/zel.motion.smooth.duration.h"
#include "tests/node/ZelNodeTesting.h"
#include "tests/support/ZelHeapCheck.h"

namespace {
// One event: the inputs that carry values hold them in every step; the flags say which have an event.
struct Step {
  double time;
  bool timeEvent;
  std::optional<double> setPosition;  // an event at setPosition with this value
  std::optional<double> setTarget;    // an event at setTarget with this value
  double duration;
  double position;  // expected outputs
  bool positionEvent;
  bool reachedTarget;
};

struct SmoothCase {
  const char *name;
  std::vector<Step> steps;
  ZelCurve curve = ZelCurve_Linear;
};

const std::optional<double> none;

const SmoothCase cases[] = {
    {"from one half to zero over two seconds",
     {{0, false, 0.5, 0.0, 2, 0.5, false, false},
      {0, true, none, none, 2, 0.5, true, false},
      {1, true, none, none, 2, 0.25, true, false},
      {2, true, none, none, 2, 0, true, false},
      {2.5, true, none, none, 2, 0, true, true},
      {3, true, none, none, 2, 0, false, false},
      {4, true, none, none, 2, 0, false, false}}},
    {"set and target with a time event at ten seconds",
     {{10, true, 0.5, 0.0, 2, 0.5, true, false},
      {11, true, none, none, 2, 0.25, true, false},
      {12, true, none, none, 2, 0, true, false},
      {12.1, true, none, none, 2, 0, true, true},
      {13, true, none, none, 2, 0, false, false}}},
    {"the first event places the value without a setPosition event",
     {{0, false, none, none, 2, 0.5, false, false},
      {1, true, none, none, 2, 0.5, false, false}}},
    {"setPosition during a move ends it and the next time event reports it",
     {{0, false, 0.5, 0.0, 2, 0.5, false, false},
      {1, true, none, none, 2, 0.25, true, false},
      {1.5, false, 0.8, none, 2, 0.8, false, false},
      {2, true, none, none, 2, 0.8, true, false},
      {3, true, none, none, 2, 0.8, false, false}}},
    {"a time before the start gives the start",
     {{5, false, 0.5, 0.0, 2, 0.5, false, false},
      {4, true, none, none, 2, 0.5, true, false}}},
    {"setTarget before any time event starts at the time input's value",
     {{0, false, none, 0.0, 2, 0.5, false, false},
      {1, true, none, none, 2, 0.25, true, false}}},
    {"a new duration changes the move under way",
     {{0, false, 0.5, 0.0, 2, 0.5, false, false},
      {1, true, none, none, 4, 0.375, true, false}}},
    {"a duration of zero stays put until a later time, then arrives",
     {{1, true, 0.5, 0.0, 0, 0.5, true, false},
      {1, true, none, none, 0, 0.5, true, false},
      {1.5, true, none, none, 0, 0, true, true},
      {2, true, none, none, 0, 0, false, false}}},
    {"the curve shapes the move",
     {{0, false, 0.5, 0.0, 2, 0.5, false, false},
      {1, true, none, none, 2, 0.375, true, false}},
     ZelCurve_Quadratic},
};

class ZelSmoothNodeTest : public ZelHeapCheckedTest, public testing::WithParamInterface<SmoothCase> {};

TEST_P(ZelSmoothNodeTest, MovesTowardsTheTarget) {
  const SmoothCase &c = GetParam();
  ZelNodeInstance node(zel_motion_smooth_duration_ZelReal__nodeInstanceInit());
  for (size_t i = 0; i < c.steps.size(); ++i) {
    const Step &s = c.steps[i];
    double position = -1;
    bool positionEvent = false, reachedTarget = false;
    zel_motion_smooth_duration_ZelReal__nodeInstanceEvent(
        node.slot(), s.time, s.timeEvent, s.setPosition.value_or(0.5), s.setPosition.has_value(),
        s.setTarget.value_or(0.0), s.setTarget.has_value(), s.duration, false, c.curve, false, ZelCurveEasing_In,
        false, &position, &positionEvent, &reachedTarget);
    ASSERT_FALSE(std::isnan(position)) << "step " << i;
    EXPECT_DOUBLE_EQ(position, s.position) << "step " << i;
    EXPECT_EQ(positionEvent, s.positionEvent) << "step " << i;
    EXPECT_EQ(reachedTarget, s.reachedTarget) << "step " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, ZelSmoothNodeTest, testing::ValuesIn(cases),
                         [](const testing::TestParamInfo<SmoothCase> &info) {
                           std::string n;
                           for (const char *p = info.param.name; *p; ++p) n += isalnum(*p) ? *p : '_';
                           return n;
                         });
}  // namespace
