#pragma once
// Keyboard listeners over the application's key monitors, in two forms: buttons (one key, optionally
// with a modifier key, reported as pressed and released) and typing (characters, words and lines of
// typed text). Handlers run on the main thread; they only watch, every key still reaches the
// application.

#include <stdbool.h>
#include <stdint.h>

#include <functional>

#include "type/ZelKey.h"
#include "type/ZelModifierKey.h"
#include "type/ZelText.h"

// A graphics window, as the window layer hands it out (the window object itself); NULL for none.
typedef void *ZelWindowReference;

typedef struct ZelKeyboard_struct *ZelKeyboard;

extern "C" {

extern const char *ZelKeyboard__moduleDetails;

// Prepares the application layer and returns a new idle listener (registered, count zero).
ZelKeyboard ZelKeyboard_make(void);

// Listens for one key: pressed() on its key down (and on auto-repeats when repeatWhenHeld is set), or
// when the watched key is a modifier key that goes down; released() otherwise. The event must carry the
// modifier key (any ignores modifiers), unless it is the watched modifier key going down. With a window,
// only keys typed into that window count, unless the window is full screen.
void ZelKeyboard_startListeningForButtons(ZelKeyboard keyboard, void (*pressed)(void), void (*released)(void),
                                          ZelWindowReference window, ZelKey key, ZelModifierKey modifierKey,
                                          bool repeatWhenHeld);
// Listens for typing: each typed character (with the modifier keys held), each word when whitespace ends
// it, each line when a newline ends it; Backspace takes back the last character of the word and line.
// Each callback may be empty; the text it receives is released after it returns (retain to keep it).
extern "C++" void ZelKeyboard_startListeningForTypingWithCallback(
    ZelKeyboard keyboard, std::function<void(ZelText)> typedLine, std::function<void(ZelText)> typedWord,
    std::function<void(ZelText, ZelModifierKey)> typedCharacter, ZelWindowReference window);
// The same with three required functions; the character's modifiers are not passed on.
void ZelKeyboard_startListeningForTyping(ZelKeyboard keyboard, void (*typedLine)(ZelText), void (*typedWord)(ZelText),
                                         void (*typedCharacter)(ZelText), ZelWindowReference window);
// Removes the monitor on the main queue and waits for it: not from the main thread while another thread
// waits for it, and only while the main thread runs its queue.
void ZelKeyboard_stopListening(ZelKeyboard keyboard);
}
