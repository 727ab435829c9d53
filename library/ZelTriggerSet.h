#pragma once
// A set of trigger functions behind its own serial queue: every operation runs synchronously on that queue,
// so triggers can be added, removed and fired from any thread. A trigger runs on the queue while fire
// holds it and must not call back into the same set. The main thread keeps its queue running while it
// waits, since a trigger may wait for the main thread (drags fire from there).

#include <set>
#include <utility>

#include "platform/dispatch/ZelDispatch.h"

template <typename T, typename Context>
class ZelTriggerSet {
 public:
  using Trigger = void (*)(T);

  ZelTriggerSet() : queue_(ZelDispatch_createSerialQueue("ZelTriggerSet")) {}
  ZelTriggerSet(const ZelTriggerSet &) = delete;
  ZelTriggerSet &operator=(const ZelTriggerSet &) = delete;

  // Adding a present trigger changes nothing.
  void addTrigger(Trigger trigger) {
    ZelDispatch_syncServingMainQueue(queue_, [&] { triggers_.insert(trigger); });
  }

  // Also drops every (trigger, context) pair of the function.
  void removeTrigger(Trigger trigger) {
    ZelDispatch_syncServingMainQueue(queue_, [&] {
      triggers_.erase(trigger);
      for (auto i = triggersWithContext_.begin(); i != triggersWithContext_.end();)
        i = i->first == trigger ? triggersWithContext_.erase(i) : std::next(i);
    });
  }

  // Calls every trigger with the value, in ascending function address, one after the other.
  void fire(T value) {
    ZelDispatch_syncServingMainQueue(queue_, [&] {
      for (Trigger trigger : triggers_) trigger(value);
    });
  }

  size_t size() {
    size_t n = 0;
    ZelDispatch_syncServingMainQueue(queue_, [&] { n = triggers_.size() + triggersWithContext_.size(); });
    return n;
  }

 private:
  ZelDispatchQueue queue_;
  std::set<Trigger> triggers_;
  std::set<std::pair<Trigger, Context>> triggersWithContext_;
};
