#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "type/ZelCurve.h"

namespace {
constexpr ZelCurve Lin = ZelCurve_Linear, Quad = ZelCurve_Quadratic, Cub = ZelCurve_Cubic,
                   Circ = ZelCurve_Circular, Exp = ZelCurve_Exponential;
constexpr ZelCurveEasing In = ZelCurveEasing_In, Out = ZelCurveEasing_Out, InOut = ZelCurveEasing_InOut,
                         Mid = ZelCurveEasing_Middle;
constexpr ZelLoopType Loop = ZelLoopType_Loop, Mirror = ZelLoopType_Mirror, None = ZelLoopType_None;
}  // namespace

TEST(ZelCurve, RealCurveTable) {
  struct Case {
    double time, start, end, duration;
    ZelCurve curve;
    ZelCurveEasing easing;
    ZelLoopType loop;
    double expected;
  } cases[] = {
      // Loop: the phase wraps, and negative times count back from the end.
      {1, 0, 10, 2, Lin, In, Loop, 5},
      {3, 0, 10, 2, Lin, In, Loop, 5},
      {-0.5, 0, 10, 2, Lin, In, Loop, 7.5},
      {2, 0, 10, 2, Lin, In, Loop, 0},
      {-2, 0, 10, 2, Lin, In, Loop, 0},  // a whole period back is the start, like a whole period on
      // Mirror: out and back.
      {1.5, 0, 10, 1, Lin, In, Mirror, 5},
      {2, 0, 10, 1, Lin, In, Mirror, 0},
      {-0.25, 0, 10, 1, Lin, In, Mirror, 2.5},
      {-2, 0, 10, 1, Lin, In, Mirror, 0},
      // None: clamped.
      {5, 0, 10, 1, Lin, In, None, 10},
      {-1, 0, 10, 1, Lin, In, None, 0},
      {std::numeric_limits<double>::quiet_NaN(), 0, 10, 1, Lin, In, None, 0},
      // Shapes and easings.
      {0.5, 0, 1, 1, Quad, In, None, 0.25},
      {0.5, 0, 1, 1, Quad, Out, None, 0.75},
      {0.5, 0, 1, 1, Quad, InOut, None, 0.5},
      {0.25, 0, 1, 1, Quad, InOut, None, 0.125},
      {0.5, 0, 1, 1, Cub, In, None, 0.125},
      {0.5, 0, 1, 1, Circ, In, None, 1 - std::sqrt(0.75)},
      {0, 0, 1, 1, Exp, In, None, std::exp2(-10)},
      {1, 0, 1, 1, Exp, In, None, 1},
      {0.25, 0, 1, 1, Lin, Mid, None, 0.25},
      {0.25, 0, 1, 1, Quad, Mid, None, 0.375},
      {0.3, 0, 1, 1, Lin, Out, None, 0.3},
      {0.7, 0, 1, 1, Lin, InOut, None, 0.7},
      // The composition's caption fade: 0.5 to 0 over two seconds, linear, in, none.
      {0, 0.5, 0, 2, Lin, In, None, 0.5},
      {1, 0.5, 0, 2, Lin, In, None, 0.25},
      {2.5, 0.5, 0, 2, Lin, In, None, 0},
      // Outside values of the three enumerations act as linear, in and none.
      {0.5, 0, 1, 1, static_cast<ZelCurve>(9), static_cast<ZelCurveEasing>(-1), static_cast<ZelLoopType>(7), 0.5},
      {3, 0, 1, 1, Lin, In, static_cast<ZelLoopType>(-1), 1},
  };
  for (const Case &c : cases)
    EXPECT_NEAR(ZelReal_curve(c.time, c.start, c.end, c.duration, c.curve, c.easing, c.loop), c.expected, 1e-12)
        << "time " << c.time << " duration " << c.duration << " curve " << c.curve << " easing " << c.easing
        << " loop " << c.loop;
}

TEST(ZelCurve, NoDurationJumpsToTheEndOnceTheTimeHasCome) {
  for (ZelLoopType loop : {Loop, Mirror, None})
    for (double duration : {0.0, -1.0, -0.0}) {
      SCOPED_TRACE(testing::Message() << "loop " << loop << " duration " << duration);
      EXPECT_EQ(ZelReal_curve(0, 3, 7, duration, Quad, Out, loop), 7);
      EXPECT_EQ(ZelReal_curve(5, 3, 7, duration, Quad, Out, loop), 7);
      EXPECT_EQ(ZelReal_curve(-0.1, 3, 7, duration, Quad, Out, loop), 3);
    }
}

TEST(ZelCurve, PointsMoveComponentByComponent) {
  ZelPoint2d p = ZelPoint2d_curve(0.5, ZelPoint2d{0, 10}, ZelPoint2d{2, 20}, 1, Lin, In, None);
  EXPECT_FLOAT_EQ(p.x, 1);
  EXPECT_FLOAT_EQ(p.y, 15);
  ZelPoint3d q = ZelPoint3d_curve(0.5, ZelPoint3d{0, 0, 1}, ZelPoint3d{1, -4, 1}, 1, Quad, In, None);
  EXPECT_FLOAT_EQ(q.x, 0.25f);
  EXPECT_FLOAT_EQ(q.y, -1);
  EXPECT_FLOAT_EQ(q.z, 1);
}
