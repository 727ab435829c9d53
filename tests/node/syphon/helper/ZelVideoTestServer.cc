// A server in another process for the interprocess video tests. Announces a server under argv[1], prints
// "ready <uuid>", then publishes a 64x32 frame (blue, green, red, alpha from argv[2..5]; the bottom row
// white) every 20 ms, and obeys lines on stdin: "rename <name>", "size <width> <height>" (frames of that
// size, of the colour alone, from then on), "stop" (withdraws the server), "exit".
// With a width and height in argv[6..7] the frame has that size and is noise, which is slow to compress.

#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "node/zel.syphon/ZelSyphon.h"
#include "node/zel.syphon/ZelSyphonSender.h"
#include "platform/heap/ZelHeap.h"
#include "tests/library/image/ZelImageTesting.h"

int main(int argc, char **argv) {
  if (argc < 6) return 2;
  uint8_t bgra[4];
  for (int i = 0; i < 4; ++i) bgra[i] = static_cast<uint8_t>(atoi(argv[2 + i]));
  const bool noise = argc >= 8;
  const unsigned long w = noise ? strtoul(argv[6], nullptr, 10) : 64, h = noise ? strtoul(argv[7], nullptr, 10) : 32;
  if (!w || !h || w > 4096 || h > 4096) return 2;
  std::vector<uint8_t> bytes(w * h * 4);
  static const uint8_t white[4] = {255, 255, 255, 255};
  uint32_t state = 2463534242u;
  for (size_t i = 0; i < w * h; ++i) {
    memcpy(&bytes[i * 4], i < w ? white : bgra, 4);
    if (noise && i >= w) {
      state ^= state << 13, state ^= state >> 17, state ^= state << 5;
      memcpy(&bytes[i * 4], &state, 3);
    }
  }
  ZelImage image = zeltest::imageFromBytes(bytes.data(), bytes.size(), GL_BGRA, w, h);
  ZelRetain(image);

  ZelText name = ZelText_make(argv[1]);
  ZelText_retain(name);
  ZelSyphonServer server = ZelSyphonServer_make(name);
  ZelText_release(name);
  ZelRetain(server);
  printf("ready %s\n", ZelVideoServer_getUuid(static_cast<ZelSyphonSender *>(server)->syphonServer()).c_str());
  fflush(stdout);
  std::string line;
  for (;;) {
    pollfd in = {0, POLLIN, 0};
    if (poll(&in, 1, 20) > 0) {
      char c;
      ssize_t n = read(0, &c, 1);
      if (n <= 0) break;
      if (c != '\n') {
        line += c;
        continue;
      }
      if (line.rfind("rename ", 0) == 0) {
        ZelText renamed = ZelText_make(line.c_str() + 7);
        ZelText_retain(renamed);
        ZelSyphonServer_setName(server, renamed);
        ZelText_release(renamed);
      }
      unsigned long width = 0, height = 0;
      if (sscanf(line.c_str(), "size %lu %lu", &width, &height) == 2 && width && height && width <= 4096 &&
          height <= 4096) {
        ZelRelease(image);
        image = zeltest::solidImage(width, height, bgra);
        ZelRetain(image);
      }
      if (line == "stop" && server) ZelRelease(server), server = nullptr;
      if (line == "exit") break;
      printf("done %s\n", line.c_str());
      fflush(stdout);
      line.clear();
    }
    if (server) ZelSyphonServer_publishFrame(server, image);
  }
  ZelRelease(server);
  ZelRelease(image);
  return 0;
}
