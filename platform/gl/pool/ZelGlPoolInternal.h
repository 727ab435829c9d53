#pragma once
// What the pools of this library share.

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

// The pooled names of each key, each with the time it was filed. The owning pool's mutex guards it.
template <class Key>
class FreeLists {
 public:
  void add(const Key &key, GLuint name, double since) { lists_[key].push_back({name, since}); }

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

  // Takes out every name filed more than `limit` seconds before `t` and hands it to expired(name, key).
  template <class Expired>
  void expire(double t, double limit, Expired expired) {
    for (auto it = lists_.begin(); it != lists_.end();) {
      auto &list = it->second;
      size_t kept = 0;
      for (const Entry &e : list) {
        if (t - e.since > limit)
          expired(e.name, it->first);
        else
          list[kept++] = e;
      }
      list.resize(kept);
      it = list.empty() ? lists_.erase(it) : std::next(it);
    }
  }

 private:
  struct Entry {
    GLuint name;
    double since;
  };
  std::map<Key, std::vector<Entry>> lists_;
};

// Names to delete the next time the pools are inside a GL block. With `now`, doom* also deletes at once
// when the GL lock is free (or already held by the caller); it never waits for the lock.
void doomTexture(GLuint name, unsigned long bytes, bool now);
void doomBuffer(GLuint name, unsigned long bytes, bool now);
// Deletes what was doomed; the caller is inside a GL block.
void deleteDoomed();

}  // namespace zel::glpool
