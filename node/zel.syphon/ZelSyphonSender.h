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
  // Announces the server (on the main queue, which the caller must not be waiting for).
  void initServerWithName(const char *name);
  // Publishes the image to the server's clients; nothing when it has none, or the image is NULL or empty.
  void publishFrame(ZelImage image);
  void setName(const char *name);
  void stop();

  ZelVideoServerRef syphonServer();
  void setSyphonServer(ZelVideoServerRef server);

 private:
  std::mutex propertyMutex_;  // the property accessors' atomicity
  ZelVideoServerRef syphonServer_;
};
