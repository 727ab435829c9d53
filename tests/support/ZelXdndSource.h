#pragma once
// A small XDND (version 5) drag source for tests: a window on a connection of its own, a thread that
// answers the target's selection requests with what the test offers and records the target's XdndStatus
// and XdndFinished replies. The test sends enter, position, leave and drop one by one and waits for the
// replies while its main loop runs the target.

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

typedef struct _XDisplay Display;

class ZelXdndSource {
 public:
  // On DISPLAY; isOpen() tells whether the server could be reached.
  ZelXdndSource();
  ~ZelXdndSource();
  ZelXdndSource(const ZelXdndSource &) = delete;
  ZelXdndSource &operator=(const ZelXdndSource &) = delete;

  bool isOpen() const { return display_ != nullptr; }
  unsigned long window() const { return window_; }

  // What the drag offers (atom names; more than three go through XdndTypeList) and what a request for
  // "text/uri-list" receives: `data` as a property of type `dataType`, format 8.
  void offer(std::vector<std::string> types, std::string data, std::string dataType = "text/uri-list");
  // A silent source never answers selection requests.
  void setSilent(bool silent) { silent_ = silent; }

  // Messages to the target's top-level window. Enter takes the selection first.
  void enter(unsigned long target, int version = 5);
  void position(unsigned long target, int rootX, int rootY);
  void leave(unsigned long target);
  void drop(unsigned long target);
  // Any message of the protocol, with the source window in l[0] (for malformed ones).
  void send(unsigned long target, const char *type, long l1, long l2, long l3, long l4);

  struct Reply {
    bool accepted = false;
    std::string action;  // atom name, "" for None
  };
  std::vector<Reply> statuses() const;
  bool hasFinished() const;
  Reply finished() const;
  int selectionRequests() const;

 private:
  void run();
  void handle(void *event);
  unsigned long atom(const char *name);

  Display *display_ = nullptr;
  unsigned long window_ = 0;
  mutable std::mutex mutex_;  // every Xlib call on the connection, and the state below
  std::vector<std::string> types_;
  std::string data_, dataType_;
  std::vector<Reply> statuses_;
  bool finished_ = false;
  Reply finishedReply_;
  int requests_ = 0;
  std::atomic<bool> stop_{false}, silent_{false};
  std::thread thread_;
};
