#include "platform/window/ZelXdndTarget.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>

#include "platform/app/ZelApp.h"
#include "platform/dispatch/ZelDispatch.h"
#include "platform/heap/ZelHeap.h"
#include "platform/window/ZelXWindow.h"
#include "platform/x11/ZelX11.h"

double ZelXdndTarget_selectionTimeout = 2;

namespace {

constexpr long kVersion = 5, kOldestVersion = 3;
// A list of files longer than this is refused rather than read in increments.
constexpr long kMaxListBytes = 1 << 20;
constexpr long kMaxTypes = 1024;

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool equalsIgnoringCase(const std::string &a, const char *b) {
  size_t n = strlen(b);
  if (a.size() != n) return false;
  for (size_t i = 0; i < n; ++i)
    if (tolower((unsigned char)a[i]) != tolower((unsigned char)b[i])) return false;
  return true;
}

bool isLocalHost(const std::string &host) {
  if (host.empty() || equalsIgnoringCase(host, "localhost")) return true;
  char name[256] = {};
  return gethostname(name, sizeof name - 1) == 0 && equalsIgnoringCase(host, name);
}

// The decoded path of one URI, or false when it is no local file (or not a well-formed one).
bool filePathOf(std::string uri, std::string &path) {
  if (uri.size() < 5 || !equalsIgnoringCase(uri.substr(0, 5), "file:")) return false;
  std::string rest = uri.substr(5);
  rest = rest.substr(0, rest.find_first_of("?#"));
  if (rest.rfind("//", 0) == 0) {
    size_t slash = rest.find('/', 2);
    if (slash == std::string::npos) return false;
    std::string host = rest.substr(2, slash - 2);
    if (!isLocalHost(host)) {
      ZEL_LOG("Warning: a dragged file URI names the host \"%s\"; it is left out.", host.c_str());
      return false;
    }
    rest = rest.substr(slash);
  }
  if (rest.empty() || rest[0] != '/') return false;
  path.clear();
  for (size_t i = 0; i < rest.size(); ++i) {
    if (rest[i] != '%') {
      path += rest[i];
      continue;
    }
    int hi = i + 2 < rest.size() ? hexValue(rest[i + 1]) : -1, lo = hi >= 0 ? hexValue(rest[i + 2]) : -1;
    if (lo < 0 || (hi == 0 && lo == 0)) {
      ZEL_LOG("Warning: a dragged file URI has a malformed escape; it is left out.");
      return false;
    }
    path += char(hi * 16 + lo);
    i += 2;
  }
  return true;
}

}  // namespace

std::vector<std::string> ZelXdnd_parseUriList(const std::string &list) {
  std::vector<std::string> paths;
  size_t start = 0;
  while (start < list.size()) {
    size_t end = list.find('\n', start);
    if (end == std::string::npos) end = list.size();
    std::string line = list.substr(start, end - start);
    start = end + 1;
    while (!line.empty() && isspace((unsigned char)line.back())) line.pop_back();
    size_t first = 0;
    while (first < line.size() && isspace((unsigned char)line[first])) ++first;
    line.erase(0, first);
    if (line.empty() || line[0] == '#') continue;
    std::string path;
    if (filePathOf(line, path)) paths.push_back(path);
  }
  return paths;
}

// ---- The drag in progress ------------------------------------------------------------------------------------

struct ZelXdndTarget::State final : ZelDraggingInfo {
  enum class Data { Missing, Requested, Ready, Failed };

  Display *d = nullptr;
  Window window = 0;
  ZelDraggingDestination *destination = nullptr;
  Atom aware, enter, position, status, leave, drop, finished, selection, typeList, actionCopy, uriList, property;

  Window source = 0;  // 0: no drag
  bool offersUriList = false;
  Data data = Data::Missing;
  std::vector<std::string> paths;
  bool entered = false, accepting = false, positionPending = false, dropPending = false;
  double x = 0, y = 0;
  unsigned generation = 0;
  std::weak_ptr<State> self;

  bool hasFileNames() const override { return offersUriList && data == Data::Ready && !paths.empty(); }
  std::vector<std::string> fileNames() const override { return hasFileNames() ? paths : std::vector<std::string>{}; }
  double locationX() const override { return x; }
  double locationY() const override { return y; }

  void reset() {
    source = 0;
    offersUriList = entered = accepting = positionPending = dropPending = false;
    data = Data::Missing;
    paths.clear();
    ++generation;
  }

  void send(Window to, Atom type, long l1, long l2, long l3, long l4) {
    XEvent e;
    memset(&e, 0, sizeof e);
    e.xclient.type = ClientMessage;
    e.xclient.display = d;
    e.xclient.window = to;
    e.xclient.message_type = type;
    e.xclient.format = 32;
    e.xclient.data.l[0] = (long)window;
    e.xclient.data.l[1] = l1;
    e.xclient.data.l[2] = l2;
    e.xclient.data.l[3] = l3;
    e.xclient.data.l[4] = l4;
    // The source may have gone meanwhile.
    ZelX11ErrorTrap trap(d);
    XSendEvent(d, to, False, NoEventMask, &e);
    trap.finish();
  }

  // Accepting asks for every position, also while the pointer stays in one place (bit 1, empty rectangle).
  void sendStatus(bool accept) {
    accepting = accept;
    send(source, status, (accept ? 1 : 0) | 2, 0, 0, accept ? (long)actionCopy : 0);
  }

  bool knows(Window from, const char *what) {
    if (source && from == source) return true;
    if (source)
      ZEL_LOG("Warning: a drag %s from window 0x%lx, which is not the source of the drag in progress, is ignored.",
              what, (unsigned long)from);
    else
      ZEL_LOG("Warning: a drag %s from window 0x%lx without a drag in progress is ignored.", what,
              (unsigned long)from);
    return false;
  }

  void onEnter(const XClientMessageEvent &m) {
    Window from = (Window)m.data.l[0];
    long version = ((unsigned long)m.data.l[1] >> 24) & 0xff;
    if (!from) {
      ZEL_LOG("Warning: a drag enter names no source window; it is ignored.");
      return;
    }
    if (version < kOldestVersion || version > kVersion) {
      ZEL_LOG("Warning: a drag from window 0x%lx speaks version %ld of the drag protocol, which is not supported; "
              "it is ignored.",
              (unsigned long)from, version);
      return;
    }
    if (source) {
      // The previous drag never said goodbye.
      if (entered) destination->draggingExited(*this);
      reset();
    }
    std::vector<Atom> types;
    if (m.data.l[1] & 1) {
      types = readTypeList(from);
    } else {
      for (int i = 2; i < 5; ++i)
        if (m.data.l[i]) types.push_back((Atom)m.data.l[i]);
    }
    source = from;
    offersUriList = std::find(types.begin(), types.end(), uriList) != types.end();
  }

  std::vector<Atom> readTypeList(Window from) {
    std::vector<Atom> types;
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char *bytes = nullptr;
    ZelX11ErrorTrap trap(d);
    int got = XGetWindowProperty(d, from, typeList, 0, kMaxTypes, False, XA_ATOM, &type, &format, &count, &after,
                                    &bytes);
    int error = trap.finish();
    if (got != Success || error != Success || type != XA_ATOM || format != 32 || !bytes) {
      ZEL_LOG("Warning: the type list of the drag from window 0x%lx cannot be read; it offers nothing.",
              (unsigned long)from);
    } else {
      // Xlib hands out 32-bit items as longs.
      const long *items = reinterpret_cast<const long *>(bytes);
      for (unsigned long i = 0; i < count && i < (unsigned long)kMaxTypes; ++i) types.push_back((Atom)items[i]);
    }
    if (bytes) XFree(bytes);
    return types;
  }

  // The root position (x in the high half, y in the low one) in the window's coordinates.
  void locate(long packed) {
    int rx = int(((unsigned long)packed >> 16) & 0xffff), ry = int((unsigned long)packed & 0xffff);
    ZelX11ErrorTrap trap(d);
    Window child = 0, root = 0;
    int wx = 0, wy = 0, gx = 0, gy = 0;
    unsigned width = 0, height = 0, border = 0, depth = 0;
    bool ok = XTranslateCoordinates(d, DefaultRootWindow(d), window, rx, ry, &wx, &wy, &child) &&
              XGetGeometry(d, window, &root, &gx, &gy, &width, &height, &border, &depth);
    if (trap.finish() != Success || !ok) return;  // the last location stays
    double s = ZelXWindow_getBackingScaleFactor();
    x = wx / s;
    y = (double(height) - wy) / s;
  }

  void onPosition(const XClientMessageEvent &m) {
    if (!knows((Window)m.data.l[0], "position")) return;
    locate(m.data.l[2]);
    if (needsData((Time)m.data.l[3])) {
      positionPending = true;
      return;
    }
    deliverPosition();
  }

  // Starts fetching the list when the drag offers one and it has not come yet; true while it is awaited.
  bool needsData(Time time) {
    if (!offersUriList || data == Data::Ready || data == Data::Failed) return false;
    if (data == Data::Requested) return true;
    data = Data::Requested;
    ZelX11ErrorTrap trap(d);
    XDeleteProperty(d, window, property);
    XConvertSelection(d, selection, uriList, property, window, time ? time : CurrentTime);
    trap.finish();
    unsigned g = generation;
    std::weak_ptr<State> weak = self;
    ZelDispatch_after(ZelXdndTarget_selectionTimeout, ZelDispatch_getMainQueue(), [weak, g] {
      auto s = weak.lock();
      if (!s || s->generation != g || s->data != Data::Requested) return;
      ZEL_LOG("Warning: the source of a drag did not deliver its file list in time; the drag is refused.");
      s->dataArrived(Data::Failed);
    });
    return true;
  }

  void deliverPosition() {
    positionPending = false;
    int op = entered ? destination->draggingUpdated(*this) : destination->draggingEntered(*this);
    entered = true;
    if (source) sendStatus(op != ZelDragOperationNone);
  }

  void onLeave(const XClientMessageEvent &m) {
    if (!knows((Window)m.data.l[0], "leave")) return;
    if (entered) destination->draggingExited(*this);
    reset();
  }

  void onDrop(const XClientMessageEvent &m) {
    if (!knows((Window)m.data.l[0], "drop")) return;
    if (needsData((Time)m.data.l[2])) {
      dropPending = true;
      return;
    }
    deliverDrop();
  }

  void deliverDrop() {
    if (!entered) {
      accepting = destination->draggingEntered(*this) != ZelDragOperationNone;
      entered = true;
    }
    bool done = false;
    // A drag the destination refused ends as if it had left.
    if (accepting)
      done = destination->performDragOperation(*this);
    else
      destination->draggingExited(*this);
    send(source, finished, done ? 1 : 0, done ? (long)actionCopy : 0, 0, 0);
    reset();
  }

  void onSelectionNotify(const XSelectionEvent &e) {
    if (e.requestor != window || e.selection != selection || data != Data::Requested) return;
    if (e.property == None || e.target != uriList) {
      ZEL_LOG("Warning: the source of a drag refused to deliver its file list; the drag is refused.");
      return dataArrived(Data::Failed);
    }
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char *bytes = nullptr;
    ZelX11ErrorTrap trap(d);
    int got = XGetWindowProperty(d, window, property, 0, kMaxListBytes / 4, False, AnyPropertyType, &type, &format,
                                    &count, &after, &bytes);
    XDeleteProperty(d, window, property);
    int error = trap.finish();
    Data result = Data::Failed;
    if (got != Success || error != Success || !bytes) {
      ZEL_LOG("Warning: the file list of a drag cannot be read; the drag is refused.");
    } else if (type != uriList || format != 8) {
      std::string name = ZelX11_getAtomName(d, type);
      ZEL_LOG("Warning: the source of a drag delivered data of type \"%s\" in format %d instead of a file list; the "
              "drag is refused.",
              name.c_str(), format);
    } else if (after > 0) {
      ZEL_LOG("Warning: the file list of a drag is longer than %ld bytes; the drag is refused.", kMaxListBytes);
    } else {
      paths = ZelXdnd_parseUriList(std::string(reinterpret_cast<const char *>(bytes), count));
      if (paths.empty()) ZEL_LOG("Warning: a drag carries no local files; it is refused.");
      result = Data::Ready;
    }
    if (bytes) XFree(bytes);
    dataArrived(result);
  }

  void dataArrived(Data result) {
    data = result;
    if (positionPending) deliverPosition();
    if (dropPending && source) {
      dropPending = false;
      deliverDrop();
    }
  }

  void handle(XEvent &e) {
    if (e.xany.display != d) return;
    if (e.type == SelectionNotify) return onSelectionNotify(e.xselection);
    if (e.type != ClientMessage || e.xclient.window != window) return;
    const XClientMessageEvent &m = e.xclient;
    bool xdnd = m.message_type == enter || m.message_type == position || m.message_type == leave ||
                m.message_type == drop;
    if (!xdnd) return;
    if (m.format != 32) {
      ZEL_LOG("Warning: a drag message in format %d is ignored.", m.format);
      return;
    }
    if (m.message_type == enter) onEnter(m);
    else if (m.message_type == position) onPosition(m);
    else if (m.message_type == leave) onLeave(m);
    else onDrop(m);
  }
};

ZelXdndTarget::ZelXdndTarget(Display *display, unsigned long window, ZelDraggingDestination *destination)
    : state_(std::make_shared<State>()) {
  State &s = *state_;
  s.self = state_;
  s.d = display;
  s.window = window;
  s.destination = destination;
  if (!display || ZelX11_isDead(display)) return;
  auto a = [display](const char *name) { return XInternAtom(display, name, False); };
  s.aware = a("XdndAware");
  s.enter = a("XdndEnter");
  s.position = a("XdndPosition");
  s.status = a("XdndStatus");
  s.leave = a("XdndLeave");
  s.drop = a("XdndDrop");
  s.finished = a("XdndFinished");
  s.selection = a("XdndSelection");
  s.typeList = a("XdndTypeList");
  s.actionCopy = a("XdndActionCopy");
  s.uriList = a("text/uri-list");
  s.property = a("ZEL_DRAG_DATA");
  long version = kVersion;
  ZelX11ErrorTrap trap(display);
  XChangeProperty(display, window, s.aware, XA_ATOM, 32, PropModeReplace, reinterpret_cast<unsigned char *>(&version),
                  1);
  trap.finish();
  std::weak_ptr<State> weak = state_;
  handler_ = ZelApp_addXEventHandler([weak](XEvent &e) {
    if (auto s = weak.lock()) s->handle(e);
  });
}

ZelXdndTarget::~ZelXdndTarget() {
  if (handler_) ZelApp_removeXEventHandler(handler_);
}
