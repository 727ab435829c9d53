#pragma once
// The screen capture of a Wayland desktop, where XWayland's root window holds no picture: one
// org.freedesktop.portal.ScreenCast session per run shares every monitor (the desktop asks its user once;
// the restore token it gives back is kept in the preferences, so later runs are not asked again), and a
// screen's capture reads the PipeWire stream of the monitor matched to it, through the portal's remote.
//
// Faults the capture cannot go on without (no portal, no screen cast in it, a declined or failed request,
// no PipeWire behind the remote, the session ended by the desktop, a stream gone or in none of the four
// formats) end the run with one line.

#include <glib.h>
#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/x11/ZelDisplayProvider.h"
#include "platform/x11/ZelScreenGrabber.h"

// One stream the desktop shares: its PipeWire node and, when the desktop tells them, the monitor's
// position and size in the desktop's space.
struct ZelScreenCastStream {
  uint32_t node = 0;
  bool hasPosition = false, hasSize = false;
  int32_t x = 0, y = 0, width = 0, height = 0;
};

// The preferences key and domain that hold the restore token.
constexpr const char *kZelScreenCastTokenKey = "screenCastRestoreToken";
const char *ZelScreenCast_preferencesDomain();
// Why a restore token is neither kept nor given back to the desktop ("" when it is sound): over 4096 bytes,
// a line break or a NUL in it, or no UTF-8 text.
std::string ZelScreenCast_tokenFault(const std::string &token);

// Reads the streams of Start's results (a{sv}); false, with why, for an answer that is not a sound list
// of monitors (none, too many, a node id 0, sizes beyond the frame bound, positions far outside).
bool ZelScreenCast_parseStreams(GVariant *results, std::vector<ZelScreenCastStream> *streams, std::string *why);
// For each display (in order), the index of the stream it reads, or -1: by position and size, or (where
// the positions cannot tell the streams apart: one position for all, or a lone stream at the origin) by
// size, then the displays left take the streams left in order. Displays of one size that the streams do
// not tell apart each read one of the streams of that size (all of them the one, when there is one) and
// are put in `unsure`.
std::vector<int> ZelScreenCast_match(const std::vector<ZelDisplayInfo> &displays,
                                     const std::vector<ZelScreenCastStream> &streams,
                                     std::vector<size_t> *unsure = nullptr);

// Opens the run's session the first time (asking the desktop and waiting for its answer, which a stop
// ends); true when it is open. False after a fault, which has ended the run with its line, or a stop.
// Not on the main thread.
bool ZelScreenCast_open();
// Whether the first open has ended (and, in `open`, whether the session is open); never waits. Before
// that, a capture's start waits for the open on a thread of its own, so that what goes on without the
// desktop's frames (the caption's) goes on while the desktop asks its user.
bool ZelScreenCast_isSettled(bool *open = nullptr);
// Holds the hotkeys' lines from now until the start's fate is known (once; the open does it too).
void ZelScreenCast_beginStart();
// The stream the display reads; false when the user did not share it (said once per display).
bool ZelScreenCast_streamFor(uint32_t displayId, ZelScreenCastStream *stream);

// A capture's frames from a screen cast stream, with the X grabber's behaviour: frames at the display's
// rate (a still screen gives unchanged ticks), never closer than the minimum frame duration, late frames
// dropped rather than queued, the crop taken from the monitor's frame, changed rectangles from the
// compositor's damage. Until the desktop's first frame (while its dialog waits, or a still desktop sends
// none), frames of no picture (no pixels, no size) come at the display's rate.
class ZelScreenCastGrabber : public ZelFrameGrabber {
 public:
  explicit ZelScreenCastGrabber(uint32_t displayId);
  ~ZelScreenCastGrabber() override;
  ZelScreenCastGrabber(const ZelScreenCastGrabber &) = delete;
  ZelScreenCastGrabber &operator=(const ZelScreenCastGrabber &) = delete;

  void setMinimumFrameDuration(double seconds) override { minimumFrameDuration_ = seconds; }
  void setCropRectangle(double x, double y, double width, double height) override;
  void setHandler(Handler handler) override { handler_ = std::move(handler); }
  void start() override;
  void stop() override;
  void frameDone() override;

  struct State;

 private:
  uint32_t displayId_;
  double minimumFrameDuration_ = 0;
  double crop_[4] = {0, 0, 0, 0};
  Handler handler_;
  State *state_ = nullptr;
  // A start that waits for the session's open (see ZelScreenCast_isSettled).
  struct Deferred;
  std::shared_ptr<Deferred> deferred_;
  // The ticks before the desktop's first frame.
  struct Waiting;
  std::shared_ptr<Waiting> waiting_;
  void startNow(bool open);  // once the session's open has ended
  void startStream();
};

// What the process checks before the cast opens anything (the limits a run on the portal road needs):
// the line of a shortfall, which ends the run, or "".
void ZelScreenCast_setStartCheck(std::string (*check)());
