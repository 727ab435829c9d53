#pragma once
// What a run needs of the process's limits, checked before anything is opened. The figures are measured
// (the README says how): a run at these limits works, one below them failed in the middle of its start,
// or crashed in the rasteriser.

#include <sys/resource.h>

namespace zel::runtime {

// Descriptors a run opens besides those it inherited, at its peak: its X connections, the runner's
// sockets, the video server's lock, segment and frame surfaces, the capture's and the GL pool's surfaces,
// event descriptors, with receivers attached and through every preset; and a small margin for the files
// the libraries open for a moment (keymap sources, font caches).
constexpr rlim_t kRunDescriptors = 36;
// The same on a Wayland desktop, where the screen cast's connections replace the X capture's: the portal's
// bus connection, PipeWire's socket, its loops' event descriptors and, for each monitor a capture has read,
// the stream with its buffers' memory (kept while the run lasts). Measured 63 with two monitors (54 with
// one), with receivers attached and through every preset; the margin covers one more monitor's stream or
// the files the libraries open for a moment.
constexpr rlim_t kPortalRunDescriptors = 72;

// Address space a run maps beyond what the process holds at its start (the executable and its libraries),
// and what each of the software rasteriser's threads adds to it. Measured as the lowest ulimit -v at
// which a run worked, less what was mapped at the start: 1.72, 2.02, 2.22 and 2.80 GiB with 1, 2, 4 and
// 8 threads; these cover each of them with 100 to 270 MiB to spare.
constexpr unsigned long long kRunAddressSpace = 1856ull << 20;
constexpr unsigned long long kRasteriserThreadAddressSpace = 160ull << 20;

}  // namespace zel::runtime
