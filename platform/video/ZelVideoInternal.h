#pragma once
// The layout shared between a server and its clients, and the directory helpers.

#include <stdint.h>

#include <cstddef>
#include <atomic>
#include <string>

#include "platform/heap/ZelMappingGuard.h"
#include "platform/video/ZelVideo.h"

namespace zel::video {

constexpr uint32_t kMagic = 0x5a564944;  // 'ZVID'
constexpr uint32_t kVersion = 3;
// The layout before the rows of each frame were told: the same up to `rowChanges`.
constexpr uint32_t kSecondVersion = 2;
constexpr uint32_t kSlotCount = 4;
constexpr uint32_t kClientCount = 16;
constexpr uint32_t kMaxSide = 65535;
// The largest frame a server publishes or a client takes: 8192 x 8192 (an 8K picture fits). A slot that
// names more is a lie, not a reason to allocate gigabytes.
constexpr uint64_t kMaxFramePixels = 8192ull * 8192ull;
// The server folder recorded in a segment, so that a sweep from another folder finds the entry too.
constexpr size_t kFolderBytes = 4096;
// A client whose heartbeat is older than this is gone; clients beat every kWaitNs.
constexpr uint64_t kClientTimeoutNs = 1000000000ull;
constexpr uint64_t kWaitNs = 100000000ull;

struct SlotRecord {
  std::atomic<uint32_t> generation;  // odd while the server writes the slot
  std::atomic<uint32_t> surfaceId;
  std::atomic<uint32_t> width;
  std::atomic<uint32_t> height;
  std::atomic<uint64_t> frameNumber;
  std::atomic<uint64_t> publishedNs;
};

// The rows (bottom first) in which frame `frameNumber` differs from the frame numbered one less; a
// client that holds that one copies only those. At index frameNumber % kRowHistory; frameNumber is 0
// while the server writes the entry.
constexpr uint32_t kRowHistory = 16;
struct RowChange {
  std::atomic<uint64_t> frameNumber;
  std::atomic<uint32_t> firstRow;
  std::atomic<uint32_t> endRow;
};

struct ClientRecord {
  std::atomic<uint32_t> pid;          // 0 when free
  std::atomic<uint32_t> readingSlot;  // slot + 1 while the client copies it, else 0
  std::atomic<uint64_t> heartbeatNs;
};

struct Control {
  uint32_t magic;
  uint32_t version;
  uint32_t headerSize;
  uint32_t slotCount;
  uint32_t clientCount;
  uint32_t serverPid;
  uint64_t segmentSize;
  std::atomic<uint32_t> sequence;    // bumped after every frame; clients wait on it
  std::atomic<uint32_t> latestSlot;  // slot + 1 of the newest frame, 0 before the first
  std::atomic<uint64_t> frameCount;
  SlotRecord slots[kSlotCount];
  ClientRecord clients[kClientCount];
  uint64_t serverStartTime;   // ZelProcess_getStartTime of the server: a sweep tells a reused process id
  char folder[kFolderBytes];  // the server folder, NUL-terminated; empty when it did not fit
  RowChange rowChanges[kRowHistory];
};
// A second-version segment ends where the rows of each frame begin: a client reads it whole, every frame
// copied all over.
constexpr size_t kSecondVersionBytes = offsetof(Control, rowChanges);
static_assert(std::atomic<uint32_t>::is_always_lock_free && std::atomic<uint64_t>::is_always_lock_free);
static_assert(sizeof(Control) == 48 + kSlotCount * 32 + kClientCount * 16 + 8 + kFolderBytes + kRowHistory * 16,
              "the layout is shared between processes");

// A width and height a frame can have.
inline bool isFrameSize(uint64_t width, uint64_t height) {
  return width >= 1 && height >= 1 && width <= kMaxSide && height <= kMaxSide && width * height <= kMaxFramePixels;
}

// A client counts as live while its heartbeat is fresh. A heartbeat from the future (clocks are shared,
// so only a slight race or a lie gives one) counts only as long as a fresh one would: a record that
// claims the future for ever must not hold a slot or a place for ever.
inline bool isFreshHeartbeat(uint64_t beat, uint64_t now) {
  return beat <= now ? now - beat < kClientTimeoutNs : beat - now < kClientTimeoutNs;
}

// "/zel-video-<uid>-<uuid>".
std::string segmentName(const std::string &uuid);
// 8-4-4-4-12 lowercase hexadecimal digits: the only identifiers that name files and segments.
bool isValidUuid(const std::string &uuid);
std::string makeUuid();
std::string entryPath(const std::string &directory, const std::string &uuid);
std::string lockPath(const std::string &directory, const std::string &uuid);
// Writes the entry through a temporary file renamed into place.
bool writeEntry(const std::string &directory, const ZelVideoServerInfo &info);
// Whether the entry of a server with this name and application stays within what readers accept.
bool entryFits(const ZelVideoServerInfo &info);
// Reads and checks one entry; false (logged once per file) when it is unusable.
bool readEntry(const std::string &directory, const std::string &uuid, ZelVideoServerInfo *info);
// Removes this user's segments whose server is provably gone (see ZelVideoDirectory.cc), with the entry
// and lock they name in whatever folder they were published from, and every surface whose owner is gone.
void sweepSharedMemory();

void futexWake(std::atomic<uint32_t> *word);
// Waits while *word == expected, at most timeoutNs.
void futexWait(std::atomic<uint32_t> *word, uint32_t expected, uint64_t timeoutNs);

// The guard over a server's or a client's segment while a call touches it: held() is false (logged once,
// by the owner's segment()) once a touch met the segment cut short, and what the call read or wrote there
// is void. `Owner` has `control`, `mapped` (the bytes mapped), `segmentCut` and `segment()`.
template <class Owner>
struct SegmentTouch {
  explicit SegmentTouch(Owner *o) : owner(o), guard(o->control, o->mapped, o->segmentCut) {}
  bool held() {
    if (guard.usable()) return true;
    owner->segmentCut.store(true);
    owner->segment();
    return false;
  }
  Owner *owner;
  zel::MappingGuard guard;
};

}  // namespace zel::video
