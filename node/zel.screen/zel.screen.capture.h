#pragma once
// Capture Image of Screen: keeps one screen capture running for the screen and rectangle on its inputs
// (between trigger start and stop) and fires capturedImage with every frame, on the capture's queue.

#include "type/ZelImage.h"
#include "type/ZelInteger.h"
#include "type/ZelPoint2d.h"
#include "type/ZelScreen.h"

extern "C" {
extern const char *zel_screen_capture__moduleDetails;

void *zel_screen_capture__nodeInstanceInit(void);
void zel_screen_capture__nodeInstanceTriggerStart(void **instance, ZelScreen screen, ZelPoint2d topLeft,
                                                  ZelInteger width, ZelInteger height,
                                                  void (*capturedImage)(ZelImage));
void zel_screen_capture__nodeInstanceTriggerUpdate(void **instance, ZelScreen screen, ZelPoint2d topLeft,
                                                   ZelInteger width, ZelInteger height,
                                                   void (*capturedImage)(ZelImage));
void zel_screen_capture__nodeInstanceEvent(void **instance, ZelScreen screen, ZelPoint2d topLeft, ZelInteger width,
                                           ZelInteger height, void (*capturedImage)(ZelImage));
void zel_screen_capture__nodeInstanceTriggerStop(void **instance);
void zel_screen_capture__nodeInstanceFini(void **instance);
}
