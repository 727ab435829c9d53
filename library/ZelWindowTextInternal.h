#pragma once
// The console window: a plain window with a scrolling, monospaced text view. The composition appends
// lines to it; the user may type only at the end of the text, and every character, finished word and
// finished line typed is reported through three trigger functions.
//
// It is a GTK 3 window (GTK's text view gives selection, scrolling, the clipboard and input methods) on
// GTK's own connection to the X server, pumped by the main loop beside our own X connection. Every
// method runs on the main thread. Positions and lengths count characters (code points), which is what
// GTK's buffer counts; GTK keeps an input method's composition outside the buffer, so the buffer never
// holds marked text.

#include <stddef.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/app/ZelApp.h"
#include "platform/dispatch/ZelDispatch.h"
#include "type/ZelText.h"

typedef struct _GtkWidget GtkWidget;
typedef struct _GtkTextBuffer GtkTextBuffer;
typedef struct _GtkTextMark GtkTextMark;
typedef struct _PangoFontDescription PangoFontDescription;

extern "C" {
extern const char *ZelWindowTextInternal__moduleDetails;
}

// ---- Typing rules ----------------------------------------------------------------------------------

// One change the text view asks to make.
struct ZelWindowTextEdit {
  // The text before the change: all of it, or its end from any point just after a newline character
  // (words and lines never reach further back), starting at `textStart` in the whole text.
  std::u32string_view text;
  size_t textStart = 0;
  // The input method's composition (marked range) and whether the view reports marked text.
  size_t markedLength = 0;
  bool hasMarkedText = false;
  // The characters the change replaces, and what it puts in their place.
  size_t rangeStart = 0, rangeLength = 0;
  std::u32string_view replacement;
  bool triggersEnabled = false;
};

enum class ZelWindowTextTyped { Character, Word, Line };

struct ZelWindowTextFired {
  ZelWindowTextTyped kind;
  std::u32string text;
  bool operator==(const ZelWindowTextFired &) const = default;
};

struct ZelWindowTextDecision {
  bool accept = false;
  std::vector<ZelWindowTextFired> fired;  // in firing order
};

// Whether the change is allowed (only at the end of the text) and which triggers it fires.
ZelWindowTextDecision ZelWindowTextInternal_decide(const ZelWindowTextEdit &edit);
// Blanks and line ends as typing sees them: the space separators, U+0009–U+000D, U+0085, U+2028, U+2029.
bool ZelWindowTextInternal_isWhitespaceOrNewline(char32_t c);
// U+000A–U+000D, U+0085, U+2028, U+2029.
bool ZelWindowTextInternal_isNewline(char32_t c);

// ---- The window ------------------------------------------------------------------------------------

class ZelWindowTextInternal {
 public:
  // Menu item tags of the Edit menu.
  static constexpr long kEditMenuTag = 2000, kCopyItemTag = 2001, kSelectAllItemTag = 2002;

  // A new, hidden window 400 × 600 points at the primary screen's bottom-left corner, titled with the
  // application's name; NULL when GTK cannot reach a display.
  static ZelWindowTextInternal *init();
  ~ZelWindowTextInternal();
  ZelWindowTextInternal(const ZelWindowTextInternal &) = delete;
  ZelWindowTextInternal &operator=(const ZelWindowTextInternal &) = delete;

  // Trigger functions: the text each receives is new, with a count of zero.
  void enableTriggersWithTypedLine(void (*typedLine)(ZelText), void (*typedWord)(ZelText),
                                   void (*typedCharacter)(ZelText));
  void disableTriggers();

  // Appends the UTF-8 text and a line end; the view follows only when it was scrolled to the bottom.
  void appendLine(const char *utf8);

  // The Edit menu's actions and their validation.
  void copyText();
  void selectAllText();
  bool validateUserInterfaceItem(const ZelAppMenuItem &item) const;
  // Applies the validation to the installed Edit menu's items.
  void validateMenu();

  // Main window and menus.
  void becomeMainWindow();
  void resignMainWindow();
  void windowWillClose();
  bool isMainWindow() const { return isMain_; }

  // Showing, fading and closing.
  void orderFrontOrBelowSplash();
  void makeKeyWindow();
  // Steps the window's opacity linearly to `alpha` over `seconds`; `done` runs afterwards (also when a
  // later fade replaces this one).
  void fadeTo(double alpha, double seconds, std::function<void()> done = nullptr);
  double alpha() const;
  bool isFullScreen() const;
  void close();
  bool isClosed() const { return closed_; }

  // What the view shows, for the owner and for tests.
  GtkWidget *gtkWindow() const { return window_; }
  GtkWidget *gtkTextView() const { return textView_; }
  unsigned long xid() const;
  std::string text() const;
  std::string selectedText() const;
  // The vertical scroll position: the top of the visible part, its height and the text's height.
  struct Scroll {
    double value = 0, pageSize = 0, upper = 0;
  };
  Scroll scroll() const;
  void scrollTo(double value);
  bool isScrolledToBottom() const;
  // Whether appended lines scroll the view: it is at the bottom as the user left it.
  bool followsBottom() const { return followsBottom_; }
  void adjustmentChanged();
  void adjustmentValueChanged();

  // Called by the text buffer's signal handlers; answers whether the change may be made.
  bool textViewShouldChangeText(size_t rangeStart, size_t rangeLength, std::u32string_view replacement);

 private:
  ZelWindowTextInternal() = default;
  void fadeStep();

  bool triggersEnabled_ = false;
  void (*typedLine_)(ZelText) = nullptr;
  void (*typedWord_)(ZelText) = nullptr;
  void (*typedCharacter_)(ZelText) = nullptr;
  ZelAppMenuRef oldMenu_;
  GtkWidget *window_ = nullptr;
  GtkWidget *textView_ = nullptr;
  GtkWidget *scrollView_ = nullptr;
  PangoFontDescription *textFont_ = nullptr;
  // The Edit menu; its items are the Copy and Select All items.
  ZelAppMenuRef editMenu_;

  GtkTextBuffer *buffer_ = nullptr;
  GtkTextMark *endMark_ = nullptr;
  bool appending_ = false;  // our own insertions pass the typing rules
  // GTK lays text out in the background, so the scroll position lags behind appended lines; whether
  // the view is at the bottom is kept from the positions the user scrolls to instead.
  bool followsBottom_ = true;
  bool scrolling_ = false;
  double knownUpper_ = 0;
  bool isMain_ = false;
  bool closed_ = false;
  // Menu actions outlive nothing: they reach the window only while it lives.
  std::shared_ptr<ZelWindowTextInternal *> self_;

  struct Fade {
    double from = 0, to = 0, seconds = 0, started = 0;
    std::function<void()> done;
    ZelDispatchTimer timer;
  };
  Fade fade_;
};
