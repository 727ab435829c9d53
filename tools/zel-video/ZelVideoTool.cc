// zel-video: lists the interprocess video servers this user can see, and receives frames from one of
// them (chosen by name or id, else the first), writing the last (or every Nth) frame as a PNG and printing the
// stream's frame rate and the publish-to-receive latency of the frames published while it listened. The
// PNGs are written on a thread of their own, off the receive path; frames the writer could not keep up
// with are reported, with status 1. A server that ends before the frames came, a stream that another
// process broke (its shared memory cut short), or an output that cannot be written, ends it at once with
// status 1; a bad argument with status 2.

#include <fcntl.h>
#include <getopt.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/heap/ZelHeapTesting.h"
#include "platform/video/ZelVideo.h"

namespace {

const char kUsage[] =
    "Usage: zel-video [--list] [--server NAME|ID] [--pipewire] [--frames N] [--seconds S] [--output FILE.png]\n"
    "                 [--every N]\n"
    "  --list          list the servers and exit (the default without other options)\n"
    "  --server NAME   receive from the server of that name, or of that id as --list prints it (default: the\n"
    "                  first one listed)\n"
    "  --pipewire      receive the server's frames through its PipeWire node instead of shared memory\n"
    "  --frames N      stop after N frames (default 60)\n"
    "  --seconds S     stop after S seconds at most (default 10)\n"
    "  --output FILE   write the last frame received as a PNG\n"
    "  --every N       write every Nth frame instead, as FILE with the frame's number before \".png\"\n";

void put32(std::vector<uint8_t> &out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(v >> shift));
}

void chunk(std::vector<uint8_t> &out, const char *type, const std::vector<uint8_t> &data) {
  put32(out, static_cast<uint32_t>(data.size()));
  size_t start = out.size();
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), data.begin(), data.end());
  put32(out, static_cast<uint32_t>(crc32(0, out.data() + start, static_cast<uInt>(out.size() - start))));
}

// BGRA rows bottom first, as the server's texture had them, written top row first as RGBA.
bool writePng(const std::string &path, const std::vector<uint8_t> &bgra, uint32_t width, uint32_t height) {
  std::vector<uint8_t> raw;
  raw.reserve((width * 4 + 1) * static_cast<size_t>(height));
  for (uint32_t y = 0; y < height; ++y) {
    const uint8_t *row = &bgra[static_cast<size_t>(height - 1 - y) * width * 4];
    raw.push_back(0);
    for (uint32_t x = 0; x < width; ++x)
      raw.insert(raw.end(), {row[x * 4 + 2], row[x * 4 + 1], row[x * 4], row[x * 4 + 3]});
  }
  uLongf size = compressBound(static_cast<uLong>(raw.size()));
  std::vector<uint8_t> packed(size);
  if (compress2(packed.data(), &size, raw.data(), static_cast<uLong>(raw.size()), 6) != Z_OK) return false;
  packed.resize(size);
  std::vector<uint8_t> header;
  put32(header, width);
  put32(header, height);
  header.insert(header.end(), {8, 6, 0, 0, 0});  // 8 bits, RGBA, deflate, no filter method, no interlace
  std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  chunk(png, "IHDR", header);
  chunk(png, "IDAT", packed);
  chunk(png, "IEND", {});
  FILE *f = fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = fwrite(png.data(), 1, png.size(), f) == png.size();
  return fclose(f) == 0 && ok;
}

// A whole number of at least `least`, written in digits only.
bool parseCount(const char *text, long least, long *value) {
  if (!text || !isdigit(static_cast<unsigned char>(*text))) return false;
  char *end = nullptr;
  errno = 0;
  long n = strtol(text, &end, 10);
  if (*end || errno || n < least) return false;
  *value = n;
  return true;
}

// Seconds above 0, at most a million (a wait of that length still fits the clock).
bool parseSeconds(const char *text, double *value) {
  if (!text || !*text || isspace(static_cast<unsigned char>(*text))) return false;
  char *end = nullptr;
  errno = 0;
  double v = strtod(text, &end);
  if (*end || errno || !std::isfinite(v) || v <= 0 || v > 1e6) return false;
  *value = v;
  return true;
}

// Why `path` cannot be written ("" when it can): a file there is opened for writing (not truncated, and
// without waiting on a FIFO); otherwise one is made and removed again.
std::string unwritable(const std::string &path) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd >= 0) {
    close(fd);
    unlink(path.c_str());
    return "";
  }
  if (errno == EEXIST) fd = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd >= 0) {
    close(fd);
    return "";
  }
  return strerror(errno);
}

// A name from a server's entry (or a node's) as it is printed: escaped, so that a name cannot break a line
// of the listing, pass for another field or drive the terminal.
std::string printable(const std::string &text) { return ZelVideo_printable(text); }

// The sizes of the frames received, each with its count, in the order they first came. A server may
// change its size with every frame: past this many sizes the others are only counted.
constexpr size_t kNamedSizes = 16;

struct SizeCount {
  uint32_t width, height;
  long frames;
};

void countSize(std::vector<SizeCount> &sizes, long &otherSizes, uint32_t width, uint32_t height) {
  for (SizeCount &s : sizes)
    if (s.width == width && s.height == height) {
      ++s.frames;
      return;
    }
  if (sizes.size() < kNamedSizes)
    sizes.push_back({width, height, 1});
  else
    ++otherSizes;
}

// "of 64x32", or "of 4096x2160 (20) and 1280x720 (130)" when the size changed.
std::string describeSizes(const std::vector<SizeCount> &sizes, long otherSizes) {
  auto size = [](const SizeCount &s) { return std::to_string(s.width) + "x" + std::to_string(s.height); };
  if (sizes.size() == 1 && !otherSizes) return "of " + size(sizes[0]);
  std::vector<std::string> parts;
  for (const SizeCount &s : sizes) parts.push_back(size(s) + " (" + std::to_string(s.frames) + ")");
  if (otherSizes) parts.push_back("other sizes (" + std::to_string(otherSizes) + ")");
  std::string text = "of ";
  for (size_t i = 0; i < parts.size(); ++i)
    text += (i == 0 ? "" : i + 1 == parts.size() ? " and " : ", ") + parts[i];
  return text;
}

// The most frames per second a server's numbering is believed to run at: a count beyond it is a lie.
constexpr double kMaxPlausibleRate = 1000;

std::string numbered(const std::string &path, uint64_t number) {
  size_t dot = path.size() >= 4 && path.compare(path.size() - 4, 4, ".png") == 0 ? path.size() - 4 : path.size();
  return path.substr(0, dot) + "-" + std::to_string(number) + ".png";
}

// Writes the PNGs of --every off the receive path, in the order given. At most `maxBytes` of pixels wait;
// a frame beyond that is not written and only counted, so a slow disk never holds the receiving up.
class PngWriter {
 public:
  PngWriter(size_t maxBytes, std::function<void(const std::string &)> failed)
      : maxBytes_(maxBytes), failed_(std::move(failed)), thread_([this] { run(); }) {}
  ~PngWriter() { finish(); }

  // False when the frame did not fit the queue (or writing has failed), so it will not be written.
  bool add(std::string path, std::vector<uint8_t> pixels, uint32_t width, uint32_t height) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (failed || queuedBytes_ + pixels.size() > maxBytes_) {
      ++skipped;
      return false;
    }
    queuedBytes_ += pixels.size();
    queue_.push_back({std::move(path), std::move(pixels), width, height});
    wake_.notify_all();
    return true;
  }

  // A buffer a written frame no longer needs (empty when there is none), for the next frame's pixels.
  std::vector<uint8_t> spare() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (spare_.empty()) return {};
    std::vector<uint8_t> buffer = std::move(spare_.back());
    spare_.pop_back();
    return buffer;
  }

  // Writes what is queued and stops the thread; `skipped` and `failed` are final after it.
  void finish() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      finishing_ = true;
      wake_.notify_all();
    }
    if (thread_.joinable()) thread_.join();
  }

  long skipped = 0;
  bool failed = false;

 private:
  struct Job {
    std::string path;
    std::vector<uint8_t> pixels;
    uint32_t width, height;
  };

  void run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      wake_.wait(lock, [&] { return finishing_ || !queue_.empty(); });
      if (queue_.empty()) return;
      Job job = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      bool ok = writePng(job.path, job.pixels, job.width, job.height);
      if (!ok) failed_(job.path);
      lock.lock();
      queuedBytes_ -= job.pixels.size();
      // Handed back for the next frame: a fresh buffer of this size costs a page fault per page.
      if (spare_.size() < 4) spare_.push_back(std::move(job.pixels));
      if (!ok) {
        failed = true;
        for (Job &dropped : queue_) queuedBytes_ -= dropped.pixels.size();
        queue_.clear();
        return;
      }
    }
  }

  const size_t maxBytes_;
  const std::function<void(const std::string &)> failed_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Job> queue_;
  std::vector<std::vector<uint8_t>> spare_;
  size_t queuedBytes_ = 0;
  bool finishing_ = false;
  std::thread thread_;
};

// The library's log lines while a stream is received are held back and passed on as they come, except
// once the stream has broken: they are then the break's consequences, which zel-video's own line names.
// The cut is flagged before its line is logged, so lines taken before the flag is read are never the cut's.
void passOnLog(const ZelVideoClientRef &client) {
  char *lines = ZelLog_takeCaptured();
  if (lines && *lines && !ZelVideoClient_isCut(client)) fprintf(stderr, "%s\n", lines);
  free(lines);
}

// The most pixels --every keeps waiting for the writer (about 30 frames of 1920x1080).
constexpr size_t kWriterQueueBytes = size_t(256) << 20;

}  // namespace

int main(int argc, char **argv) {
  std::string serverName, output;
  bool list = false, named = false, throughPipeWire = false;
  long frames = 60, every = 0;
  double seconds = 10;
  const option options[] = {{"list", no_argument, nullptr, 'l'},        {"server", required_argument, nullptr, 's'},
                            {"frames", required_argument, nullptr, 'n'}, {"seconds", required_argument, nullptr, 't'},
                            {"output", required_argument, nullptr, 'o'}, {"every", required_argument, nullptr, 'e'},
                            {"help", no_argument, nullptr, 'h'},         {"pipewire", no_argument, nullptr, 'p'},
                            {nullptr, 0, nullptr, 0}};
  auto refuse = [](const char *what) {
    fprintf(stderr, "zel-video: Error: %s\n%s", what, kUsage);
    return 2;
  };
  std::string why;
  for (int c; (c = getopt_long(argc, argv, "ls:n:t:o:e:hp", options, nullptr)) != -1;) {
    switch (c) {
      case 'l': list = true; break;
      case 'p': throughPipeWire = true; break;
      case 's': serverName = optarg, named = true; break;
      case 'n':
        if (!parseCount(optarg, 1, &frames)) why = "--frames needs a whole number of 1 or more, not \"" + std::string(optarg) + "\".";
        break;
      case 't':
        if (!parseSeconds(optarg, &seconds))
          why = "--seconds needs a number of seconds above 0 (at most 1000000), not \"" + std::string(optarg) + "\".";
        break;
      case 'o': output = optarg; break;
      case 'e':
        if (!parseCount(optarg, 1, &every))
          why = "--every needs a whole number of 1 or more, not \"" + std::string(optarg) + "\".";
        break;
      case 'h': fputs(kUsage, stdout); return 0;
      default: fputs(kUsage, stderr); return 2;  // getopt_long has said which option was wrong
    }
    if (!why.empty()) return refuse(why.c_str());
  }
  if (optind < argc) return refuse(("unexpected argument \"" + std::string(argv[optind]) + "\".").c_str());
  if (every > 0 && output.empty()) return refuse("--every needs --output.");
  if (!output.empty()) {
    // Before any frame arrives: a frame received for nothing helps nobody.
    std::string path = every > 0 ? numbered(output, 0) : output;
    std::string problem = unwritable(path);
    if (!problem.empty()) {
      fprintf(stderr, "zel-video: Error: can't write %s: %s.\n", path.c_str(), problem.c_str());
      return 1;
    }
  }
  bool receive = named || !output.empty() || argc > 1;
  // A folder that can hold no servers is a fault to report (logged), not an empty list.
  if (ZelVideo_getDirectory().empty()) return 1;
  std::vector<ZelVideoServerInfo> servers = ZelVideo_listServers();
  if (list || !receive) {
    for (const ZelVideoServerInfo &s : servers) {
      printf("%s  \"%s\"  application \"%s\"  process %d", s.uuid.c_str(), printable(s.name).c_str(),
             printable(s.app).c_str(), static_cast<int>(s.pid));
      // Another program's source is the node itself; a server of ours may publish through one too.
      if (s.pipeWireSerial && s.uuid.compare(0, 9, "pipewire:") == 0)
        printf("  PipeWire node \"%s\"", printable(s.pipeWireName).c_str());
      else if (s.pipeWireSerial)
        printf("  PipeWire node \"%s\" (serial %llu)", printable(s.pipeWireName).c_str(),
               static_cast<unsigned long long>(s.pipeWireSerial));
      printf("\n");
    }
    if (servers.empty()) printf("No servers.\n");
    return 0;
  }

  // An id tells apart servers of one name; a name is matched only when no server has that id.
  auto chosen = std::find_if(servers.begin(), servers.end(),
                             [&](const ZelVideoServerInfo &s) { return !named || s.uuid == serverName; });
  if (named && chosen == servers.end())
    chosen = std::find_if(servers.begin(), servers.end(),
                          [&](const ZelVideoServerInfo &s) { return s.name == serverName; });
  if (chosen == servers.end()) {
    fprintf(stderr,
            named ? "zel-video: Error: no server named \"%s\", nor one with that id.\n" : "zel-video: Error: no servers.\n",
            printable(serverName).c_str());
    return 1;
  }
  if (named && chosen->uuid != serverName) {
    long same = std::count_if(servers.begin(), servers.end(), [&](const ZelVideoServerInfo &s) { return s.name == serverName; });
    if (same > 1)
      fprintf(stderr,
              "zel-video: %ld servers are named \"%s\": receiving from the oldest, %s (process %d); --server ID takes "
              "another (zel-video --list prints the ids).\n",
              same, printable(serverName).c_str(), chosen->uuid.c_str(), static_cast<int>(chosen->pid));
  }

  std::mutex mutex;
  std::condition_variable changed;
  std::vector<uint8_t> pixels, last;
  // The frame number each buffer holds (0: none), so that a frame copies only the rows that changed.
  uint64_t pixelsHeld = 0, lastHeld = 0;
  ZelVideoFrame lastFrame;
  long received = 0;
  uint64_t firstNumber = 0, latencySum = 0, latencyMax = 0;
  bool writeFailed = false, ended = false;
  std::string failedPath;
  bool numbersPlausible = true;  // the server's frame numbers only went up
  std::vector<SizeCount> sizes;
  long otherSizes = 0;
  auto firstAt = std::chrono::steady_clock::now(), lastAt = firstAt;
  std::unique_ptr<PngWriter> writer;
  if (every > 0)
    writer = std::make_unique<PngWriter>(kWriterQueueBytes, [&](const std::string &path) {
      std::lock_guard<std::mutex> lock(mutex);
      writeFailed = true;
      failedPath = path;
      changed.notify_all();
    });
  // Through PipeWire: the server's node in place of its shared memory (its identifier names the node).
  if (throughPipeWire && !chosen->pipeWireSerial) {
    fprintf(stderr, "zel-video: Error: the server \"%s\" has no PipeWire node (is there PipeWire on this session?).\n",
            printable(chosen->name).c_str());
    return 1;
  }
  // Watched before connecting, so that an end between the listing and the connection is seen too.
  const std::string uuid = throughPipeWire ? "pipewire:" + std::to_string(chosen->pipeWireSerial) : chosen->uuid;
  int observer = ZelVideo_addObserver([&](ZelVideoChange change, const ZelVideoServerInfo &server) {
    if (change != ZelVideoChange::retire || (server.uuid != uuid && server.uuid != chosen->uuid)) return;
    std::lock_guard<std::mutex> lock(mutex);
    ended = true;
    changed.notify_all();
  });
  ZelLog_setCapture(true);
  ZelVideoClientRef client = ZelVideoClient_create(uuid, [&](const ZelVideoClientRef &c) {
    ZelVideoFrame frame;
    if (!ZelVideoClient_readChangedPixels(c, pixels, pixelsHeld, &frame)) {
      pixelsHeld = 0;
      return;
    }
    pixelsHeld = frame.number;
    uint64_t now = ZelVideo_now();
    std::lock_guard<std::mutex> lock(mutex);
    if (received >= frames || writeFailed || frame.number == lastFrame.number) return;
    if (received > 0 && frame.number < lastFrame.number) numbersPlausible = false;
    uint64_t latency = now > frame.publishedNs ? now - frame.publishedNs : 0;
    latencySum += latency;
    latencyMax = std::max(latencyMax, latency);
    if (received == 0) firstNumber = frame.number, firstAt = std::chrono::steady_clock::now();
    lastAt = std::chrono::steady_clock::now();
    ++received;
    countSize(sizes, otherSizes, frame.width, frame.height);
    lastFrame = frame;
    // Only handed on here: the writer thread compresses and writes.
    if (every > 0 && (received - 1) % every == 0) {
      writer->add(numbered(output, frame.number), std::move(pixels), frame.width, frame.height);
      pixels = writer->spare();
      pixelsHeld = 0;
    }
    if (every == 0) {
      last.swap(pixels);
      std::swap(lastHeld, pixelsHeld);
    }
    changed.notify_all();
  });
  if (!client) {
    passOnLog(client);
    ZelLog_setCapture(false);
    ZelVideo_removeObserver(observer);
    fprintf(stderr, "zel-video: Error: can't connect to \"%s\".\n", printable(chosen->name).c_str());
    return 1;
  }
  ZelVideoServerInfo still;
  bool listed = ZelVideo_findServer(uuid, &still);
  bool broken = false;  // the stream's shared memory was cut short: nothing more comes, though still listed
  bool endedItself = false;  // the stream ended by the client's own account, which its line said
  {
    std::unique_lock<std::mutex> lock(mutex);
    ended = ended || !listed;
    auto deadline = std::chrono::steady_clock::now() +
                    std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(seconds));
    // Looked at every tenth of a second: the client says so only when asked.
    while (!(received >= frames || ended || writeFailed || broken) && std::chrono::steady_clock::now() < deadline) {
      changed.wait_until(lock, std::min(deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(100)));
      passOnLog(client);
      broken = ZelVideoClient_isCut(client);
      endedItself = ZelVideoClient_hasEnded(client);
      ended = ended || endedItself;
    }
    broken = broken && received < frames;
    endedItself = endedItself && !broken && received < frames;
  }
  ZelVideoClient_stop(client);
  ZelVideo_removeObserver(observer);
  passOnLog(client);
  ZelLog_setCapture(false);
  // What was received is written before the counts are read.
  if (writer) writer->finish();

  std::lock_guard<std::mutex> lock(mutex);
  if (writeFailed) {
    fprintf(stderr, "zel-video: Error: can't write %s.\n", failedPath.c_str());
    return 1;
  }
  bool cut = ended && received < frames;
  if (broken) {
    fprintf(stderr,
            "zel-video: Error: the stream from \"%s\" broke after %ld of %ld frames: another process cut its shared "
            "memory short.\n",
            printable(chosen->name).c_str(), received, frames);
    return 1;
  }
  if (received == 0) {
    if (endedItself)
      ;  // the client's line said why
    else if (cut)
      fprintf(stderr, "zel-video: Error: the server \"%s\" ended before it sent a frame.\n",
              printable(chosen->name).c_str());
    else
      fprintf(stderr, "zel-video: Error: no frame from \"%s\" within %g seconds.\n", printable(chosen->name).c_str(),
              seconds);
    return 1;
  }
  double span = std::chrono::duration<double>(lastAt - firstAt).count();
  // The numbers come from the server's shared memory: what they say is printed only when it can be true.
  uint64_t published = lastFrame.number - firstNumber + 1;
  bool plausible = numbersPlausible && lastFrame.number >= firstNumber &&
                   published >= static_cast<uint64_t>(received) &&
                   static_cast<double>(published) <= received + (span + 1) * kMaxPlausibleRate;
  std::string meanwhile =
      plausible ? std::to_string(published) + " published meanwhile" : "the server's frame numbers are not plausible";
  printf("Received %ld frame%s %s from \"%s\" (%s)\n", received, received == 1 ? "" : "s",
         describeSizes(sizes, otherSizes).c_str(), printable(chosen->name).c_str(), meanwhile.c_str());
  // The stream's rate: the frames it published between the first and the last one received, whether or
  // not this receiver saw each of them. One frame, or frames all received at one instant, give none.
  uint64_t counted = plausible ? published : static_cast<uint64_t>(received);
  if (counted > 1 && span > 0)
    printf("%.1f frames per second, latency %.2f ms on average, %.2f ms at most\n", (counted - 1) / span,
           latencySum / 1e6 / received, latencyMax / 1e6);
  else if (received == 1)
    printf("No rate from a single frame, latency %.2f ms\n", latencyMax / 1e6);
  else
    printf("No rate (the frames came at one instant), latency %.2f ms on average, %.2f ms at most\n",
           latencySum / 1e6 / received, latencyMax / 1e6);
  if (every == 0 && !output.empty() && !writePng(output, last, lastFrame.width, lastFrame.height)) {
    fprintf(stderr, "zel-video: Error: can't write %s.\n", output.c_str());
    return 1;
  }
  bool incomplete = false;
  if (writer && writer->skipped > 0) {
    fprintf(stderr,
            "zel-video: Error: %ld of the frames to write were not written: the writing fell behind the stream "
            "(at most %zu MB wait for it).\n",
            writer->skipped, kWriterQueueBytes >> 20);
    incomplete = true;
  }
  if (cut) {
    if (!endedItself)
      fprintf(stderr, "zel-video: Error: the server \"%s\" ended after %ld of %ld frames.\n",
              printable(chosen->name).c_str(), received, frames);
    return 1;
  }
  return incomplete ? 1 : 0;
}
