#pragma once
// Spin Off Event: fires its spunOff trigger whenever it runs, so that the new event runs apart from the
// event that reached the node.

#include <stdbool.h>

extern "C" {
extern const char *zel_event_spinOffEvent2__moduleDetails;

void zel_event_spinOffEvent2__nodeEvent(bool fireEvent, void (*spunOff)(void));
}
