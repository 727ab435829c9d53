#pragma once
// The layout shared between a server and its clients, and the directory helpers.

#include <stdint.h>

#include <atomic>
#include <string>

#include "platform/video/ZelVideo.h"

namespace zel::video {

constexpr uint32_t kMagic = 0x5a564944;  // 'ZVID'
constexpr uint32_t kVersion = 1;
constexpr uint32_t kSlotCount = 4;
constexpr uint32_t kClientCount = 16;
constexpr uint32_t kMaxSide = 65535;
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
};
static_assert(std::atomic<uint32_t>::is_always_lock_free && std::atomic<uint64_t>::is_always_lock_free);
static_assert(sizeof(Control) == 48 + kSlotCount * 32 + kClientCount * 16, "the layout is shared between processes");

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

void futexWake(std::atomic<uint32_t> *word);
// Waits while *word == expected, at most timeoutNs.
void futexWait(std::atomic<uint32_t> *word, uint32_t expected, uint64_t timeoutNs);

}  // namespace zel::video
