#include "node/zel.keyboard/ZelKeyboard.h"

#include <unicode/utf8.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "library/ZelGraphicsWindow.h"
#include "library/ZelGraphicsWindowDelegate.h"
#include "platform/app/ZelApp.h"
#include "platform/dispatch/ZelDispatch.h"
#include "platform/heap/ZelHeap.h"
#include "platform/window/ZelWindowObject.h"
#include "platform/x11/ZelKeySource.h"

const char *ZelKeyboard__moduleDetails =
    "{\n"
    "  \"title\" : \"ZelKeyboard\",\n"
    "  \"dependencies\" : [ \"ZelKey\", \"ZelModifierKey\", \"ZelText\", \"ZelWindow\", \"ZelWindowReference\", "
    "\"AppKit.framework\" ]\n"
    "}";

struct ZelKeyboard_struct {
  int monitor;            // the key-source monitor, 0 for none
  std::u32string *word;   // typing only
  std::u32string *line;   // typing only
  uint32_t deadKeyState;  // carried from one key down to the next
};

namespace {

constexpr uint64_t buttonsMask = 0x1C00;  // key down, key up, flags changed
constexpr uint64_t typingMask = 1024;     // key down

// Whether an event counts for a listener restricted to `window`.
bool passesWindowFilter(ZelWindowReference window, const ZelKeyEvent &event) {
  if (!window || event.window == window) return true;
  ZelKeyWindowHooks hooks = ZelKeySource_getWindowHooks();
  return hooks.isContentViewInFullScreenMode && hooks.isContentViewInFullScreenMode(window);
}

// The flag of a watched modifier key, 0 for other keys.
uint64_t modifierFlagOf(ZelKey key) {
  switch (key) {
    case ZelKey_CapsLock: return ZelModifierKey_flagCapsLock;
    case ZelKey_Command: return ZelModifierKey_flagCommand;
    case ZelKey_Shift:
    case ZelKey_RightShift: return ZelModifierKey_flagShift;
    case ZelKey_Option:
    case ZelKey_RightOption: return ZelModifierKey_flagOption;
    case ZelKey_Control:
    case ZelKey_RightControl: return ZelModifierKey_flagControl;
    case ZelKey_Function: return ZelModifierKey_flagFunction;
    default: return 0;
  }
}

bool isNewline(char32_t c) { return (c >= 0x0a && c <= 0x0d) || c == 0x85 || c == 0x2028 || c == 0x2029; }

bool isWhitespaceOrNewline(char32_t c) {
  return c == 0x09 || isNewline(c) || c == 0x20 || c == 0xa0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200a) ||
         c == 0x202f || c == 0x205f || c == 0x3000;
}

// Hands a new text to a callback and lets it go afterwards, unless the callback kept it.
template <class Callback, class... Rest>
void callWithText(const Callback &callback, const std::u32string &text, Rest... rest) {
  if (!callback) return;
  ZelText t = ZelText_makeFromUtf32(reinterpret_cast<const uint32_t *>(text.data()), text.size());
  ZelText_retain(t);
  callback(t, rest...);
  ZelText_release(t);
}

void edit(std::u32string &buffer, char32_t c) {
  if (c == 8) {
    if (!buffer.empty()) buffer.pop_back();
  } else {
    buffer.push_back(c);
  }
}

void freeKeyboard(void *p) {
  auto *keyboard = static_cast<ZelKeyboard>(p);
  // A listener let go while it still listens must not leave its handler behind.
  if (keyboard->monitor || keyboard->word || keyboard->line) ZelKeyboard_stopListening(keyboard);
  free(keyboard);
}

// The graphics window an X window belongs to, as a window reference; the key source's thread.
void *graphicsWindowOf(unsigned long xid) {
  return static_cast<ZelWindowObject *>(ZelGraphicsWindowDelegate::windowOfXWindow(xid));
}

// Main thread (the listeners' handlers); the reference may name a window already gone.
bool isWindowFullScreen(void *window) {
  ZelWindowObject *w = ZelWindowObject_lookup(window);
  return w && w->isFullScreen();
}

// The key and modifier a buttons listener waits for, for a key source that hears only the keys it names;
// nothing for "any" key or a modifier key pattern no shortcut can hold.
std::optional<ZelKeyShortcut> shortcutOf(ZelKey key, ZelModifierKey modifierKey) {
  if (key == 0) return std::nullopt;
  ZelKeyShortcut shortcut;
  switch (modifierKey) {
    case ZelModifierKey_Any:
    case ZelModifierKey_None: shortcut.flags = 0; break;
    case ZelModifierKey_Shift: shortcut.flags = ZelModifierKey_flagShift; break;
    case ZelModifierKey_Control: shortcut.flags = ZelModifierKey_flagControl; break;
    case ZelModifierKey_Option: shortcut.flags = ZelModifierKey_flagOption; break;
    case ZelModifierKey_Command: shortcut.flags = ZelModifierKey_flagCommand; break;
    default: return std::nullopt;
  }
  for (uint16_t code = 0; code <= 126; ++code) {
    if (ZelKey_makeFromMacVirtualKeyCode(code) != key) continue;
    shortcut.keyCode = code;
    return shortcut;
  }
  return std::nullopt;
}

void install(ZelKeyboard keyboard, uint64_t mask, ZelKeyMonitorHandler handler,
             std::optional<ZelKeyShortcut> shortcut = std::nullopt) {
  if (keyboard->monitor) ZelKeyboard_stopListening(keyboard);
  // Key events name the focused graphics window, unless hooks of someone else's are in place.
  ZelKeyWindowHooks hooks = ZelKeySource_getWindowHooks();
  if (!hooks.windowOfXWindow && !hooks.isContentViewInFullScreenMode)
    ZelKeySource_setWindowHooks({graphicsWindowOf, isWindowFullScreen});
  keyboard->monitor = ZelKeySource_addMonitor(mask, std::move(handler), shortcut);
}

}  // namespace

extern "C" ZelKeyboard ZelKeyboard_make(void) {
  ZelApp_init(true);
  auto *keyboard = static_cast<ZelKeyboard>(calloc(1, sizeof(ZelKeyboard_struct)));
  ZelRegisterF(keyboard, freeKeyboard, __FILE__, __LINE__, __func__, "context");
  return keyboard;
}

extern "C" void ZelKeyboard_startListeningForButtons(ZelKeyboard keyboard, void (*pressed)(void),
                                                     void (*released)(void), ZelWindowReference window, ZelKey key,
                                                     ZelModifierKey modifierKey, bool repeatWhenHeld) {
  if (!keyboard || !pressed || !released) {
    ZEL_LOG("Error: The keyboard, pressed and released are required.");
    return;
  }
  install(keyboard, buttonsMask, [=](const ZelKeyEvent &event) {
    bool isKeyDown = event.type == ZelKeyEventKeyDown;
    bool isNew = !((isKeyDown || event.type == ZelKeyEventKeyUp) && event.isARepeat);
    if (!passesWindowFilter(window, event)) return;
    if (!ZelKey_doesMacVirtualKeyCodeMatch(event.keyCode, key) || !(isNew || repeatWhenHeld)) return;
    bool modifierDown = event.type == ZelKeyEventFlagsChanged && (event.flags & modifierFlagOf(key));
    if (!ZelModifierKey_doMacEventFlagsMatch(event.flags, modifierKey) && !modifierDown) return;
    if (isKeyDown || modifierDown)
      pressed();
    else
      released();
  }, shortcutOf(key, modifierKey));
}

void ZelKeyboard_startListeningForTypingWithCallback(
    ZelKeyboard keyboard, std::function<void(ZelText)> typedLine, std::function<void(ZelText)> typedWord,
    std::function<void(ZelText, ZelModifierKey)> typedCharacter, ZelWindowReference window) {
  if (!keyboard) return;
  if (keyboard->monitor) ZelKeyboard_stopListening(keyboard);
  keyboard->word = new std::u32string;
  keyboard->line = new std::u32string;
  install(keyboard, typingMask, [=](const ZelKeyEvent &event) {
    if (!passesWindowFilter(window, event)) return;
    char *characters = ZelKey_getCharactersForMacVirtualKeyCode(event.keyCode, event.flags, &keyboard->deadKeyState);
    if (!characters || !*characters) {
      free(characters);
      return;
    }
    int modifiers = 0;
    if (event.flags & ZelModifierKey_flagCommand) modifiers |= ZelModifierKey_Command;
    if (event.flags & ZelModifierKey_flagOption) modifiers |= ZelModifierKey_Option;
    if (event.flags & ZelModifierKey_flagControl) modifiers |= ZelModifierKey_Control;
    if (event.flags & ZelModifierKey_flagShift) modifiers |= ZelModifierKey_Shift;

    // Whole code points, so that a character outside the BMP stays one character.
    int32_t length = int32_t(strlen(characters)), i = 0;
    while (i < length) {
      UChar32 c;
      U8_NEXT(characters, i, length, c);
      if (c < 0) continue;  // not UTF-8
      std::u32string one(1, char32_t(c));
      callWithText(typedCharacter, one, static_cast<ZelModifierKey>(modifiers));
      std::u32string &word = *keyboard->word, &line = *keyboard->line;
      if (isWhitespaceOrNewline(c)) {
        if (!word.empty()) callWithText(typedWord, word);
        word.clear();
      } else {
        edit(word, c);
      }
      if (isNewline(c)) {
        callWithText(typedLine, line);
        line.clear();
      } else {
        edit(line, c);
      }
    }
    free(characters);
  });
}

extern "C" void ZelKeyboard_startListeningForTyping(ZelKeyboard keyboard, void (*typedLine)(ZelText),
                                                    void (*typedWord)(ZelText), void (*typedCharacter)(ZelText),
                                                    ZelWindowReference window) {
  if (!typedLine || !typedWord || !typedCharacter) {
    ZEL_LOG("Error: typedLine, typedWord and typedCharacter are required.");
    return;
  }
  ZelKeyboard_startListeningForTypingWithCallback(
      keyboard, [typedLine](ZelText t) { typedLine(t); }, [typedWord](ZelText t) { typedWord(t); },
      [typedCharacter](ZelText t, ZelModifierKey) { typedCharacter(t); }, window);
}

extern "C" void ZelKeyboard_stopListening(ZelKeyboard keyboard) {
  if (!keyboard) return;
  ZelDispatch_sync(ZelDispatch_getMainQueue(), [keyboard] {
    if (keyboard->monitor) ZelKeySource_removeMonitor(keyboard->monitor);
    keyboard->monitor = 0;
  });
  delete keyboard->word;
  delete keyboard->line;
  keyboard->word = nullptr;
  keyboard->line = nullptr;
}
