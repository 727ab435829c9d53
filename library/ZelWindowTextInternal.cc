#include "library/ZelWindowTextInternal.h"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <X11/Xlib.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <optional>

#include "platform/heap/ZelHeap.h"
#include "platform/window/ZelGtkDialogs.h"
#include "platform/window/ZelXWindow.h"

const char *ZelWindowTextInternal__moduleDetails =
    "{\n"
    "  \"title\" : \"ZelWindowTextInternal\",\n"
    "  \"dependencies\" : [ \"AppKit.framework\", \"ZelWindow\" ]\n"
    "}";

// ---- Typing rules ----------------------------------------------------------------------------------

bool ZelWindowTextInternal_isNewline(char32_t c) {
  return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029;
}

bool ZelWindowTextInternal_isWhitespaceOrNewline(char32_t c) {
  if (c == 0x09 || ZelWindowTextInternal_isNewline(c)) return true;
  if (c > 0x10FFFF) return false;
  switch (g_unichar_type(c)) {
    case G_UNICODE_SPACE_SEPARATOR:
    case G_UNICODE_LINE_SEPARATOR:
    case G_UNICODE_PARAGRAPH_SEPARATOR:
      return true;
    default:
      return false;
  }
}

namespace {

// The text after the last character that matches, when it is not empty.
template <class Matches>
std::optional<std::u32string> tailAfterLast(std::u32string_view text, Matches matches) {
  size_t start = 0;
  for (size_t i = text.size(); i > 0; --i)
    if (matches(text[i - 1])) {
      start = i;
      break;
    }
  if (start >= text.size()) return std::nullopt;
  return std::u32string(text.substr(start));
}

}  // namespace

ZelWindowTextDecision ZelWindowTextInternal_decide(const ZelWindowTextEdit &edit) {
  ZelWindowTextDecision decision;
  const size_t length = edit.textStart + edit.text.size();
  if (edit.rangeStart + edit.markedLength != length) return decision;
  decision.accept = true;
  if (!edit.triggersEnabled || (edit.hasMarkedText && edit.markedLength == 0) || edit.replacement.empty())
    return decision;

  // Words and lines come from the text before the change, so they are the same for every character.
  std::optional<std::u32string> word, line;
  bool wordFound = false, lineFound = false;
  for (char32_t c : edit.replacement) {
    decision.fired.push_back({ZelWindowTextTyped::Character, std::u32string(1, c)});
    if (ZelWindowTextInternal_isWhitespaceOrNewline(c)) {
      if (!wordFound) word = tailAfterLast(edit.text, ZelWindowTextInternal_isWhitespaceOrNewline);
      wordFound = true;
      if (word) decision.fired.push_back({ZelWindowTextTyped::Word, *word});
    }
    if (ZelWindowTextInternal_isNewline(c)) {
      if (!lineFound) line = tailAfterLast(edit.text, ZelWindowTextInternal_isNewline);
      lineFound = true;
      if (line) decision.fired.push_back({ZelWindowTextTyped::Line, *line});
    }
  }
  return decision;
}

// ---- GTK signal handlers ---------------------------------------------------------------------------

namespace {

constexpr int kWidth = 400, kHeight = 600;
constexpr double kFadeInterval = 1.0 / 60;

std::u32string toUtf32(const char *utf8, gssize length) {
  std::u32string out;
  glong count = 0;
  gunichar *units = g_utf8_to_ucs4_fast(utf8, length, &count);
  if (units) out.assign(reinterpret_cast<const char32_t *>(units), static_cast<size_t>(count));
  g_free(units);
  return out;
}

void onInsertText(GtkTextBuffer *buffer, GtkTextIter *location, gchar *text, gint length, gpointer data) {
  auto *window = static_cast<ZelWindowTextInternal *>(data);
  std::u32string replacement = toUtf32(text, length);
  if (!window->textViewShouldChangeText(static_cast<size_t>(gtk_text_iter_get_offset(location)), 0, replacement))
    g_signal_stop_emission_by_name(buffer, "insert-text");
}

void onDeleteRange(GtkTextBuffer *buffer, GtkTextIter *start, GtkTextIter *end, gpointer data) {
  auto *window = static_cast<ZelWindowTextInternal *>(data);
  int from = gtk_text_iter_get_offset(start), to = gtk_text_iter_get_offset(end);
  if (from > to) std::swap(from, to);
  if (!window->textViewShouldChangeText(static_cast<size_t>(from), static_cast<size_t>(to - from), {}))
    g_signal_stop_emission_by_name(buffer, "delete-range");
}

void onSelectionChanged(GObject *, GParamSpec *, gpointer data) {
  // The Copy item follows the selection.
  static_cast<ZelWindowTextInternal *>(data)->validateMenu();
}

std::string withoutMnemonic(const char *label) {
  std::string out;
  for (const char *p = label; p && *p; ++p)
    if (*p != '_') out += *p;
  return out;
}

// The context menu offers neither Cut nor Paste: nothing but typing at the end changes the text.
void onPopulatePopup(GtkTextView *, GtkWidget *popup, gpointer) {
  if (!GTK_IS_MENU(popup)) return;
  GList *children = gtk_container_get_children(GTK_CONTAINER(popup));
  for (GList *c = children; c; c = c->next) {
    if (!GTK_IS_MENU_ITEM(c->data)) continue;
    std::string label = withoutMnemonic(gtk_menu_item_get_label(GTK_MENU_ITEM(c->data)));
    if (label == "Cut" || label == "Paste") gtk_widget_destroy(GTK_WIDGET(c->data));
  }
  g_list_free(children);
}

// Cut and paste have no menu item, so their keys do nothing either.
void refuseCut(GtkTextView *view, gpointer) { g_signal_stop_emission_by_name(view, "cut-clipboard"); }
void refusePaste(GtkTextView *view, gpointer) { g_signal_stop_emission_by_name(view, "paste-clipboard"); }

void onActiveChanged(GObject *object, GParamSpec *, gpointer data) {
  auto *window = static_cast<ZelWindowTextInternal *>(data);
  if (gtk_window_is_active(GTK_WINDOW(object)))
    window->becomeMainWindow();
  else
    window->resignMainWindow();
}

// Menu key equivalents come before the text view's own keys (Ctrl stands for Command).
gboolean onKeyPress(GtkWidget *, GdkEventKey *event, gpointer) {
  if (!(event->state & GDK_CONTROL_MASK)) return FALSE;
  gunichar c = gdk_keyval_to_unicode(gdk_keyval_to_lower(event->keyval));
  if (!c || !g_unichar_isprint(c)) return FALSE;
  char key[8] = {};
  g_unichar_to_utf8(c, key);
  uint64_t modifiers = ZelAppMenuCommandModifier;
  if (event->state & GDK_SHIFT_MASK) modifiers |= ZelAppMenuShiftModifier;
  if (event->state & GDK_MOD1_MASK) modifiers |= ZelAppMenuOptionModifier;
  return ZelApp_performKeyEquivalent(key, modifiers);
}

void onAdjustmentChanged(GtkAdjustment *, gpointer data) {
  static_cast<ZelWindowTextInternal *>(data)->adjustmentChanged();
}
void onAdjustmentValueChanged(GtkAdjustment *, gpointer data) {
  static_cast<ZelWindowTextInternal *>(data)->adjustmentValueChanged();
}

gboolean isNewlineCharacter(gunichar c, gpointer) { return ZelWindowTextInternal_isNewline(c); }

double now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace

// ---- The window ------------------------------------------------------------------------------------

ZelWindowTextInternal *ZelWindowTextInternal::init() {
  if (!ZelGtkDialogs_isAvailable()) {
    ZEL_LOG("Warning: no console window can be shown without a display.");
    return nullptr;
  }
  auto *w = new ZelWindowTextInternal;
  w->self_ = std::make_shared<ZelWindowTextInternal *>(w);

  // Titled, miniaturizable and resizable, without a close box: the window manager cannot close it.
  w->window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  g_object_ref_sink(w->window_);
  GtkWindow *window = GTK_WINDOW(w->window_);
  gtk_window_set_default_size(window, kWidth, kHeight);
  gtk_window_set_resizable(window, TRUE);
  gtk_window_set_deletable(window, FALSE);
  g_signal_connect(window, "delete-event", G_CALLBACK(gtk_true), nullptr);
  char *name = ZelApp_getName();
  gtk_window_set_title(window, name ? name : "");
  free(name);
  // At the origin of the platform's coordinates: the primary screen's bottom-left corner.
  gtk_window_move(window, 0, std::max(0, static_cast<int>(ZelXWindow_getPrimaryScreenHeight()) - kHeight));

  // "Monaco" at the default size, or the monospaced face that stands in for it.
  w->textFont_ = pango_font_description_from_string("Monaco, monospace");

  w->scrollView_ = gtk_scrolled_window_new(nullptr, nullptr);
  GtkScrolledWindow *scroll = GTK_SCROLLED_WINDOW(w->scrollView_);
  gtk_scrolled_window_set_policy(scroll, GTK_POLICY_NEVER, GTK_POLICY_ALWAYS);
  gtk_scrolled_window_set_overlay_scrolling(scroll, FALSE);
  gtk_container_add(GTK_CONTAINER(window), w->scrollView_);

  w->textView_ = gtk_text_view_new();
  GtkTextView *view = GTK_TEXT_VIEW(w->textView_);
  gtk_text_view_set_editable(view, TRUE);
  gtk_text_view_set_wrap_mode(view, GTK_WRAP_WORD_CHAR);
  gtk_text_view_set_monospace(view, TRUE);
  GtkCssProvider *css = gtk_css_provider_new();
  gtk_css_provider_load_from_data(css, "textview { font-family: Monaco, monospace; }", -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(w->textView_), GTK_STYLE_PROVIDER(css),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(css);
  gtk_container_add(GTK_CONTAINER(scroll), w->textView_);

  w->buffer_ = gtk_text_view_get_buffer(view);
  GtkTextIter end;
  gtk_text_buffer_get_end_iter(w->buffer_, &end);
  w->endMark_ = gtk_text_buffer_create_mark(w->buffer_, nullptr, &end, FALSE);
  g_signal_connect(w->buffer_, "insert-text", G_CALLBACK(onInsertText), w);
  g_signal_connect(w->buffer_, "delete-range", G_CALLBACK(onDeleteRange), w);
  g_signal_connect(w->buffer_, "notify::has-selection", G_CALLBACK(onSelectionChanged), w);
  g_signal_connect(view, "populate-popup", G_CALLBACK(onPopulatePopup), w);
  g_signal_connect(view, "cut-clipboard", G_CALLBACK(refuseCut), w);
  g_signal_connect(view, "paste-clipboard", G_CALLBACK(refusePaste), w);
  GtkAdjustment *vertical = gtk_scrollable_get_vadjustment(GTK_SCROLLABLE(view));
  g_signal_connect(vertical, "changed", G_CALLBACK(onAdjustmentChanged), w);
  g_signal_connect(vertical, "value-changed", G_CALLBACK(onAdjustmentValueChanged), w);
  g_signal_connect(window, "notify::is-active", G_CALLBACK(onActiveChanged), w);
  g_signal_connect(window, "key-press-event", G_CALLBACK(onKeyPress), w);

  gtk_widget_set_opacity(w->window_, 0);
  gtk_widget_show_all(w->scrollView_);
  gtk_widget_realize(w->window_);
  // The pointer and the focus count it among the application's windows.
  ZelXWindow_addOtherWindow(w->xid());
  return w;
}

ZelWindowTextInternal::~ZelWindowTextInternal() {
  self_.reset();
  if (fade_.timer) ZelDispatchTimer_cancel(fade_.timer);
  fade_.timer = nullptr;
  fade_.done = nullptr;
  if (!closed_) windowWillClose();
  if (buffer_) g_signal_handlers_disconnect_by_data(buffer_, this);
  if (textView_) {
    g_signal_handlers_disconnect_by_data(gtk_scrollable_get_vadjustment(GTK_SCROLLABLE(textView_)), this);
    g_signal_handlers_disconnect_by_data(textView_, this);
  }
  if (window_) {
    ZelXWindow_removeOtherWindow(xid());
    g_signal_handlers_disconnect_by_data(window_, this);
    gtk_widget_destroy(window_);
    g_object_unref(window_);
  }
  if (textFont_) pango_font_description_free(textFont_);
}

void ZelWindowTextInternal::enableTriggersWithTypedLine(void (*typedLine)(ZelText), void (*typedWord)(ZelText),
                                                        void (*typedCharacter)(ZelText)) {
  typedLine_ = typedLine;
  typedWord_ = typedWord;
  typedCharacter_ = typedCharacter;
  triggersEnabled_ = true;
}

void ZelWindowTextInternal::disableTriggers() {
  triggersEnabled_ = false;
  typedLine_ = typedWord_ = typedCharacter_ = nullptr;
}

bool ZelWindowTextInternal::textViewShouldChangeText(size_t rangeStart, size_t rangeLength,
                                                     std::u32string_view replacement) {
  if (appending_) return true;
  // Only the last line can hold the word or line being finished.
  GtkTextIter end, from;
  gtk_text_buffer_get_end_iter(buffer_, &end);
  from = end;
  if (gtk_text_iter_backward_find_char(&from, isNewlineCharacter, nullptr, nullptr))
    gtk_text_iter_forward_char(&from);
  else
    gtk_text_buffer_get_start_iter(buffer_, &from);
  char *slice = gtk_text_buffer_get_slice(buffer_, &from, &end, TRUE);
  std::u32string text = toUtf32(slice, -1);
  g_free(slice);

  ZelWindowTextEdit edit;
  edit.text = text;
  edit.textStart = static_cast<size_t>(gtk_text_iter_get_offset(&from));
  edit.rangeStart = rangeStart;
  edit.rangeLength = rangeLength;
  edit.replacement = replacement;
  edit.triggersEnabled = triggersEnabled_;
  ZelWindowTextDecision decision = ZelWindowTextInternal_decide(edit);

  for (const ZelWindowTextFired &fired : decision.fired) {
    void (*trigger)(ZelText) = fired.kind == ZelWindowTextTyped::Character ? typedCharacter_
                               : fired.kind == ZelWindowTextTyped::Word    ? typedWord_
                                                                           : typedLine_;
    if (!trigger) continue;
    trigger(ZelText_makeFromUtf32(reinterpret_cast<const uint32_t *>(fired.text.data()), fired.text.size()));
  }
  return decision.accept;
}

void ZelWindowTextInternal::appendLine(const char *utf8) {
  const bool wasAtBottom = followsBottom_ || isScrolledToBottom();
  if (!g_utf8_validate(utf8, -1, nullptr)) {
    ZEL_LOG("Warning: Attempting to write non-UTF-8 text to a console window.  Ignoring.");
    return;
  }
  std::string line = utf8;
  line += '\n';
  GtkTextIter end;
  gtk_text_buffer_get_end_iter(buffer_, &end);
  appending_ = true;
  gtk_text_buffer_insert(buffer_, &end, line.c_str(), static_cast<gint>(line.size()));
  appending_ = false;
  // The scroll waits for the new text's layout.
  if (wasAtBottom) {
    followsBottom_ = true;
    gtk_text_view_scroll_to_mark(GTK_TEXT_VIEW(textView_), endMark_, 0, TRUE, 0, 1);
  }
}

void ZelWindowTextInternal::adjustmentChanged() {
  Scroll s = scroll();
  knownUpper_ = s.upper;
  if (!followsBottom_ || isScrolledToBottom()) return;
  scrolling_ = true;
  scrollTo(s.upper - s.pageSize);
  scrolling_ = false;
}

void ZelWindowTextInternal::adjustmentValueChanged() {
  // Only a move over an unchanged layout is the user's.
  if (scrolling_ || scroll().upper != knownUpper_) return;
  followsBottom_ = isScrolledToBottom();
}

void ZelWindowTextInternal::copyText() {
  if (gtk_text_buffer_get_has_selection(buffer_)) g_signal_emit_by_name(textView_, "copy-clipboard");
}

void ZelWindowTextInternal::selectAllText() { g_signal_emit_by_name(textView_, "select-all", TRUE); }

bool ZelWindowTextInternal::validateUserInterfaceItem(const ZelAppMenuItem &item) const {
  if (item.tag == kCopyItemTag) return gtk_text_buffer_get_has_selection(buffer_);
  return true;
}

void ZelWindowTextInternal::validateMenu() {
  if (!editMenu_) return;
  for (ZelAppMenuItem &item : editMenu_->items) item.enabled = validateUserInterfaceItem(item);
}

void ZelWindowTextInternal::becomeMainWindow() {
  if (isMain_) return;
  isMain_ = true;
  ZelXWindow_setOtherWindowKey(xid(), true);
  std::weak_ptr<ZelWindowTextInternal *> self = self_;
  auto action = [self](void (ZelWindowTextInternal::*method)()) {
    return [self, method] {
      if (auto s = self.lock()) ((*s)->*method)();
    };
  };
  editMenu_ = std::make_shared<ZelAppMenu>();
  editMenu_->title = "Edit";
  editMenu_->items = {
      {"Copy", "c", ZelAppMenuCommandModifier, kCopyItemTag, true, action(&ZelWindowTextInternal::copyText), {}},
      {"Select All", "a", ZelAppMenuCommandModifier, kSelectAllItemTag, true,
       action(&ZelWindowTextInternal::selectAllText), {}},
  };
  validateMenu();
  ZelAppMenuItem top;
  top.title = "Edit";
  top.tag = kEditMenuTag;
  top.submenu = editMenu_;
  oldMenu_ = ZelApp_setMenuItems({top});
}

void ZelWindowTextInternal::resignMainWindow() {
  if (!isMain_) return;
  isMain_ = false;
  ZelXWindow_setOtherWindowKey(xid(), false);
  ZelApp_setMenu(oldMenu_);
  oldMenu_.reset();
}

void ZelWindowTextInternal::windowWillClose() {
  // Resigning has put the menu back, once: a second restore would take out another window's menu.
  resignMainWindow();
}

unsigned long ZelWindowTextInternal::xid() const {
  GdkWindow *gdk = gtk_widget_get_window(window_);
  return gdk && GDK_IS_X11_WINDOW(gdk) ? gdk_x11_window_get_xid(gdk) : 0;
}

void ZelWindowTextInternal::orderFrontOrBelowSplash() {
  auto *splashWindow = static_cast<ZelXWindow *>(ZelApp_splashWindow);
  Window splash = splashWindow ? splashWindow->xid() : 0;
  if (!splash) {
    gtk_window_present(GTK_WINDOW(window_));
    return;
  }
  gtk_widget_show(window_);
  GdkDisplay *display = gtk_widget_get_display(window_);
  if (!GDK_IS_X11_DISPLAY(display) || !xid()) return;
  XWindowChanges changes{};
  changes.sibling = splash;
  changes.stack_mode = Below;
  gdk_x11_display_error_trap_push(display);
  XConfigureWindow(gdk_x11_display_get_xdisplay(display), xid(), CWSibling | CWStackMode, &changes);
  gdk_x11_display_error_trap_pop_ignored(display);
}

void ZelWindowTextInternal::makeKeyWindow() {
  GdkDisplay *display = gtk_widget_get_display(window_);
  if (!GDK_IS_X11_DISPLAY(display) || !xid()) return;
  gdk_x11_display_error_trap_push(display);
  XSetInputFocus(gdk_x11_display_get_xdisplay(display), xid(), RevertToParent, CurrentTime);
  gdk_x11_display_error_trap_pop_ignored(display);
}

void ZelWindowTextInternal::fadeTo(double alpha, double seconds, std::function<void()> done) {
  if (fade_.timer) ZelDispatchTimer_cancel(fade_.timer);
  fade_.timer = nullptr;
  std::function<void()> replaced = std::move(fade_.done);
  fade_.done = nullptr;
  if (replaced) replaced();
  if (!(seconds > 0)) {
    gtk_widget_set_opacity(window_, alpha);
    if (done) done();  // may free the window
    return;
  }
  fade_.from = this->alpha();
  fade_.to = alpha;
  fade_.seconds = seconds;
  fade_.started = now();
  fade_.done = std::move(done);
  std::weak_ptr<ZelWindowTextInternal *> self = self_;
  fade_.timer = ZelDispatchTimer_create(ZelDispatch_getMainQueue(), [self] {
    if (auto s = self.lock()) (*s)->fadeStep();
  });
  ZelDispatchTimer_start(fade_.timer, kFadeInterval, kFadeInterval);
}

void ZelWindowTextInternal::fadeStep() {
  double t = std::min(1.0, (now() - fade_.started) / fade_.seconds);
  gtk_widget_set_opacity(window_, fade_.from + (fade_.to - fade_.from) * t);
  if (t < 1) return;
  ZelDispatchTimer_cancel(fade_.timer);
  fade_.timer = nullptr;
  std::function<void()> done = std::move(fade_.done);
  fade_.done = nullptr;
  if (done) done();  // last: it may free the window
}

double ZelWindowTextInternal::alpha() const { return gtk_widget_get_opacity(window_); }

bool ZelWindowTextInternal::isFullScreen() const {
  GdkWindow *gdk = gtk_widget_get_window(window_);
  return gdk && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_FULLSCREEN);
}

void ZelWindowTextInternal::close() {
  windowWillClose();
  gtk_widget_hide(window_);
  closed_ = true;
}

std::string ZelWindowTextInternal::text() const {
  GtkTextIter start, end;
  gtk_text_buffer_get_bounds(buffer_, &start, &end);
  char *s = gtk_text_buffer_get_text(buffer_, &start, &end, TRUE);
  std::string out = s ? s : "";
  g_free(s);
  return out;
}

std::string ZelWindowTextInternal::selectedText() const {
  GtkTextIter start, end;
  if (!gtk_text_buffer_get_selection_bounds(buffer_, &start, &end)) return "";
  char *s = gtk_text_buffer_get_text(buffer_, &start, &end, TRUE);
  std::string out = s ? s : "";
  g_free(s);
  return out;
}

ZelWindowTextInternal::Scroll ZelWindowTextInternal::scroll() const {
  GtkAdjustment *a = gtk_scrollable_get_vadjustment(GTK_SCROLLABLE(textView_));
  return {gtk_adjustment_get_value(a), gtk_adjustment_get_page_size(a), gtk_adjustment_get_upper(a)};
}

void ZelWindowTextInternal::scrollTo(double value) {
  gtk_adjustment_set_value(gtk_scrollable_get_vadjustment(GTK_SCROLLABLE(textView_)), value);
}

bool ZelWindowTextInternal::isScrolledToBottom() const {
  Scroll s = scroll();
  return static_cast<long>(s.upper - (s.value + s.pageSize)) == 0;
}
