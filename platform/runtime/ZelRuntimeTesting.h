#pragma once
// Test hooks of the runtime.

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
