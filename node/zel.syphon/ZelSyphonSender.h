#pragma once
// The object that owns one interprocess video server: it makes, renames and withdraws the server on the
// main queue and publishes frames on the caller's thread.

#include <mutex>

#include "platform/video/ZelVideo.h"
#include "type/ZelImage.h"

extern "C" {
extern const char *ZelSyphonSender__moduleDetails;
}

class ZelSyphonSender {
 public:
  ZelSyphonSender() = default;
  ZelSyphonSender(const ZelSyphonSender &) = delete;
  ZelSyphonSender &operator=(const ZelSyphonSender &) = delete;
  ~ZelSyphonSender();
  // Announces the server (on the main queue, which the caller must not be waiting for).
  void initServerWithName(const char *name);
  // Publishes the image to the server's clients; nothing when it has none, or the image is NULL or empty.
  // The texels last published again are the frame already in the ring, published again without a read.
  void publishFrame(ZelImage image);
  void setName(const char *name);
  void stop();
  // Whether a server of this application can carry the name (its directory entry has a size limit).
  static bool canBeNamed(const char *name);

  ZelVideoServerRef syphonServer();
  void setSyphonServer(ZelVideoServerRef server);

 private:
  std::mutex propertyMutex_;  // the property accessors' atomicity
  ZelVideoServerRef syphonServer_;
  // An image of ours on the texels the server's newest frame holds, NULL when unknown; publishFrame's.
  ZelImage lastPublished_ = nullptr;
  // The content of the frame PipeWire's consumers last got (0: not known), for the damage of the next.
  uint64_t lastPipeWireContent_ = 0;
  ZelVideoServerRef lastServer_;  // the server it went to
};
