#pragma once
// Receive Keyboard Buttons: fires pressed and released for one key, optionally with a modifier key,
// optionally only for keys typed into one window.

#include "node/zel.keyboard/ZelKeyboard.h"
#include "type/ZelBoolean.h"
#include "type/ZelKey.h"
#include "type/ZelModifierKey.h"

// What a graphics window rendered; the keyboard asks it only for its window.
typedef struct ZelRenderedLayers_struct *ZelRenderedLayers;

extern "C" {
extern const char *zel_keyboard_button2__moduleDetails;

// The instance: stopped, with a retained listener.
void *zel_keyboard_button2__nodeInstanceInit(void);
void zel_keyboard_button2__nodeInstanceTriggerStart(void **instance, ZelRenderedLayers window, ZelKey key,
                                                     ZelModifierKey modifierKey, ZelBoolean repeatWhenHeld,
                                                     void (*pressed)(void), void (*released)(void));
// Both restart the listener when an input changed, and do nothing while the node is stopped.
void zel_keyboard_button2__nodeInstanceTriggerUpdate(void **instance, ZelRenderedLayers window, ZelKey key,
                                                      ZelModifierKey modifierKey, ZelBoolean repeatWhenHeld,
                                                      void (*pressed)(void), void (*released)(void));
void zel_keyboard_button2__nodeInstanceEvent(void **instance, ZelRenderedLayers window, ZelKey key,
                                              ZelModifierKey modifierKey, ZelBoolean repeatWhenHeld,
                                              void (*pressed)(void), void (*released)(void));
void zel_keyboard_button2__nodeInstanceTriggerStop(void **instance);
void zel_keyboard_button2__nodeInstanceFini(void **instance);
}
