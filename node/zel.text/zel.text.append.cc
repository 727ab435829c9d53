#include "node/zel.text/zel.text.append.h"

#include <vector>

const char *zel_text_append__moduleDetails =
    "{\n"
    "  \"title\" : \"Append Texts\",\n"
    "  \"keywords\" : [ \"concatenate\", \"strcat\", \"combine\", \"join\", \"merge\", \"string\" ],\n"
    "  \"version\" : \"1.1.0\",\n"
    "  \"node\" : {\n"
    "    \"exampleCompositions\" : [ \"JoinWords.zel\" ]\n"
    "  }\n"
    "}";

// The parts alternate text, separator, text, ...; a missing text is skipped by the join but the
// separators around it stay.
extern "C" void zel_text_append__nodeEvent(ZelList_ZelText texts, ZelText separator, ZelText *compositeText) {
  const unsigned long count = ZelListGetCount_ZelText(texts);
  std::vector<ZelText> parts;
  parts.reserve(count ? 2 * count - 1 : 0);
  for (unsigned long i = 1; i <= count; ++i) {
    if (i > 1) parts.push_back(separator);
    parts.push_back(ZelListGetValue_ZelText(texts, i));
  }
  *compositeText = ZelText_append(parts.data(), parts.size());
}
