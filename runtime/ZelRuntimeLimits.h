#pragma once
// What a run needs of the process's limits, checked before anything is opened. The figures are measured
// (the README says how): a run at these limits works, one below them failed in the middle of its start,
// or crashed in the rasteriser.

#include <sys/resource.h>

namespace zel::runtime {

// Descriptors a run opens besides those it inherited, at its peak: its X connections, the runner's
// sockets, the video server's lock, segment and frame surfaces, the capture's and the GL pool's surfaces,
// event descriptors, with receivers attached and through every preset; PipeWire's thread loop and data loop
// for the server's PipeWire face (two epoll, five event and one timer descriptor, daemon or none); and a
// small margin for the files the libraries open for a moment (keymap sources, font caches).
constexpr rlim_t kRunDescriptors = 44;
// The same on a Wayland desktop, where the screen cast's connections replace the X capture's: the portal's
// bus connection, PipeWire's socket, its loops' event descriptors and, for each monitor a capture has read,
// the stream with its buffers' memory (kept while the run lasts). Measured 63 with two monitors (54 with
// one), with receivers attached and through every preset; the margin covers one more monitor's stream or
// the files the libraries open for a moment.
constexpr rlim_t kPortalRunDescriptors = 72;

// Address space a run holds at its peak, in kB as ulimit -v counts it: all of it, from the executable and
// its libraries on (what the process holds at its start varies by malloc's arenas, 64 MiB each), and what
// each of the software rasteriser's threads adds. Runs under zel-runner with two receivers attached
// through every preset, the largest (4096x2160) included, peaked (VmPeak) at up to 2.20, 2.34, 2.57 and
// 3.29 million kB with 1, 2, 4 and 8 threads; these figures are 400 to 530 MB above that, and every run at
// them kept all its frames (the README gives the measurement).
constexpr unsigned long long kRunAddressSpaceKilobytes = 2500000;
constexpr unsigned long long kRasteriserThreadAddressSpaceKilobytes = 150000;

}  // namespace zel::runtime
