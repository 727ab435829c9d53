#pragma once
// What the pools of this library share.

#include <algorithm>
#include <chrono>
#include <map>
#include <vector>

#include "platform/gl/ZelGl.h"

namespace zel::glpool {

inline double now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Seconds a free object stays pooled.
double idleSeconds();

// The pooled names of each key, each with the time it was filed, and how often each key is asked for.
// The owning pool's mutex guards it.
template <class Key>
class FreeLists {
 public:
  void add(const Key &key, GLuint name, double since) { lists_[key].push_back({name, since}); }

  // Counts an ask for the key at `t`, taken or not.
  void ask(const Key &key, double t) {
    auto [it, first] = demand_.try_emplace(key, Demand{t, 0});
    if (first) return;
    Demand &d = it->second;
    double gap = t - d.last;
    d.interval = d.interval > 0 ? 0.75 * d.interval + 0.25 * gap : gap;
    d.last = t;
  }

  // The name filed last under the key, taken out; 0 when there is none.
  GLuint take(const Key &key) {
    auto it = lists_.find(key);
    if (it == lists_.end() || it->second.empty()) return 0;
    GLuint name = it->second.back().name;
    it->second.pop_back();
    if (it->second.empty()) lists_.erase(it);
    return name;
  }

  size_t count(const Key &key) const {
    auto it = lists_.find(key);
    return it == lists_.end() ? 0 : it->second.size();
  }

  // Takes out every name filed more than `limit` seconds before `t`, and every name of a key gone out of
  // use, and hands it to expired(name, key).
  template <class Expired>
  void expire(double t, double limit, Expired expired) {
    for (auto it = lists_.begin(); it != lists_.end();) {
      auto &list = it->second;
      const bool stale = isStale(it->first, t, limit);
      size_t kept = 0;
      for (const Entry &e : list) {
        if (stale || t - e.since > limit)
          expired(e.name, it->first);
        else
          list[kept++] = e;
      }
      list.resize(kept);
      it = list.empty() ? lists_.erase(it) : std::next(it);
    }
    // A key unasked for longer than the limit has nothing left to judge.
    std::erase_if(demand_, [&](const auto &entry) { return t - entry.second.last > limit; });
  }

 private:
  struct Entry {
    GLuint name;
    double since;
  };
  // When a key was last asked for, and the smoothed time between asks.
  struct Demand {
    double last, interval;
  };

  // A key unasked for in this many of its intervals (and at least the floor) has gone out of use: the road
  // changed size. Its free names go then rather than after the idle time, so that a frame-sized set of the
  // old size is not held beside the new one (at 4096x2160, 35 MB a texture).
  static constexpr double kStaleIntervals = 6, kStaleFloorSeconds = 0.1;

  bool isStale(const Key &key, double t, double limit) const {
    auto it = demand_.find(key);
    if (it == demand_.end()) return false;
    const Demand &d = it->second;
    return t - d.last > std::min(limit, std::max(kStaleFloorSeconds, kStaleIntervals * d.interval));
  }

  std::map<Key, std::vector<Entry>> lists_;
  std::map<Key, Demand> demand_;
};

// Names to delete the next time the pools are inside a GL block. With `now`, doom* also deletes at once
// when the GL lock is free (or already held by the caller); it never waits for the lock.
void doomTexture(GLuint name, unsigned long bytes, bool now);
void doomBuffer(GLuint name, unsigned long bytes, bool now);
// Deletes what was doomed; the caller is inside a GL block.
void deleteDoomed();

}  // namespace zel::glpool
