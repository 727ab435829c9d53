#include <json-c/json.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/heap/ZelHeap.h"
#include "tests/support/ZelHeapCheck.h"
#include "tests/type/list/ZelList_ZelCounted.h"
#include "type/list/ZelList_ZelBoolean.h"
#include "type/list/ZelList_ZelInteger.h"
#include "type/list/ZelList_ZelReal.h"

namespace {
using Ints = std::vector<ZelInteger>;

std::string take(char *s) {
  std::string r = s ? s : "(null)";
  free(s);
  return r;
}

// A retained integer list, released at the end of the scope.
struct IntList {
  ZelList_ZelInteger l;
  explicit IntList(const Ints &values) : l(ZelListCreate_ZelInteger()) {
    ZelList_ZelInteger_retain(l);
    for (ZelInteger v : values) ZelListAppendValue_ZelInteger(l, v);
  }
  explicit IntList(ZelList_ZelInteger adopted) : l(adopted) { ZelList_ZelInteger_retain(l); }
  ~IntList() { ZelList_ZelInteger_release(l); }
  IntList(const IntList &) = delete;
  IntList &operator=(const IntList &) = delete;
  operator ZelList_ZelInteger() const { return l; }
};

Ints values(ZelList_ZelInteger l) {
  const ZelInteger *p = ZelListGetData_ZelInteger(l);
  return p ? Ints(p, p + ZelListGetCount_ZelInteger(l)) : Ints();
}

std::optional<Ints> valuesOrNull(ZelList_ZelInteger l) {
  if (!l) return std::nullopt;
  IntList held(l);
  return values(held);
}

class ZelList : public ZelHeapCheckedTest {};
}  // namespace

TEST_F(ZelList, IndexRules) {
  IntList l({10, 20, 30});
  struct Read {
    unsigned long index;
    ZelInteger expected;
  } reads[] = {{0, 10}, {1, 10}, {2, 20}, {3, 30}, {4, 30}, {ULONG_MAX, 30}};
  for (auto &r : reads) EXPECT_EQ(ZelListGetValue_ZelInteger(l, r.index), r.expected) << r.index;
  IntList empty(Ints{});
  EXPECT_EQ(ZelListGetValue_ZelInteger(empty, 1), 0);
  EXPECT_EQ(ZelListGetValue_ZelInteger(nullptr, 1), 0);
  EXPECT_EQ(ZelListGetCount_ZelInteger(nullptr), 0u);
  EXPECT_EQ(ZelListGetData_ZelInteger(nullptr), nullptr);

  using Edit = std::function<void(ZelList_ZelInteger)>;
  struct Case {
    const char *name;
    Ints start;
    Edit edit;
    Ints expected;
  } cases[] = {
      {"set expanding past the end", {10, 20, 30}, [](auto l) { ZelListSetValue_ZelInteger(l, 99, 5, true); },
       {10, 20, 30, 0, 99}},
      {"set past the end replaces the last", {10, 20, 30}, [](auto l) { ZelListSetValue_ZelInteger(l, 99, 5, false); },
       {10, 20, 99}},
      {"set at 0 replaces the first", {10, 20, 30}, [](auto l) { ZelListSetValue_ZelInteger(l, 99, 0, true); },
       {99, 20, 30}},
      {"set at 0 expanding an empty list", {}, [](auto l) { ZelListSetValue_ZelInteger(l, 7, 0, true); }, {7}},
      {"set on an empty list", {}, [](auto l) { ZelListSetValue_ZelInteger(l, 7, 0, false); }, {}},
      {"insert at 0", {10, 20, 30}, [](auto l) { ZelListInsertValue_ZelInteger(l, 5, 0); }, {5, 10, 20, 30}},
      {"insert at 1", {10, 20, 30}, [](auto l) { ZelListInsertValue_ZelInteger(l, 5, 1); }, {5, 10, 20, 30}},
      {"insert at 3", {10, 20, 30}, [](auto l) { ZelListInsertValue_ZelInteger(l, 5, 3); }, {10, 20, 5, 30}},
      {"insert at 4", {10, 20, 30}, [](auto l) { ZelListInsertValue_ZelInteger(l, 5, 4); }, {10, 20, 30, 5}},
      {"insert at 99", {10, 20, 30}, [](auto l) { ZelListInsertValue_ZelInteger(l, 5, 99); }, {10, 20, 30, 5}},
      {"insert into an empty list", {}, [](auto l) { ZelListInsertValue_ZelInteger(l, 5, 3); }, {5}},
      {"prepend", {10, 20}, [](auto l) { ZelListPrependValue_ZelInteger(l, 5); }, {5, 10, 20}},
      {"remove at 0 and past the end", {10, 20, 30},
       [](auto l) {
         ZelListRemoveValue_ZelInteger(l, 0);
         ZelListRemoveValue_ZelInteger(l, 4);
         ZelListRemoveValue_ZelInteger(l, ULONG_MAX);
       },
       {10, 20, 30}},
      {"remove at 2", {10, 20, 30}, [](auto l) { ZelListRemoveValue_ZelInteger(l, 2); }, {10, 30}},
      {"remove first and last", {10, 20, 30},
       [](auto l) {
         ZelListRemoveFirstValue_ZelInteger(l);
         ZelListRemoveLastValue_ZelInteger(l);
       },
       {20}},
      {"remove from an empty list", {},
       [](auto l) {
         ZelListRemoveFirstValue_ZelInteger(l);
         ZelListRemoveLastValue_ZelInteger(l);
         ZelListRemoveValue_ZelInteger(l, 1);
         ZelListExchangeValues_ZelInteger(l, 1, 2);
         ZelListReverse_ZelInteger(l);
         ZelListShuffle_ZelInteger(l, 1);
         ZelListSort_ZelInteger(l);
       },
       {}},
      {"exchange 0 and 99", {10, 20, 30}, [](auto l) { ZelListExchangeValues_ZelInteger(l, 0, 99); }, {30, 20, 10}},
      {"reverse", {10, 20, 30}, [](auto l) { ZelListReverse_ZelInteger(l); }, {30, 20, 10}},
      {"remove all", {10, 20, 30}, [](auto l) { ZelListRemoveAll_ZelInteger(l); }, {}},
  };
  for (auto &c : cases) {
    IntList l(c.start);
    c.edit(l);
    EXPECT_EQ(values(l), c.expected) << c.name;
  }

  // Edits of a NULL list do nothing.
  ZelListAppendValue_ZelInteger(nullptr, 1);
  ZelListSetValue_ZelInteger(nullptr, 1, 1, true);
  ZelListInsertValue_ZelInteger(nullptr, 1, 1);
  ZelListRemoveAll_ZelInteger(nullptr);
  ZelListSort_ZelInteger(nullptr);
}

TEST_F(ZelList, RefusesSizesThatCannotBeAllocated) {
  ZelLogCapture log;
  IntList l({10, 20, 30});
  for (unsigned long index : {ULONG_MAX, ULONG_MAX / 2, 1ul << 61}) {
    ZelListSetValue_ZelInteger(l, 99, index, true);
    EXPECT_EQ(values(l), Ints({10, 20, 30})) << index;
  }
  for (unsigned long count : {ULONG_MAX, 1ul << 61}) {
    IntList made(ZelListCreateWithCount_ZelInteger(count, 7));
    EXPECT_EQ(ZelListGetCount_ZelInteger(made), 0u) << count;
  }
  EXPECT_NE(log.take().find("Error: a list of"), std::string::npos);

  IntList none(ZelListCreateWithCount_ZelInteger(0, 7));
  EXPECT_NE(none.l, nullptr);
  EXPECT_EQ(values(none), Ints());
  IntList three(ZelListCreateWithCount_ZelInteger(3, 7));
  EXPECT_EQ(values(three), Ints({7, 7, 7}));
}

TEST_F(ZelList, Subsets) {
  IntList l({1, 2, 3, 4, 5});
  struct Case {
    int64_t start, count;
    std::optional<Ints> expected;
  } cases[] = {
      {2, 3, Ints{2, 3, 4}},
      {0, 3, Ints{1, 2}},
      {-1, 5, Ints{1, 2, 3}},
      {4, 10, Ints{4, 5}},
      {1, INT64_MAX, Ints{1, 2, 3, 4, 5}},
      {5, INT64_MAX, Ints{5}},
      {INT64_MIN, INT64_MAX, std::nullopt},
      {INT64_MIN, INT64_MIN, std::nullopt},
      {INT64_MAX, INT64_MAX, std::nullopt},
      {INT64_MAX, INT64_MIN, std::nullopt},
      {6, 1, std::nullopt},
      {2, 0, std::nullopt},
      {2, -3, std::nullopt},
  };
  for (auto &c : cases)
    EXPECT_EQ(valuesOrNull(ZelListSubset_ZelInteger(l, c.start, c.count)), c.expected)
        << c.start << ", " << c.count;
  IntList empty(Ints{});
  EXPECT_EQ(ZelListSubset_ZelInteger(empty, 1, 1), nullptr);
  EXPECT_EQ(ZelListSubset_ZelInteger(nullptr, 1, 1), nullptr);
}

TEST_F(ZelList, CopiesAndRemovesDuplicates) {
  EXPECT_EQ(ZelListCopy_ZelInteger(nullptr), nullptr);
  IntList empty(Ints{});
  IntList emptyCopy(ZelListCopy_ZelInteger(empty));
  EXPECT_NE(emptyCopy.l, empty.l);
  EXPECT_EQ(values(emptyCopy), Ints());

  IntList l({1, 2, 1, 3, 2});
  IntList copy(ZelListCopy_ZelInteger(l));
  EXPECT_EQ(values(copy), values(l));
  IntList unique(ZelListRemoveDuplicates_ZelInteger(l));
  EXPECT_EQ(values(unique), Ints({1, 2, 3}));
  EXPECT_EQ(values(l), Ints({1, 2, 1, 3, 2}));
  EXPECT_EQ(ZelListRemoveDuplicates_ZelInteger(empty), nullptr);
  EXPECT_EQ(ZelListRemoveDuplicates_ZelInteger(nullptr), nullptr);

  // Reals are equal within their tolerance, so the first of near values survives.
  ZelList_ZelReal reals = ZelList_ZelReal_makeFromString("[1, 1.000001, 2]");
  ZelList_ZelReal_retain(reals);
  ZelList_ZelReal uniqueReals = ZelListRemoveDuplicates_ZelReal(reals);
  ZelList_ZelReal_retain(uniqueReals);
  EXPECT_EQ(take(ZelList_ZelReal_getString(uniqueReals)), "[1.0,2.0]");
  ZelList_ZelReal_release(uniqueReals);
  ZelList_ZelReal_release(reals);
}

TEST_F(ZelList, WalksAndData) {
  IntList l({1, 2, 3});
  int calls = 0;
  ZelListForeach_ZelInteger(l, [&](ZelInteger v) { return ++calls < 2; });
  EXPECT_EQ(calls, 2);
  ZelListForeach_ZelInteger(nullptr, [&](ZelInteger) { return ++calls, true; });
  EXPECT_EQ(calls, 2);

  // A block that grows the list it walks: the walk reads the moved storage and sees the new elements.
  Ints seen;
  ZelListForeach_ZelInteger(l, [&](ZelInteger v) {
    seen.push_back(v);
    if (ZelListGetCount_ZelInteger(l) < 64) ZelListAppendValue_ZelInteger(l, v + 3);
    return true;
  });
  EXPECT_EQ(seen.size(), 64u);
  EXPECT_EQ(seen.back(), 64);

  ZelListRemoveAll_ZelInteger(l);
  EXPECT_EQ(ZelListGetData_ZelInteger(l), nullptr);
}

TEST_F(ZelList, Sorts) {
  IntList l({3, 1, 2, -5, 3});
  ZelListSort_ZelInteger(l);
  EXPECT_EQ(values(l), Ints({-5, 1, 2, 3, 3}));

  // Elements of equal rank keep their order.
  ZelList_ZelCounted c = ZelList_ZelCounted_makeFromString("[2, 1, 3, 1, 2]");
  ZelList_ZelCounted_retain(c);
  ZelCounted *d = ZelListGetData_ZelCounted(c);
  const char *tags[] = {"a", "b", "c", "d", "e"};
  for (int i = 0; i < 5; ++i) ZelListSetValue_ZelCounted(c, {d[i].value, zelCountedTag(tags[i])}, i + 1, false);
  ZelListSort_ZelCounted(c);
  std::string order;
  ZelListForeach_ZelCounted(c, [&](ZelCounted e) { return order += e.tag, true; });
  EXPECT_EQ(order, "bdaec");

  ZelList_ZelCounted one = ZelListCreateWithCount_ZelCounted(1, {1, nullptr});
  zelCountedComparisons = 0;
  ZelListSort_ZelCounted(one);
  EXPECT_EQ(zelCountedComparisons, 0);
  ZelList_ZelCounted_release(one);

  // An order that is no order: every element stays, once, and the list still holds each tag once.
  ZelListRemoveAll_ZelCounted(c);
  std::vector<const char *> owned;
  for (int i = 0; i < 300; ++i) {
    owned.push_back(zelCountedTag(std::to_string(i).c_str()));
    ZelRetain(owned.back());
    ZelListAppendValue_ZelCounted(c, {i % 7, owned.back()});
  }
  zelCountedChaos = true;
  ZelListSort_ZelCounted(c);
  zelCountedChaos = false;
  d = ZelListGetData_ZelCounted(c);
  std::vector<const char *> after;
  for (unsigned long i = 0; i < ZelListGetCount_ZelCounted(c); ++i) after.push_back(d[i].tag);
  std::vector<const char *> expected = owned;
  std::sort(after.begin(), after.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(after, expected);
  ZelList_ZelCounted_release(c);
  for (const char *t : owned) {
    EXPECT_EQ(ZelHeap_getReferenceCount(t), 1);
    ZelRelease(t);
  }

  // NaN orders with nothing: the sort keeps every value and puts the numbers around it in order.
  ZelList_ZelReal reals = ZelList_ZelReal_makeFromString(R"([3, "nan", 1, "nan", 2, -1, "nan", 0])");
  ZelList_ZelReal_retain(reals);
  ZelListSort_ZelReal(reals);
  const ZelReal *r = ZelListGetData_ZelReal(reals);
  std::vector<ZelReal> numbers;
  int nans = 0;
  for (unsigned long i = 0; i < ZelListGetCount_ZelReal(reals); ++i) {
    if (std::isnan(r[i]))
      ++nans;
    else
      numbers.push_back(r[i]);
  }
  std::sort(numbers.begin(), numbers.end());
  EXPECT_EQ(nans, 3);
  EXPECT_EQ(numbers, std::vector<ZelReal>({-1, 0, 1, 2, 3}));
  ZelList_ZelReal_release(reals);
}

TEST_F(ZelList, Shuffles) {
  Ints ten = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  for (double amount : {0.0, -1.0, double(NAN), -double(INFINITY)}) {
    IntList l(ten);
    ZelListShuffle_ZelInteger(l, amount);
    EXPECT_EQ(values(l), ten) << amount;
  }
  bool moved = false;
  for (int trial = 0; trial < 20; ++trial) {
    IntList l(ten);
    ZelListShuffle_ZelInteger(l, 1);
    Ints v = values(l);
    moved |= v != ten;
    std::sort(v.begin(), v.end());
    EXPECT_EQ(v, ten);
  }
  EXPECT_TRUE(moved);
  // An amount of 0.25 draws for the first three positions only: at most three of the last seven move.
  for (int trial = 0; trial < 50; ++trial) {
    IntList l(ten);
    ZelListShuffle_ZelInteger(l, 0.25);
    Ints v = values(l);
    int changed = 0;
    for (int i = 3; i < 10; ++i) changed += v[i] != ten[i];
    EXPECT_LE(changed, 3);
  }
}

// Every operation holds and lets go of the tag of a record exactly once per slot.
TEST_F(ZelList, HoldsEachSlotOnce) {
  ZelLogCapture log;  // the refused set logs
  const char *a = zelCountedTag("a"), *b = zelCountedTag("b"), *c = zelCountedTag("c");
  for (const char *t : {a, b, c}) ZelRetain(t);  // the test's own reference
  ZelCounted A{1, a}, B{2, b}, C{3, c};
  auto holds = [&](const char *t) { return ZelHeap_getReferenceCount(t) - 1; };

  using Op = std::function<ZelList_ZelCounted(ZelList_ZelCounted)>;  // may make a second list
  struct Case {
    const char *name;
    Op op;
    long a, b, c;  // holds while both lists live
  } cases[] = {
      {"append", [&](auto l) { return ZelListAppendValue_ZelCounted(l, B), nullptr; }, 2, 2, 1},
      {"prepend", [&](auto l) { return ZelListPrependValue_ZelCounted(l, C), nullptr; }, 2, 1, 2},
      {"insert", [&](auto l) { return ZelListInsertValue_ZelCounted(l, B, 2), nullptr; }, 2, 2, 1},
      {"set in its own place", [&](auto l) { return ZelListSetValue_ZelCounted(l, A, 1, false), nullptr; }, 2, 1, 1},
      {"set over another", [&](auto l) { return ZelListSetValue_ZelCounted(l, B, 1, false), nullptr; }, 1, 2, 1},
      {"set past the end", [&](auto l) { return ZelListSetValue_ZelCounted(l, C, 99, false), nullptr; }, 1, 1, 2},
      {"set expanding", [&](auto l) { return ZelListSetValue_ZelCounted(l, B, 7, true), nullptr; }, 2, 2, 1},
      {"set refused", [&](auto l) { return ZelListSetValue_ZelCounted(l, B, ULONG_MAX, true), nullptr; }, 2, 1, 1},
      {"remove first", [&](auto l) { return ZelListRemoveFirstValue_ZelCounted(l), nullptr; }, 1, 1, 1},
      {"remove last", [&](auto l) { return ZelListRemoveLastValue_ZelCounted(l), nullptr; }, 1, 1, 1},
      {"remove at 2", [&](auto l) { return ZelListRemoveValue_ZelCounted(l, 2), nullptr; }, 2, 0, 1},
      {"remove nothing",
       [&](auto l) { return ZelListRemoveValue_ZelCounted(l, 0), ZelListRemoveValue_ZelCounted(l, 5), nullptr; }, 2, 1,
       1},
      {"remove all", [&](auto l) { return ZelListRemoveAll_ZelCounted(l), nullptr; }, 0, 0, 0},
      {"moves and reads",
       [&](auto l) {
         ZelListExchangeValues_ZelCounted(l, 1, 3);
         ZelListReverse_ZelCounted(l);
         ZelListShuffle_ZelCounted(l, 1);
         ZelListSort_ZelCounted(l);
         ZelListGetValue_ZelCounted(l, 2);
         ZelListForeach_ZelCounted(l, [](ZelCounted) { return true; });
         free(ZelList_ZelCounted_getSummary(l));
         free(ZelList_ZelCounted_getString(l));
         return nullptr;
       },
       2, 1, 1},
      {"copy", [&](auto l) { return ZelListCopy_ZelCounted(l); }, 4, 2, 2},
      {"subset", [&](auto l) { return ZelListSubset_ZelCounted(l, 2, 2); }, 2, 2, 2},
      {"remove duplicates", [&](auto l) { return ZelListRemoveDuplicates_ZelCounted(l); }, 3, 2, 2},
      {"create with count", [&](auto) { return ZelListCreateWithCount_ZelCounted(3, B); }, 2, 4, 1},
      {"NULL list",
       [&](auto) {
         ZelListAppendValue_ZelCounted(nullptr, A);
         ZelListSetValue_ZelCounted(nullptr, A, 1, true);
         return ZelListCopy_ZelCounted(nullptr);
       },
       2, 1, 1},
  };
  for (auto &k : cases) {
    ZelList_ZelCounted l = ZelListCreate_ZelCounted();
    ZelList_ZelCounted_retain(l);
    for (ZelCounted e : {A, B, C, A}) ZelListAppendValue_ZelCounted(l, e);
    ZelList_ZelCounted made = k.op(l);
    ZelList_ZelCounted_retain(made);
    EXPECT_EQ(holds(a), k.a) << k.name;
    EXPECT_EQ(holds(b), k.b) << k.name;
    EXPECT_EQ(holds(c), k.c) << k.name;
    ZelList_ZelCounted_release(made);
    ZelList_ZelCounted_release(l);
    for (const char *t : {a, b, c}) EXPECT_EQ(holds(t), 0) << k.name;
  }
  for (const char *t : {a, b, c}) ZelRelease(t);

  // Elements made from JSON end up owned by the list alone: releasing it frees them (the fixture checks).
  ZelList_ZelCounted fromJson = ZelList_ZelCounted_makeFromString(R"(["x", 4, "y"])");
  EXPECT_EQ(ZelHeap_getReferenceCount(ZelListGetValue_ZelCounted(fromJson, 1).tag), 1);
  ZelCounted empty = ZelListGetValue_ZelCounted(nullptr, 1);
  EXPECT_EQ(empty.value, 0);
  EXPECT_EQ(empty.tag, nullptr);
  ZelList_ZelCounted_retain(fromJson);
  ZelList_ZelCounted_release(fromJson);
}

TEST_F(ZelList, Summaries) {
  auto ints = [](int from, int to) {
    Ints v;
    for (int i = from; i <= to; ++i) v.push_back(i);
    return v;
  };
  auto items = [](int from, int to) {
    std::string s;
    for (int i = from; i <= to; ++i) s += "<li>" + std::to_string(i) + "</li>";
    return s;
  };
  struct IntCase {
    Ints values;
    std::string expected;
  } intCases[] = {
      {{}, "Empty list"},
      {{7}, "List containing 1 item: <ul><li>7</li></ul>"},
      {{1, 2, 3}, "List containing 3 items: <ul><li>1</li><li>2</li><li>3</li></ul>"},
      {ints(1, 20), "List containing 20 items: <ul>" + items(1, 20) + "</ul>"},
      {ints(1, 25), "List containing 25 items: <ul>" + items(1, 20) + "<li>\u2026</li></ul>"},
  };
  for (auto &c : intCases) {
    IntList l(c.values);
    EXPECT_EQ(take(ZelList_ZelInteger_getSummary(l)), c.expected);
  }
  EXPECT_EQ(take(ZelList_ZelInteger_getSummary(nullptr)), "Empty list");

  // Tags stand for element summaries of any length; a NULL tag is a missing summary.
  std::string s150(150, 'x'), s200(200, 'y');
  struct TagCase {
    const char *name;
    std::vector<std::optional<std::string>> tags;
    std::string expectedItems;  // between "<ul>" and "</ul>"
  } tagCases[] = {
      {"three of 150 bytes", {s150, s150, s150}, "<li>" + s150 + "</li><li>" + s150 + "</li><li>" + s150 + "</li>"},
      {"four of 150 bytes", {s150, s150, s150, s150},
       "<li>" + s150 + "</li><li>" + s150 + "</li><li>" + s150 + "</li><li>\u2026</li>"},
      {"exactly 400 bytes go on", {s200, s200, "a", "b"},
       "<li>" + s200 + "</li><li>" + s200 + "</li><li>a</li><li>\u2026</li>"},
      {"blank and missing summaries", {"", "   ", std::nullopt, " x "},
       "<li>&nbsp;</li><li>&nbsp;</li><li>&nbsp;</li><li> x </li>"},
  };
  for (auto &c : tagCases) {
    ZelList_ZelCounted l = ZelListCreate_ZelCounted();
    ZelList_ZelCounted_retain(l);
    for (auto &t : c.tags) ZelListAppendValue_ZelCounted(l, {0, t ? zelCountedTag(t->c_str()) : nullptr});
    std::string heading = "List containing " + std::to_string(c.tags.size()) + " items: <ul>";
    EXPECT_EQ(take(ZelList_ZelCounted_getSummary(l)), heading + c.expectedItems + "</ul>") << c.name;
    ZelList_ZelCounted_release(l);
  }
}

TEST_F(ZelList, JsonForms) {
  struct Case {
    const char *text;
    const char *expected;
  } cases[] = {
      {"[1,null,3]", "[1,0,3]"}, {"[]", "[]"},     {"{\"a\":[1]}", "[]"},   {"5", "[]"},
      {"null", "[]"},            {"not json", "[]"}, {"\"[1]\"", "[]"},      {nullptr, "[]"},
      {"[1, \"2\", 2.7, [4]]", "[1,2,2,0]"},
  };
  for (auto &c : cases) {
    ZelList_ZelInteger l = ZelList_ZelInteger_makeFromString(c.text);
    ASSERT_NE(l, nullptr) << (c.text ? c.text : "NULL");
    IntList held(l);
    EXPECT_EQ(take(ZelList_ZelInteger_getString(l)), c.expected) << (c.text ? c.text : "NULL");
  }
  IntList none(ZelList_ZelInteger_makeFromJson(nullptr));
  EXPECT_NE(none.l, nullptr);
  EXPECT_EQ(take(ZelList_ZelInteger_getString(nullptr)), "[]");
  json_object *js = ZelList_ZelInteger_getJson(nullptr);
  EXPECT_EQ(json_object_array_length(js), 0u);
  json_object_put(js);

  ZelList_ZelReal reals = ZelList_ZelReal_makeFromString(R"([0.5, "nan", "-inf", 2])");
  ZelList_ZelReal_retain(reals);
  EXPECT_EQ(take(ZelList_ZelReal_getString(reals)), R"([0.5,"nan","-inf",2.0])");
  ZelList_ZelReal_release(reals);

  ZelList_ZelCounted counted = ZelList_ZelCounted_makeFromString("[1, 2]");
  ZelList_ZelCounted_retain(counted);
  EXPECT_EQ(take(ZelList_ZelCounted_getInterprocessString(counted)), R"([{"id":1},{"id":2}])");
  EXPECT_EQ(take(ZelList_ZelCounted_getInterprocessString(nullptr)), "[]");
  ZelList_ZelCounted_release(counted);
}

TEST_F(ZelList, EqualityAndOrder) {
  IntList empty1(Ints{}), empty2(Ints{}), a12({1, 2}), b12({1, 2}), a123({1, 2, 3}), a9({9}), a13({1, 3});
  struct Case {
    ZelList_ZelInteger a, b;
    bool equal, less;
  } cases[] = {
      {nullptr, nullptr, true, false}, {nullptr, empty1, false, true}, {empty1, nullptr, false, false},
      {empty1, empty2, true, false},   {a12, a12, true, false},        {a12, b12, true, false},
      {a12, a123, false, true},        {a123, a12, false, false},      {a9, a12, false, true},
      {a12, a9, false, false},         {a13, a12, false, false},       {a12, a13, false, true},
  };
  for (auto &c : cases) {
    EXPECT_EQ(ZelList_ZelInteger_areEqual(c.a, c.b), c.equal) << take(ZelList_ZelInteger_getString(c.a)) << " "
                                                              << take(ZelList_ZelInteger_getString(c.b));
    EXPECT_EQ(ZelList_ZelInteger_isLessThan(c.a, c.b), c.less) << take(ZelList_ZelInteger_getString(c.a)) << " "
                                                                << take(ZelList_ZelInteger_getString(c.b));
  }

  // Elements compare by their own type: reals within the tolerance, NaN never equal and never ordered.
  auto reals = [](const char *text) {
    ZelList_ZelReal l = ZelList_ZelReal_makeFromString(text);
    ZelList_ZelReal_retain(l);
    return l;
  };
  ZelList_ZelReal one = reals("[1]"), near = reals("[1.000001]"), nan1 = reals("[\"nan\"]"), nan2 = reals("[\"nan\"]");
  EXPECT_TRUE(ZelList_ZelReal_areEqual(one, near));
  EXPECT_FALSE(ZelList_ZelReal_areEqual(nan1, nan2));
  EXPECT_FALSE(ZelList_ZelReal_isLessThan(nan1, nan2));
  EXPECT_FALSE(ZelList_ZelReal_isLessThan(nan2, nan1));
  for (ZelList_ZelReal l : {one, near, nan1, nan2}) ZelList_ZelReal_release(l);
}

TEST_F(ZelList, NumberOperations) {
  ZelList_ZelReal l = ZelList_ZelReal_makeFromString("[1, 2, 6]");
  ZelList_ZelReal_retain(l);
  EXPECT_EQ(ZelReal_average(l), 3);
  ZelListRemoveAll_ZelReal(l);
  EXPECT_EQ(ZelReal_average(l), 0);
  EXPECT_EQ(ZelReal_average(nullptr), 0);
  ZelList_ZelReal_release(l);

  ZelList_ZelBoolean allowed = ZelBoolean_getAllowedValues();
  ZelList_ZelBoolean_retain(allowed);
  EXPECT_EQ(take(ZelList_ZelBoolean_getString(allowed)), "[false,true]");
  ZelList_ZelBoolean_release(allowed);
}
