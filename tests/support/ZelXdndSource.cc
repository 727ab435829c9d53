#include "tests/support/ZelXdndSource.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>

#include <cstring>

#include "platform/x11/ZelX11.h"

ZelXdndSource::ZelXdndSource() {
  display_ = ZelX11_openDisplay();
  if (!display_) return;
  window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 1, 1, 0, 0, 0);
  XFlush(display_);
  thread_ = std::thread([this] { run(); });
}

ZelXdndSource::~ZelXdndSource() {
  if (!display_) return;
  stop_ = true;
  thread_.join();
  XDestroyWindow(display_, window_);
  ZelX11_closeDisplay(display_);
}

unsigned long ZelXdndSource::atom(const char *name) { return XInternAtom(display_, name, False); }

void ZelXdndSource::offer(std::vector<std::string> types, std::string data, std::string dataType) {
  std::lock_guard<std::mutex> lock(mutex_);
  types_ = std::move(types);
  data_ = std::move(data);
  dataType_ = std::move(dataType);
}

void ZelXdndSource::send(unsigned long target, const char *type, long l1, long l2, long l3, long l4) {
  std::lock_guard<std::mutex> lock(mutex_);
  XEvent e;
  memset(&e, 0, sizeof e);
  e.xclient.type = ClientMessage;
  e.xclient.window = target;
  e.xclient.message_type = atom(type);
  e.xclient.format = 32;
  e.xclient.data.l[0] = (long)window_;
  e.xclient.data.l[1] = l1;
  e.xclient.data.l[2] = l2;
  e.xclient.data.l[3] = l3;
  e.xclient.data.l[4] = l4;
  XSendEvent(display_, target, False, NoEventMask, &e);
  XFlush(display_);
}

void ZelXdndSource::enter(unsigned long target, int version) {
  long l1 = (long)version << 24, l[3] = {0, 0, 0};
  {
    std::lock_guard<std::mutex> lock(mutex_);
    statuses_.clear();
    finished_ = false;
    requests_ = 0;
    XSetSelectionOwner(display_, atom("XdndSelection"), window_, CurrentTime);
    std::vector<long> atoms;
    for (const std::string &t : types_) atoms.push_back((long)atom(t.c_str()));
    if (atoms.size() > 3) {
      l1 |= 1;
      XChangeProperty(display_, window_, atom("XdndTypeList"), XA_ATOM, 32, PropModeReplace,
                      reinterpret_cast<unsigned char *>(atoms.data()), (int)atoms.size());
    } else {
      for (size_t i = 0; i < atoms.size(); ++i) l[i] = atoms[i];
    }
  }
  send(target, "XdndEnter", l1, l[0], l[1], l[2]);
}

void ZelXdndSource::position(unsigned long target, int rootX, int rootY) {
  send(target, "XdndPosition", 0, ((long)rootX << 16) | (rootY & 0xffff), CurrentTime, (long)atom("XdndActionCopy"));
}

void ZelXdndSource::leave(unsigned long target) { send(target, "XdndLeave", 0, 0, 0, 0); }

void ZelXdndSource::drop(unsigned long target) { send(target, "XdndDrop", 0, CurrentTime, 0, 0); }

std::vector<ZelXdndSource::Reply> ZelXdndSource::statuses() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return statuses_;
}

bool ZelXdndSource::hasFinished() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return finished_;
}

ZelXdndSource::Reply ZelXdndSource::finished() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return finishedReply_;
}

int ZelXdndSource::selectionRequests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

void ZelXdndSource::run() {
  pollfd fd{ConnectionNumber(display_), POLLIN, 0};
  while (!stop_) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      while (XPending(display_) > 0) {
        XEvent e;
        XNextEvent(display_, &e);
        handle(&e);
      }
    }
    poll(&fd, 1, 10);
  }
}

// Called with the mutex held.
void ZelXdndSource::handle(void *event) {
  XEvent &e = *static_cast<XEvent *>(event);
  if (e.type == SelectionRequest) {
    XSelectionRequestEvent &r = e.xselectionrequest;
    ++requests_;
    if (silent_) return;
    XEvent reply;
    memset(&reply, 0, sizeof reply);
    reply.xselection.type = SelectionNotify;
    reply.xselection.requestor = r.requestor;
    reply.xselection.selection = r.selection;
    reply.xselection.target = r.target;
    reply.xselection.time = r.time;
    reply.xselection.property = None;
    if (r.selection == atom("XdndSelection") && r.target == atom("text/uri-list") && r.property) {
      XChangeProperty(display_, r.requestor, r.property, atom(dataType_.c_str()), 8, PropModeReplace,
                      reinterpret_cast<const unsigned char *>(data_.data()), (int)data_.size());
      reply.xselection.property = r.property;
    }
    XSendEvent(display_, r.requestor, False, NoEventMask, &reply);
    XFlush(display_);
    return;
  }
  if (e.type != ClientMessage || e.xclient.format != 32) return;
  Reply reply;
  if (e.xclient.message_type == atom("XdndStatus")) {
    reply.accepted = e.xclient.data.l[1] & 1;
    reply.action = ZelX11_getAtomName(display_, (Atom)e.xclient.data.l[4]);
    statuses_.push_back(reply);
  } else if (e.xclient.message_type == atom("XdndFinished")) {
    reply.accepted = e.xclient.data.l[1] & 1;
    reply.action = ZelX11_getAtomName(display_, (Atom)e.xclient.data.l[2]);
    finished_ = true;
    finishedReply_ = reply;
  }
}
