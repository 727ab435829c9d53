// The routes of the triggers, derived from the cables and checked against the route tables.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>

#include "composition/ZelComposition.h"
#include "composition/ZelCompositionGraph.h"

using namespace zel::composition;

namespace {

using NodeSet = std::set<uint64_t>;

// The nodes that an event of the trigger reaches through a node's outputs: the capture node's trigger
// port passes events only on its own route, the smoothing node only on the display-refresh route, and the
// cycle nodes only from their refresh and stepping inputs.
NodeSet successors(int trigger, uint64_t node) {
  NodeSet r;
  if (node == 32 && trigger != RequestedFrame) return r;
  for (const Cable &c : cables()) {
    if (c.fromNode != node || c.carries == Carries::ValueOnly) continue;
    if (nodes()[node].ports[c.fromPort].trigger) continue;
    if (c.toNode >= 13 && c.toNode <= 15 && c.toPort > 2) continue;
    r.insert(c.toNode);
  }
  return r;
}

NodeSet entryNodes(int trigger) {
  NodeSet r;
  for (size_t c : triggers()[trigger].cables) r.insert(cables()[c].toNode);
  return r;
}

NodeSet downstream(int trigger, uint64_t node) {
  NodeSet seen, work = successors(trigger, node);
  while (!work.empty()) {
    uint64_t n = *work.begin();
    work.erase(work.begin());
    if (!seen.insert(n).second) continue;
    for (uint64_t s : successors(trigger, n)) work.insert(s);
  }
  return seen;
}

NodeSet reached(int trigger) {
  NodeSet r;
  for (uint64_t n : entryNodes(trigger)) {
    r.insert(n);
    NodeSet d = downstream(trigger, n);
    r.insert(d.begin(), d.end());
  }
  return r;
}

// Chains that must finish before chain c starts, transitively.
std::set<uint64_t> upstreamOf(const TriggerInfo &t, uint64_t c) {
  std::set<uint64_t> r, work(t.chains[c].upstream.begin(), t.chains[c].upstream.end());
  while (!work.empty()) {
    uint64_t u = *work.begin();
    work.erase(work.begin());
    if (!r.insert(u).second) continue;
    work.insert(t.chains[u].upstream.begin(), t.chains[u].upstream.end());
  }
  return r;
}

struct Position {
  uint64_t chain, index;
};

// True when a's position is sure to come before b's: earlier in the same chain, or in an upstream chain.
bool before(const TriggerInfo &t, Position a, Position b) {
  if (a.chain == b.chain) return a.index < b.index;
  return upstreamOf(t, b.chain).count(a.chain) > 0;
}

}  // namespace

TEST(ZelCompositionRoutes, AreConsistentWithTheCablesOnEveryRoute) {
  const std::map<int, size_t> reachedCounts = {{Started, 23},       {ShiftSpacePressed, 17}, {Shift1Pressed, 6},
                                               {Shift2Pressed, 6}, {RequestedFrame, 3},     {CapturedImage, 3}};
  const std::map<int, size_t> scheduledCounts = {{Started, 15},      {ShiftSpacePressed, 10}, {Shift1Pressed, 4},
                                                 {Shift2Pressed, 4}, {RequestedFrame, 0},     {CapturedImage, 0}};
  for (int tr = 0; tr < kTriggerCount; ++tr) {
    const TriggerInfo &t = triggers()[tr];
    SCOPED_TRACE(t.portIdentifier);
    EXPECT_EQ(portIdentifier(t.node, t.port), std::string(t.portIdentifier));
    EXPECT_TRUE(nodes()[t.node].ports[t.port].trigger);
    EXPECT_TRUE(std::is_sorted(t.claims.begin(), t.claims.end()));
    EXPECT_EQ(t.claims.front(), t.node);
    for (size_t c : t.cables) EXPECT_EQ(cables()[c].fromNode, t.node);
    if (!reachedCounts.count(tr)) {
      EXPECT_TRUE(t.chains.empty());
      EXPECT_TRUE(t.cables.empty());
      EXPECT_EQ(t.claims, std::vector<uint64_t>{t.node});
      continue;
    }

    // The chains split the reached nodes without overlap.
    std::map<uint64_t, Position> where;
    for (uint64_t c = 0; c < t.chains.size(); ++c)
      for (uint64_t i = 0; i < t.chains[c].nodes.size(); ++i)
        EXPECT_TRUE(where.emplace(t.chains[c].nodes[i], Position{c, i}).second) << "node " << t.chains[c].nodes[i];
    NodeSet chained;
    for (auto &[n, p] : where) chained.insert(n);
    EXPECT_EQ(chained, reached(tr));
    EXPECT_EQ(chained.size(), reachedCounts.at(tr));

    // Every event from a node comes from an earlier node or an upstream chain.
    for (auto &[n, p] : where)
      for (uint64_t s : successors(tr, n)) {
        ASSERT_TRUE(where.count(s)) << n << " → " << s;
        EXPECT_TRUE(before(t, p, where.at(s))) << n << " → " << s;
      }

    // Every node is claimed up front or by a node before it, and never after it ran and was released.
    NodeSet upFront(t.claims.begin(), t.claims.end());
    for (auto &[n, p] : where) {
      bool claimed = upFront.count(n) > 0;
      for (auto &[m, q] : where) {
        const std::vector<uint64_t> &wait = waitList(tr, m);
        if (std::find(wait.begin(), wait.end(), n) == wait.end()) continue;
        EXPECT_TRUE(before(t, q, p)) << m << " claims " << n << " after it ran";
        claimed = true;
      }
      EXPECT_TRUE(claimed) << "node " << n << " runs unclaimed";
    }

    // Every wait list is the node's single successor, or all it reaches when it fans out.
    for (auto &[n, p] : where) {
      NodeSet next = successors(tr, n);
      NodeSet expected = next.size() > 1 ? downstream(tr, n) : next;
      const std::vector<uint64_t> &wait = waitList(tr, n);
      EXPECT_TRUE(std::is_sorted(wait.begin(), wait.end()));
      EXPECT_EQ(NodeSet(wait.begin(), wait.end()), expected) << "wait list of " << n;
    }

    // Each chain with upstream chains is scheduled once, by the lowest of them; roots by the worker.
    size_t scheduled = 0;
    ASSERT_GE(t.inlineChain, 0);
    EXPECT_TRUE(t.chains[t.inlineChain].upstream.empty());
    for (uint64_t c = 0; c < t.chains.size(); ++c) {
      const ChainInfo &chain = t.chains[c];
      EXPECT_TRUE(std::is_sorted(chain.upstream.begin(), chain.upstream.end()));
      EXPECT_TRUE(std::is_sorted(chain.schedules.begin(), chain.schedules.end()));
      std::vector<uint64_t> by;
      for (uint64_t o = 0; o < t.chains.size(); ++o)
        for (uint64_t s : t.chains[o].schedules)
          if (s == c) by.push_back(o);
      if (chain.upstream.empty())
        EXPECT_TRUE(by.empty()) << "root chain " << c;
      else
        EXPECT_EQ(by, std::vector<uint64_t>{chain.upstream.front()}) << "chain " << c;
      bool isInline = static_cast<int>(c) == t.inlineChain;
      EXPECT_EQ(chain.workerName == nullptr, isInline);
      EXPECT_EQ(chainWorkerFunction(tr, c) == nullptr, isInline) << "chain " << c;
      if (!isInline) {
        ++scheduled;
        std::string port = nodes()[t.node].ports[t.port].name;
        EXPECT_EQ(std::string(chain.workerName),
                  std::string(nodes()[t.node].identifier) + "__" + port + "__" +
                      nodes()[chain.nodes.front()].identifier + "__worker");
      }
    }
    EXPECT_EQ(scheduled, scheduledCounts.at(tr));
  }
}

TEST(ZelCompositionRoutes, NamedFunctionsExistForEveryTrigger) {
  std::set<const void *> entries;
  for (int tr = 0; tr < kTriggerCount; ++tr) {
    EXPECT_NE(triggerWorkerFunction(tr), nullptr);
    EXPECT_TRUE(entries.insert(triggerEntryFunction(tr)).second);
  }
  EXPECT_EQ(entries.count(nullptr), 0u);
}
