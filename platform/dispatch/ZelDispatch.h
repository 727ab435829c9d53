#pragma once
// Dispatch queues, groups, semaphores and timers: serial queues with labels, one elastic global concurrent
// queue, and the main queue that the main thread drains. Every object is a reference-counted handle
// (std::shared_ptr); a block holds what it captures. Time spans are seconds; ZEL_DISPATCH_FOREVER waits
// without end.

#include <functional>
#include <memory>

using ZelDispatchBlock = std::function<void()>;

struct ZelDispatchQueueImpl;
struct ZelDispatchGroupImpl;
struct ZelDispatchSemaphoreImpl;
struct ZelDispatchTimerImpl;
using ZelDispatchQueue = std::shared_ptr<ZelDispatchQueueImpl>;
using ZelDispatchGroup = std::shared_ptr<ZelDispatchGroupImpl>;
using ZelDispatchSemaphore = std::shared_ptr<ZelDispatchSemaphoreImpl>;
using ZelDispatchTimer = std::shared_ptr<ZelDispatchTimerImpl>;

constexpr double ZEL_DISPATCH_FOREVER = 1e300;

// Queues.
ZelDispatchQueue ZelDispatch_createSerialQueue(const char *label);
// A private concurrent queue (blocks run on the global pool, many at once), for callers that want a label.
ZelDispatchQueue ZelDispatch_createConcurrentQueue(const char *label);
// The global concurrent queue: a worker is added whenever work waits and no worker is idle, so blocks that
// block (claiming, waiting for each other) never starve the queue.
ZelDispatchQueue ZelDispatch_getGlobalQueue();
// The main queue: its blocks run on the main thread when the main thread drains it.
ZelDispatchQueue ZelDispatch_getMainQueue();
const char *ZelDispatch_getLabel(const ZelDispatchQueue &queue);

void ZelDispatch_async(const ZelDispatchQueue &queue, ZelDispatchBlock block);
// Runs the block on the queue and returns after it finished. On the main queue from the main thread, and
// on the serial queue the caller is already running on, the block runs inline (the latter is logged).
void ZelDispatch_sync(const ZelDispatchQueue &queue, const ZelDispatchBlock &block);
void ZelDispatch_after(double seconds, const ZelDispatchQueue &queue, ZelDispatchBlock block);
// True while the calling thread runs a block of this queue.
bool ZelDispatch_isCurrentQueue(const ZelDispatchQueue &queue);

// The main thread: the thread that loaded the library (or the one that called setMainThread).
void ZelDispatch_setMainThread();
bool ZelDispatch_isMainThread();
// Runs the main queue's blocks (main thread only). Waits up to `timeout` seconds for the first block when
// none is queued; returns the number of blocks run.
size_t ZelDispatch_drainMainQueue(double timeout);

// Waits that the main thread may make for a thread which may itself be waiting for the main thread (a
// trigger that redraws its window, a click resolution, a drag trigger): on the main thread they keep
// running the main queue's blocks until the wait ends; elsewhere they are the plain waits.
// True when `done` held (the semaphore was taken, the group emptied) before the timeout.
bool ZelDispatch_waitServingMainQueue(const std::function<bool()> &done, double timeout);
bool ZelDispatchSemaphore_waitServingMainQueue(const ZelDispatchSemaphore &semaphore, double timeout);
bool ZelDispatchGroup_waitServingMainQueue(const ZelDispatchGroup &group, double timeout);
// ZelDispatch_sync, serving the main queue while the main thread waits for the block.
void ZelDispatch_syncServingMainQueue(const ZelDispatchQueue &queue, const ZelDispatchBlock &block);

// For a process that cannot run on when a block fails (it threw: memory or a thread could not be had) or a
// worker thread cannot be started: `handler` gets the line, once per fault, instead of the log.
void ZelDispatch_setFailureHandler(void (*handler)(const char *line));

// Groups.
ZelDispatchGroup ZelDispatchGroup_create();
void ZelDispatchGroup_enter(const ZelDispatchGroup &group);
void ZelDispatchGroup_leave(const ZelDispatchGroup &group);
void ZelDispatchGroup_async(const ZelDispatchGroup &group, const ZelDispatchQueue &queue, ZelDispatchBlock block);
// True when the group emptied within the timeout, false on timeout.
bool ZelDispatchGroup_wait(const ZelDispatchGroup &group, double timeout);
// Runs the block on the queue once the group is empty (at once when it already is).
void ZelDispatchGroup_notify(const ZelDispatchGroup &group, const ZelDispatchQueue &queue, ZelDispatchBlock block);

// Counting semaphores.
ZelDispatchSemaphore ZelDispatchSemaphore_create(long count);
// True when taken, false on timeout (a timeout of 0 does not wait).
bool ZelDispatchSemaphore_wait(const ZelDispatchSemaphore &semaphore, double timeout);
void ZelDispatchSemaphore_signal(const ZelDispatchSemaphore &semaphore);

// Timer sources: after `start`, the handler runs on the queue every `interval` seconds (the first time after
// `delay`), never twice at once. Cancelling stops future runs; the cancel handler runs on the queue after
// the last run of the handler has returned. A timer may be cancelled from its own handler.
// An interval of 0 (or ZEL_DISPATCH_FOREVER) fires once; a delay of ZEL_DISPATCH_FOREVER never fires.
ZelDispatchTimer ZelDispatchTimer_create(const ZelDispatchQueue &queue, ZelDispatchBlock handler);
void ZelDispatchTimer_setCancelHandler(const ZelDispatchTimer &timer, ZelDispatchBlock handler);
void ZelDispatchTimer_start(const ZelDispatchTimer &timer, double delay, double interval);
void ZelDispatchTimer_cancel(const ZelDispatchTimer &timer);
bool ZelDispatchTimer_isCancelled(const ZelDispatchTimer &timer);
// Waits until a cancelled timer's handler is no longer running and its cancel handler has run (false on
// timeout). From the timer's own handler it returns at once.
bool ZelDispatchTimer_waitForCancel(const ZelDispatchTimer &timer, double timeout);
