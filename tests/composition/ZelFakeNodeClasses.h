#pragma once
// Node classes for running the composition without GL, X or capture: the pure classes are the real ones
// (recorded), the others fakes with heap-counted stand-in images, layers and instances. Every call is
// recorded under the entry function's name.

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "composition/ZelCompositionNodeClasses.h"

struct ZelFakeImage {
  long width, height;
  int serial;
};

class ZelFakeNodeClasses {
 public:
  // Installs the fakes for the object's lifetime.
  ZelFakeNodeClasses();
  ~ZelFakeNodeClasses();

  std::vector<std::string> calls();
  size_t count(const std::string &entry);
  void clearCalls();

  // A new stand-in image (count 0), as a capture would deliver it.
  static ZelImage makeImage(long width, long height);
  static const ZelFakeImage *image(ZelImage image) { return reinterpret_cast<const ZelFakeImage *>(image); }

  // The trigger functions the trigger classes were started with.
  ZelCompositionTriggerReal requestedFrame = nullptr;
  ZelCompositionTriggerImage capturedImage = nullptr;
  struct Keys {
    ZelKey key;
    ZelCompositionTriggerVoid pressed, released;
  };
  std::vector<Keys> keys();

  // The last inputs the capture class saw (event, trigger start or update).
  struct Capture {
    std::string screenName;
    ZelInteger width = 0, height = 0;
  };
  Capture lastCapture();
  std::vector<std::string> captionTexts();
  std::vector<ZelFakeImage> sentImages();

  // What the resize class's fini puts in its instance slot, when set.
  void *resizeFiniReplacement = nullptr;

  // Runs inside the next call of the named entry (on its thread) before it returns: a test's hook.
  void onCall(const std::string &entry, std::function<void()> hook);

  // For the fakes' own functions.
  static ZelFakeNodeClasses *current();
  void record(const char *entry);
  std::mutex mutex;
  std::vector<Keys> keys_;
  Capture capture_;
  std::vector<std::string> captions_;
  std::vector<ZelFakeImage> sent_;

 private:
  ZelCompositionNodeClasses table_;
  std::vector<std::string> calls_;
  std::vector<std::pair<std::string, std::function<void()>>> hooks_;
};
