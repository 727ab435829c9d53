#pragma once
// Test hooks of the runtime.

#include <functional>
#include <string>

// Every telemetry notice of every runtime state, as the JSON text sent to the runner, is also handed to
// the observer (on the sending thread). An empty function removes it.
void ZelRuntime_setTelemetryObserver(std::function<void(const std::string &notice)> observer);
