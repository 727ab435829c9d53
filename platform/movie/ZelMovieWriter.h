#pragma once
// Writes one H.264 video track (libx264, yuv420p) into a QuickTime movie through FFmpeg. The caller fills
// BGRA pixel buffers from the writer's pool and appends them with presentation times in ticks of the track's
// time scale; a thread of the writer converts and encodes them, so appending never waits for the encoder.
// While that thread is behind, the writer reports itself not ready, and the caller drops frames instead
// of holding them.
//
// Order: make, addVideoInput, startWriting, then any number of appends, then finishWriting once. Every
// operation may be called from any one thread at a time; isReadyForMoreMediaData from any thread.

#include <stddef.h>
#include <stdint.h>

#include <atomic>
#include <memory>
#include <string>

struct ZelMoviePixelBuffer;

struct ZelMovieVideoSettings {
  int width = 0, height = 0;      // pixels; H.264 in yuv420p needs both even
  int timeScale = 60;             // ticks per second of the track and of presentation times
  int64_t fragmentInterval = 0;   // ticks between movie fragments; 0 writes one unfragmented movie
  bool realTime = true;           // a live source: no lookahead (and never reordered frames)
};

class ZelMovieWriter {
 public:
  // A writer of a movie at `path` (not yet created), or NULL with *error.
  static std::unique_ptr<ZelMovieWriter> make(const std::string &path, std::string *error);
  ~ZelMovieWriter();  // an unfinished movie is finished first
  ZelMovieWriter(const ZelMovieWriter &) = delete;
  ZelMovieWriter &operator=(const ZelMovieWriter &) = delete;

  // Opens the encoder for the track; false with *error when it cannot (no libx264, odd or zero size).
  bool addVideoInput(const ZelMovieVideoSettings &settings, std::string *error);
  // Creates the file and writes its header; starts the encoding thread.
  bool startWriting(std::string *error);

  // False before startWriting, after a failure, while finishing, or while frames wait for the encoder.
  bool isReadyForMoreMediaData() const;
  // Frames appended but not yet encoded.
  size_t pendingFrameCount() const;

  // A BGRA buffer of the track's size (top row first), or NULL with a negative FFmpeg error in *status.
  // The caller releases it; an appended buffer stays with the writer until it is encoded.
  ZelMoviePixelBuffer *createPixelBuffer(int *status);
  static void releasePixelBuffer(ZelMoviePixelBuffer *buffer);
  // Makes the pixels writable (copies them when the encoder still holds them): 0 or a negative error.
  static int lockBaseAddress(ZelMoviePixelBuffer *buffer);
  static int unlockBaseAddress(ZelMoviePixelBuffer *buffer);
  static uint8_t *getBaseAddress(ZelMoviePixelBuffer *buffer);
  static size_t getBytesPerRow(ZelMoviePixelBuffer *buffer);

  // Queues the buffer for encoding at `pts` ticks (strictly increasing). False with *error when the writer
  // has failed or is not writing.
  bool appendPixelBuffer(ZelMoviePixelBuffer *buffer, int64_t pts, std::string *error);

  // Encodes every appended frame, flushes the encoder, writes the trailer and closes the file. True when the
  // movie is complete; false with *error otherwise. Later calls answer the same.
  bool finishWriting(std::string *error);

  // Frames written to the file so far.
  int64_t writtenFrameCount() const;
  // Tests: holds the encoder back (appended frames wait) until released.
  void setEncodingPausedForTesting(bool paused);

  struct Impl;

 private:
  explicit ZelMovieWriter(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};
