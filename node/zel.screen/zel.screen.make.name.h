#pragma once
// Specify Screen by Name: a description of the first display whose name contains the text.

#include "type/ZelScreen.h"
#include "type/ZelText.h"

extern "C" {
extern const char *zel_screen_make_name__moduleDetails;
void zel_screen_make_name__nodeEvent(ZelText name, ZelScreen *screen);
}
