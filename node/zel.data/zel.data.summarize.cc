#include "node/zel.data/zel.data.summarize.h"

#include <cstdlib>

#include "library/ZelTextHtml.h"

namespace {
const char *const moduleDetails =
    "{\n"
    "  \"title\" : \"Summarize Value\",\n"
    "  \"keywords\" : [ \"convert\", \"text\", \"brief\", \"shorten\", \"debug\", \"troubleshoot\", \"real\", \"number\" ],\n"
    "  \"version\" : \"1.0.1\",\n"
    "  \"dependencies\" : [ \"ZelTextHtml\" ],\n"
    "  \"node\" : {\n"
    "    \"exampleCompositions\" : [ ]\n"
    "  }\n"
    "}";

// Summaries are HTML fragments; the output is their plain text, a new text for the caller to retain.
ZelText plainTextOf(char *summary) {
  ZelText text = ZelText_removeHtml(summary);
  free(summary);
  return text;
}
}  // namespace

#define ZEL_DATA_SUMMARIZE_DEFINE(T)                                                 \
  const char *zel_data_summarize_##T##__moduleDetails = moduleDetails;               \
  extern "C" void zel_data_summarize_##T##__nodeEvent(T value, ZelText *summary) {   \
    *summary = plainTextOf(T##_getSummary(value));                                   \
  }

ZEL_DATA_SUMMARIZE_TYPES(ZEL_DATA_SUMMARIZE_DEFINE)
