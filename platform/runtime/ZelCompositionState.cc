#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/heap/ZelHeap.h"
#include "platform/runtime/ZelRuntimeInternal.h"

namespace {

// Each thread's stack of current composition states (the states themselves belong to their callers).
thread_local std::vector<ZelCompositionState *> currentStates;

}  // namespace

extern "C" ZelCompositionState *zelCreateCompositionState(ZelRuntimeState *runtimeState,
                                                          const char *compositionIdentifier) {
  const char *identifier = compositionIdentifier ? compositionIdentifier : "";
  size_t length = strlen(identifier);
  // The identifier lives in the same block, so callers may free the state with plain `free`.
  auto *state = static_cast<ZelCompositionState *>(malloc(sizeof(ZelCompositionState) + length + 1));
  if (!state) return nullptr;
  char *copy = reinterpret_cast<char *>(state + 1);
  memcpy(copy, identifier, length + 1);
  state->runtimeState = runtimeState;
  state->compositionIdentifier = copy;
  return state;
}

extern "C" void zelFreeCompositionState(ZelCompositionState *state) { free(state); }

extern "C" void zelAddCompositionStateToThreadLocalStorage(ZelCompositionState *state) {
  currentStates.push_back(state);
}

extern "C" void zelRemoveCompositionStateFromThreadLocalStorage(void) {
  if (currentStates.empty()) {
    ZEL_LOG("Warning: no composition state is current on this thread; nothing removed.");
    return;
  }
  currentStates.pop_back();
}

extern "C" ZelCompositionState *zelCopyCompositionStateFromThreadLocalStorage(void) {
  if (currentStates.empty() || !currentStates.back()) return nullptr;
  ZelCompositionState *current = currentStates.back();
  return zelCreateCompositionState(current->runtimeState, current->compositionIdentifier);
}

extern "C" void *zelGetCompositionContext(ZelCompositionState *state) {
  if (!state || !state->runtimeState) return nullptr;
  return &state->runtimeState->impl->composition;
}

extern "C" uint64_t zelGetCompositionUniqueIdentifier(ZelCompositionState *state) {
  if (!state || !state->runtimeState) return 0;
  return state->runtimeState->impl->uniqueIdentifier;
}
