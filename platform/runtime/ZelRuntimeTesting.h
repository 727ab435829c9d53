#pragma once
// Test hooks of the runtime.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// Every telemetry notice of every runtime state, as the JSON text sent to the runner, is also handed to
// the observer (on the sending thread). An empty function removes it.
void ZelRuntime_setTelemetryObserver(std::function<void(const std::string &notice)> observer);

// Every chain scheduled by any runtime state (event id, chain index, upstream chains) is also handed to the
// observer (on the scheduling thread). An empty function removes it.
void ZelRuntime_setChainScheduleObserver(
    std::function<void(uint64_t eventId, uint64_t chainIndex, const std::vector<uint64_t> &upstream)> observer);

// Each time a control endpoint's queue changes, what it holds then: the requests carried out or waiting to
// be whose replies are not with the socket yet, and the bytes of those requests, their replies and the
// replies waiting for the socket. On the changing thread; an empty function removes it.
void ZelRuntime_setControlQueueObserver(std::function<void(size_t requests, size_t bytes)> observer);
