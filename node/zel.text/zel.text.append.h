#pragma once
// Append Texts: joins a list of texts, with a separator between neighbours.

#include "type/ZelText.h"
#include "type/list/ZelList_ZelText.h"

extern "C" {
extern const char *zel_text_append__moduleDetails;

void zel_text_append__nodeEvent(ZelList_ZelText texts, ZelText separator, ZelText *compositeText);
}
