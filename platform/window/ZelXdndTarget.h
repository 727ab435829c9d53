#pragma once
// File drags onto one X window from other clients, through the XDND protocol (version 5): the window
// announces XdndAware, and the target turns the source's enter, position, leave and drop messages into
// the dragging-destination calls the window layer was written for, answering each position with
// XdndStatus and each drop with XdndFinished.
//
// The dragged files travel as "text/uri-list" through the XdndSelection. The list is fetched once per
// drag, at the first position (or at the drop when no position came first); the first destination call
// waits for it, so a source that offers files produces its first call only once the data has arrived.
// Only local "file:" URIs count as files; their paths are percent-decoded.
//
// Everything arriving here comes from another client: messages from a window that is not the current
// drag's source, unknown protocol versions, type lists and selection data of the wrong type, format or
// size are refused or ignored with a log line.
//
// Main thread only (the messages are read by the application layer's event loop).

#include <memory>
#include <string>
#include <vector>

typedef struct _XDisplay Display;

// The operations a destination may answer: none refuses, generic accepts.
enum : int {
  ZelDragOperationNone = 0,
  ZelDragOperationGeneric = 4,
};

// What a destination learns of the drag in progress.
class ZelDraggingInfo {
 public:
  // The source offers file names (a text/uri-list that holds at least one local file).
  virtual bool hasFileNames() const = 0;
  // The absolute paths of the files, in the order the source lists them.
  virtual std::vector<std::string> fileNames() const = 0;
  // Where the drag is, in the window's coordinates (points, y upwards, from the bottom-left corner).
  virtual double locationX() const = 0;
  virtual double locationY() const = 0;

 protected:
  ~ZelDraggingInfo() = default;
};

class ZelDraggingDestination {
 public:
  virtual int draggingEntered(const ZelDraggingInfo &sender) = 0;
  virtual int draggingUpdated(const ZelDraggingInfo &sender) = 0;
  virtual bool performDragOperation(const ZelDraggingInfo &sender) = 0;
  virtual void draggingExited(const ZelDraggingInfo &sender) = 0;

 protected:
  ~ZelDraggingDestination() = default;
};

class ZelXdndTarget {
 public:
  // Marks `window` (a top-level of `display`, the application's connection, whose events the application
  // layer reads) as a drop target for `destination`, which must outlive the target.
  ZelXdndTarget(Display *display, unsigned long window, ZelDraggingDestination *destination);
  ~ZelXdndTarget();
  ZelXdndTarget(const ZelXdndTarget &) = delete;
  ZelXdndTarget &operator=(const ZelXdndTarget &) = delete;

  struct State;

 private:
  std::shared_ptr<State> state_;
  int handler_ = 0;
};

// The seconds a drag waits for the source to deliver its list (tests shorten it).
extern double ZelXdndTarget_selectionTimeout;

// Parses a text/uri-list: one URI per line (CRLF or LF), "#" lines are comments; the paths of the local
// file URIs (file:/path, file:///path, file://localhost/path) percent-decoded, in order. Other URIs, and
// file URIs naming another host or decoding to a NUL byte or a relative path, are left out.
std::vector<std::string> ZelXdnd_parseUriList(const std::string &list);
