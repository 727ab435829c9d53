#include "node/zel.select/zel.select.latest.2.h"

namespace {
const char *const moduleDetails =
    "{\n"
    "  \"title\" : \"Select Latest (2)\",\n"
    "  \"keywords\" : [ \"coalesce\", \"join\", \"combine\", \"recent\", \"current\", \"switch\", \"multiplexer\",\n"
    "                 \"if then else statement\", \"case\", \"route\", \"condition\", \"control flow\" ],\n"
    "  \"version\" : \"1.0.0\",\n"
    "  \"node\" : {\n"
    "    \"exampleCompositions\" : [ \"SwitchBetweenTwoSources.zel\" ]\n"
    "  }\n"
    "}";

template <class T>
T latestOf(T option1, bool option1Event, T option2, bool option2Event) {
  return option2Event && !option1Event ? option2 : option1;
}
}  // namespace

#define ZEL_SELECT_LATEST_2_DEFINE(T)                                                                        \
  const char *zel_select_latest_2_##T##__moduleDetails = moduleDetails;                                      \
  extern "C" void zel_select_latest_2_##T##__nodeEvent(T option1, bool option1Event, T option2,              \
                                                        bool option2Event, T *latest) {                      \
    *latest = latestOf(option1, option1Event, option2, option2Event);                                        \
  }

ZEL_SELECT_LATEST_2_TYPES(ZEL_SELECT_LATEST_2_DEFINE)
