#pragma once
// What every typed list does. Each generated module (type/list/ZelList.cc.in) instantiates ZelListImpl with
// a traits class naming its element type, its list record, how it holds an element, and the element
// module's forms and comparisons. The module's C functions forward here one to one.
//
// Elements are plain values, handles or records, copied by value into one contiguous array. Indices are
// 1-based: 0 reads the first element and anything past the end the last. A NULL list reads as empty and
// ignores edits.

#include <json-c/json.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <type_traits>
#include <utility>

#include "platform/heap/ZelHeap.h"
#include "type/ZelInteger.h"
#include "type/ZelTypeModule.h"

// The list record: the elements in use are [begin, end), the room reserved [begin, capacity).
template <class T>
struct ZelListStorage {
  T *begin;
  T *end;
  T *capacity;
};

template <class Traits>
struct ZelListImpl {
  using T = typename Traits::Element;
  using Record = typename Traits::Record;
  using Handle = const Record *;
  static_assert(std::is_trivially_copyable_v<T>, "list elements are copied as bytes");

  // The most elements whose bytes a pointer difference can still span.
  static constexpr unsigned long maxCount = PTRDIFF_MAX / sizeof(T);

  // Making

  static Handle create() { return make("l"); }

  static Handle createWithCount(unsigned long n, T value) {
    Record *l = make("l");
    if (!l || n == 0 || !reserve(l, n)) return l;
    for (unsigned long i = 0; i < n; ++i) {
      l->begin[i] = value;
      Traits::hold(value);
    }
    l->end = l->begin + n;
    return l;
  }

  static Handle copy(Handle l) { return l ? slice(l, 0, count(l)) : nullptr; }

  // Positions and counts in 128 bits, so no start or count overflows.
  static Handle subset(Handle l, int64_t start, int64_t n) {
    __int128 size = count(l);
    if (size == 0) return nullptr;
    __int128 first = start >= 1 ? static_cast<__int128>(start) - 1 : 0;
    __int128 last = static_cast<__int128>(start) + n - 2;
    if (last >= size) last = size - 1;
    if (first > last) return nullptr;
    return slice(l, static_cast<unsigned long>(first), static_cast<unsigned long>(last - first + 1));
  }

  static Handle removeDuplicates(Handle l) {
    unsigned long n = count(l);
    if (n == 0) return nullptr;
    Record *r = make("newList");
    if (!r || !reserve(r, n)) return r;
    for (const T *e = l->begin; e != l->end; ++e) {
      bool seen = false;
      for (const T *s = r->begin; s != r->end && !seen; ++s) seen = Traits::areEqual(*e, *s);
      if (!seen) *r->end++ = *e;
    }
    // Each survivor is held once, for its one slot.
    for (const T *s = r->begin; s != r->end; ++s) Traits::hold(*s);
    return r;
  }

  static void destroy(void *p) {
    if (!p) return;
    auto *l = static_cast<Record *>(p);
    if constexpr (Traits::holds) removeAll(l);
    free(l->begin);
    free(l);
  }

  // Reading

  static unsigned long count(Handle l) { return l ? static_cast<unsigned long>(l->end - l->begin) : 0; }

  static T get(Handle l, unsigned long index) {
    if (count(l) == 0) return Traits::makeFromJson(nullptr);
    return l->begin[readPosition(l, index)];
  }

  static T *data(Handle l) { return count(l) ? l->begin : nullptr; }

  // By index, reading the count afresh at every step, so a block that edits the list never reads freed
  // storage.
  static void foreach(Handle l, const std::function<bool(T)> &block) {
    for (unsigned long i = 0; i < count(l); ++i)
      if (!block(l->begin[i])) return;
  }

  // Editing

  static void append(Handle l, T value) { insertAt(l, count(l), value); }
  static void prepend(Handle l, T value) { insertAt(l, 0, value); }

  static void insert(Handle l, T value, unsigned long index) {
    unsigned long n = count(l);
    insertAt(l, index <= 1 ? 0 : (index <= n ? index - 1 : n), value);
  }

  static void set(Handle h, T value, unsigned long index, bool expand) {
    if (!h) return;
    Record *l = edit(h);
    unsigned long n = count(l);
    unsigned long p = index == 0 ? 1 : index;
    if (expand && p > n) {
      if (!reserve(l, p)) return;
      memset(static_cast<void *>(l->end), 0, (p - n) * sizeof(T));
      l->end = l->begin + p;
      l->begin[p - 1] = value;
      Traits::hold(value);
      return;
    }
    if (n == 0) return;
    T &slot = l->begin[readPosition(l, index)];
    // Held before the old one is let go: storing the element already there keeps its count.
    Traits::hold(value);
    T old = slot;
    slot = value;
    Traits::unhold(old);
  }

  static void exchange(Handle l, unsigned long a, unsigned long b) {
    if (count(l) == 0) return;
    std::swap(edit(l)->begin[readPosition(l, a)], edit(l)->begin[readPosition(l, b)]);
  }

  static void removeFirst(Handle l) {
    if (count(l)) removeAt(edit(l), 0);
  }
  static void removeLast(Handle l) {
    if (count(l)) removeAt(edit(l), count(l) - 1);
  }
  static void remove(Handle l, unsigned long index) {
    if (index >= 1 && index <= count(l)) removeAt(edit(l), index - 1);
  }
  static void removeAll(Handle l) {
    while (count(l)) removeAt(edit(l), count(l) - 1);
  }

  // Reordering

  // A stable merge sort: it asks only isLessThan(a, b) of pairs inside the list, so an order that is
  // partial (NaN) or inconsistent can misplace elements but never lose, repeat or overrun one.
  static void sort(Handle h) {
    unsigned long n = count(h);
    if (n < 2) return;
    T *a = edit(h)->begin;
    T *tmp = static_cast<T *>(malloc(n * sizeof(T)));
    if (!tmp) return insertionSort(a, n);
    for (unsigned long width = 1; width < n; width = width > n / 2 ? n : width * 2) {
      for (unsigned long lo = 0; lo < n; lo += std::min(2 * width, n - lo)) {
        unsigned long mid = std::min(lo + width, n), hi = lo + std::min(2 * width, n - lo);
        unsigned long i = lo, j = mid, k = lo;
        while (i < mid && j < hi) tmp[k++] = Traits::isLessThan(a[j], a[i]) ? a[j++] : a[i++];
        while (i < mid) tmp[k++] = a[i++];
        while (j < hi) tmp[k++] = a[j++];
      }
      memcpy(static_cast<void *>(a), tmp, n * sizeof(T));
    }
    free(tmp);
  }

  static void shuffle(Handle h, double amount) {
    unsigned long n = count(h);
    if (n == 0) return;
    if (!(amount > 0)) amount = 0;  // NaN too
    if (amount > 1) amount = 1;
    double limit = static_cast<double>(n) * amount;
    T *a = edit(h)->begin;
    for (unsigned long i = 0; i < n && static_cast<double>(i) < limit; ++i) {
      auto j = static_cast<unsigned long>(ZelInteger_random(static_cast<ZelInteger>(i), static_cast<ZelInteger>(n - 1)));
      std::swap(a[i], a[j]);
    }
  }

  static void reverse(Handle l) {
    if (count(l)) std::reverse(edit(l)->begin, edit(l)->end);
  }

  // Forms

  static Handle makeFromJson(json_object *js) {
    Record *l = make("l");
    if (!l || !json_object_is_type(js, json_type_array)) return l;
    size_t n = json_object_array_length(js);
    for (size_t i = 0; i < n; ++i) append(l, Traits::makeFromJson(json_object_array_get_idx(js, i)));
    return l;
  }

  static json_object *getJson(Handle l) { return jsonOf(l, Traits::getJson); }
  static json_object *getInterprocessJson(Handle l) { return jsonOf(l, Traits::getInterprocessJson); }

  // At most 20 items, and no more once the items' own summaries passed 400 bytes. A blank or missing
  // item summary is written as a non-breaking space, so that every item shows.
  static char *getSummary(Handle l) {
    unsigned long n = count(l);
    if (n == 0) return strdup("Empty list");
    try {
      std::string s = "List containing " + std::to_string(n) + (n == 1 ? " item: <ul>" : " items: <ul>");
      size_t total = 0;
      unsigned long i = 1;
      for (;; ++i) {
        std::unique_ptr<char, decltype(&free)> item(Traits::getSummary(l->begin[i - 1]), free);
        size_t length = item ? strlen(item.get()) : 0;
        bool blank = strspn(item ? item.get() : "", " ") == length;
        s += "<li>";
        s += blank ? "&nbsp;" : item.get();
        s += "</li>";
        if (i == n || i == 20) break;
        total += length;
        if (total > 400) break;
      }
      if (i < n) s += "<li>\u2026</li>";
      s += "</ul>";
      return strdup(s.c_str());
    } catch (const std::bad_alloc &) {
      return nullptr;
    }
  }

  // Comparisons

  static bool areEqual(Handle a, Handle b) {
    if (a == b) return true;
    if (!a || !b || count(a) != count(b)) return false;
    for (unsigned long i = 0; i < count(a); ++i)
      if (!Traits::areEqual(a->begin[i], b->begin[i])) return false;
    return true;
  }

  static bool isLessThan(Handle a, Handle b) {
    if (!a || !b) return !a && b;
    if (count(a) != count(b)) return count(a) < count(b);
    for (unsigned long i = 0; i < count(a); ++i) {
      if (Traits::isLessThan(a->begin[i], b->begin[i])) return true;
      if (Traits::isLessThan(b->begin[i], a->begin[i])) return false;
    }
    return false;
  }

 private:
  // Handles are pointers to const so that callers cannot reach the record; edits go through here.
  static Record *edit(Handle l) { return const_cast<Record *>(l); }

  static Record *make(const char *name) {
    auto *l = static_cast<Record *>(calloc(1, sizeof(Record)));
    if (l) ZelRegisterF(l, Traits::destroy, Traits::file, __LINE__, __func__, name);
    return l;
  }

  // Reading, replacing and exchanging on a list that is not empty.
  static unsigned long readPosition(Handle l, unsigned long index) {
    unsigned long n = count(l);
    return index == 0 ? 0 : (index > n ? n - 1 : index - 1);
  }

  // Room for `needed` elements, growing by at least double. False, with the list unchanged, when the
  // bytes would not fit in a pointer difference or cannot be had.
  static bool reserve(Record *l, unsigned long needed) {
    unsigned long capacity = static_cast<unsigned long>(l->capacity - l->begin);
    if (needed <= capacity) return true;
    if (needed <= maxCount) {
      unsigned long n = count(l);
      unsigned long grown = capacity > maxCount / 2 ? maxCount : std::max(capacity * 2, needed);
      T *p = static_cast<T *>(realloc(static_cast<void *>(l->begin), grown * sizeof(T)));
      if (!p && grown > needed) p = static_cast<T *>(realloc(static_cast<void *>(l->begin), (grown = needed) * sizeof(T)));
      if (p) {
        l->begin = p;
        l->end = p + n;
        l->capacity = p + grown;
        return true;
      }
    }
    ZEL_LOG("Error: a list of %lu %s elements does not fit in memory; the list is left as it was.", needed,
            Traits::name);
    return false;
  }

  static void insertAt(Handle h, unsigned long position, T value) {
    if (!h) return;
    Record *l = edit(h);
    unsigned long n = count(l);
    if (!reserve(l, n + 1)) return;
    memmove(static_cast<void *>(l->begin + position + 1), l->begin + position, (n - position) * sizeof(T));
    l->begin[position] = value;
    ++l->end;
    Traits::hold(value);
  }

  // The slot is closed before its element is let go, so a deallocator that reads the list sees it whole.
  static void removeAt(Record *l, unsigned long position) {
    T old = l->begin[position];
    memmove(static_cast<void *>(l->begin + position), l->begin + position + 1,
            (count(l) - position - 1) * sizeof(T));
    --l->end;
    Traits::unhold(old);
  }

  static Handle slice(Handle l, unsigned long first, unsigned long n) {
    Record *r = make("newList");
    if (!r || n == 0 || !reserve(r, n)) return r;
    memcpy(static_cast<void *>(r->begin), l->begin + first, n * sizeof(T));
    r->end = r->begin + n;
    for (unsigned long i = 0; i < n; ++i) Traits::hold(r->begin[i]);
    return r;
  }

  template <class Form>
  static json_object *jsonOf(Handle l, Form form) {
    json_object *array = json_object_new_array();
    for (unsigned long i = 0; i < count(l); ++i) json_object_array_add(array, form(l->begin[i]));
    return array;
  }

  static void insertionSort(T *a, unsigned long n) {
    for (unsigned long i = 1; i < n; ++i) {
      T v = a[i];
      unsigned long j = i;
      for (; j > 0 && Traits::isLessThan(v, a[j - 1]); --j) a[j] = a[j - 1];
      a[j] = v;
    }
  }
};
