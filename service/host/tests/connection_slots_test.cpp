/*
 * Tests the bookkeeping of connection slots with plain ids, account numbers and made-up times,
 * without sockets or sleeping. A connection is admitted as served, waiting or refused, then
 * reports its progress; a later admission, release or reclaim may close it or give a waiting one
 * its slot. A table of scripted scenarios covers who gives way to whom. The other tests cover the
 * time of the next reclaim, a full waiting list, and the default rules under load and under
 * pseudo-random churn.
 */
#include "connection_slots.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorbel::service {
namespace {

using namespace std::chrono_literals;
using Id = ConnectionSlots::Id;

// Small figures: 4 slots, 1 of them for root alone, 2 per other account,
// 1 waiting per other account and 3 in all, reclaimable after 100 ms idle.
const SlotRules kRules{.slots = 4,
                       .reserved = 1,
                       .account_share = 2,
                       .account_waiting = 1,
                       .waiting = 3,
                       .idle_reclaim = 100ms};
// Given to the constructor as the exempt account: it may use the reserved slot and is bound by the
// totals, not by the share or waiting limit of one account.
constexpr std::uint32_t kRoot = 0;

// One call on the slots. The values are given in the order of the fields, so a step other than
// Admit carries a 0 in the account's place that nothing reads. `did` is compared for Admit,
// Release and Reclaim alone; text given to another kind would go unchecked.
struct Step {
  enum Kind { Admit, Idle, Begun, Busy, Replying, Answered, Release, Reclaim } kind;
  Id id = 0;
  std::uint32_t account = 0;
  int at_ms = 0;
  // What it did: the admission ("served", "waiting", "refused") for Admit,
  // then "closed N", "served N" and "refused N" for each other connection
  // it changed.
  std::string did;
};

// Groups the changes as closed, served, refused, whatever order they happened in. Each entry
// starts with a space, so an admission can stand in front ("served" and " closed 2" make "served
// closed 2"), and no change gives an empty text.
std::string describe(const ConnectionSlots::Changes& changes) {
  std::string text;
  for (const Id id : changes.closed)
    text += " closed " + std::to_string(id);
  for (const Id id : changes.served)
    text += " served " + std::to_string(id);
  for (const Id id : changes.refused)
    text += " refused " + std::to_string(id);
  return text;
}

// The steps act on one ConnectionSlots in turn, so each relies on what the earlier ones left;
// times count from the scenario's start and must not go back.
struct Scenario {
  const char* name;
  std::vector<Step> steps;
};

// Two ways to free a slot are told apart here. An idle connection may be reclaimed after 100 ms,
// from an account holding more than the newcomer's or from the newcomer's own. An account over its
// even part of the slots may lose a connection that has answered without that wait: with 7 holding
// two, 8 one and 9 waiting, the part is 3 / 3 = 1, so connection 1 goes at 40 although it became
// idle again only at 40.
TEST(ConnectionSlotsTest, Scenarios) {
  using enum Step::Kind;
  // Several scenarios step to both sides of a limit. Where connection 1 is ready at 10 and never
  // answers, 109 closes nothing and 110 closes it, although it began a request at 20. Where 2 has
  // been idle since 0, 99 closes nothing and 100 closes it; 3 has been idle as long, but its
  // account holds one connection against two.
  const Scenario scenarios[] = {
      {"an account holds its share, one more waits, the next is refused",
       {{Admit, 1, 7, 0, "served"},
        {Admit, 2, 7, 0, "served"},
        {Admit, 3, 7, 0, "waiting"},
        {Admit, 4, 7, 0, "refused"},
        {Admit, 5, 8, 0, "served"}}},
      {"a waiting connection is served when a slot it may take frees",
       {{Admit, 1, 7, 0, "served"},
        {Admit, 2, 7, 0, "served"},
        {Admit, 3, 7, 0, "waiting"},
        {Admit, 4, 8, 0, "served"},
        {Release, 4, 0, 0, ""},
        {Release, 1, 0, 0, " served 3"}}},
      {"other accounts leave the reserved slot to root",
       {{Admit, 1, 7, 0, "served"},
        {Admit, 2, 7, 0, "served"},
        {Admit, 3, 8, 0, "served"},
        {Admit, 4, 9, 0, "waiting"},
        {Admit, 5, kRoot, 0, "served"},
        {Admit, 6, kRoot, 0, "waiting"},
        {Admit, 7, kRoot, 0, "waiting"},
        // Waiting is full: three in all.
        {Admit, 8, kRoot, 0, "refused"},
        {Release, 5, 0, 0, " served 6"}}},
      {"root may take every slot, and waits beyond them",
       {{Admit, 1, kRoot, 0, "served"},
        {Admit, 2, kRoot, 0, "served"},
        {Admit, 3, kRoot, 0, "served"},
        {Admit, 4, kRoot, 0, "served"},
        {Admit, 5, kRoot, 0, "waiting"},
        {Admit, 6, 7, 0, "waiting"}}},
      {"the longest idle of the account holding the most is reclaimed once idle long enough",
       {{Admit, 1, 7, 0, "served"},
        {Admit, 2, 7, 0, "served"},
        {Admit, 3, 8, 0, "served"},
        {Idle, 1, 0, 10, ""},
        {Idle, 2, 0, 0, ""},
        {Idle, 3, 0, 0, ""},
        {Admit, 4, 9, 50, "waiting"},
        {Reclaim, 0, 0, 99, ""},
        {Reclaim, 0, 0, 100, " closed 2 served 4"},
        // Gone already: nothing changes.
        {Release, 2, 0, 100, ""}}},
      {"a newcomer reclaims at once what has been idle long enough",
       {{Admit, 1, 7, 0, "served"},
        {Admit, 2, 8, 0, "served"},
        {Admit, 3, 8, 0, "served"},
        {Idle, 1, 0, 0, ""},
        {Idle, 2, 0, 0, ""},
        {Admit, 4, 9, 200, "served closed 2"}}},
      {"a connection that has begun a request is not reclaimed",
       {{Admit, 1, 7, 0, "served"},
        {Admit, 2, 7, 0, "served"},
        {Admit, 3, 8, 0, "served"},
        {Idle, 1, 0, 0, ""},
        {Busy, 1, 0, 50, ""},
        {Admit, 4, 9, 500, "waiting"},
        {Reclaim, 0, 0, 1000, ""}}},
      {"never from an account that holds no more than the newcomer's, but from its own",
       {{Admit, 1, 7, 0, "served"},
        {Admit, 2, 8, 0, "served"},
        {Admit, 3, 9, 0, "served"},
        {Idle, 1, 0, 0, ""},
        {Idle, 2, 0, 10, ""},
        {Admit, 4, 9, 500, "waiting"},
        {Idle, 3, 0, 500, ""},
        {Reclaim, 0, 0, 599, ""},
        {Reclaim, 0, 0, 600, " closed 3 served 4"}}},
      {"an account at its share reclaims only its own",
       {{Admit, 1, 7, 0, "served"},
        {Admit, 2, 7, 0, "served"},
        {Admit, 3, 8, 0, "served"},
        {Idle, 3, 0, 0, ""},
        {Idle, 2, 0, 50, ""},
        {Admit, 4, 7, 500, "served closed 2"}}},
      {"another account never reclaims root's; root reclaims its own",
       {{Admit, 1, kRoot, 0, "served"},
        {Admit, 2, kRoot, 0, "served"},
        {Admit, 3, 7, 0, "served"},
        {Admit, 4, 8, 0, "served"},
        {Idle, 1, 0, 0, ""},
        {Idle, 2, 0, 0, ""},
        {Admit, 5, 9, 500, "waiting"},
        {Idle, 4, 0, 500, ""},
        {Admit, 6, kRoot, 550, "served closed 1"},
        {Reclaim, 0, 0, 600, " closed 4 served 5"}}},
      {"root reclaims from any account, however few it holds",
       {{Admit, 1, kRoot, 0, "served"},
        {Admit, 2, 7, 0, "served"},
        {Admit, 3, 8, 0, "served"},
        {Admit, 4, 9, 0, "served"},
        {Idle, 3, 0, 0, ""},
        {Idle, 2, 0, 10, ""},
        {Idle, 4, 0, 20, ""},
        {Admit, 5, kRoot, 500, "served closed 3"}}},
      // Three accounts want the 3 slots of other accounts: a share of 1.
      {"an account over its share loses its longest-held connection once it has answered",
       {{Admit, 1, 7, 0, "served"},
        {Admit, 2, 7, 10, "served"},
        {Admit, 3, 8, 0, "served"},
        {Idle, 1, 0, 20, ""},
        {Idle, 2, 0, 20, ""},
        {Admit, 4, 9, 30, "waiting"},
        {Begun, 1, 0, 40, ""},
        {Busy, 1, 0, 40, ""},
        {Replying, 1, 0, 40, ""},
        {Answered, 1, 0, 40, ""},
        {Idle, 1, 0, 40, ""},
        {Reclaim, 0, 0, 40, " closed 1 served 4"}}},
      {"pinging, or stuck writing its reply, it is cut the same",
       {{Admit, 1, 7, 0, "served"},
        {Admit, 2, 7, 10, "served"},
        {Admit, 3, 8, 0, "served"},
        {Idle, 2, 0, 20, ""},
        {Begun, 2, 0, 20, ""},
        {Busy, 2, 0, 20, ""},
        {Replying, 2, 0, 20, ""},
        {Answered, 2, 0, 20, ""},
        {Begun, 2, 0, 30, ""},
        {Busy, 2, 0, 30, ""},
        {Admit, 4, 9, 40, "waiting"},
        // Answering: never cut.
        {Reclaim, 0, 0, 50, ""},
        {Replying, 2, 0, 60, ""},
        {Reclaim, 0, 0, 60, " closed 2 served 4"}}},
      {"a connection that has answered nothing is cut a second after it was ready",
       {{Admit, 1, 7, 0, "served"},
        {Admit, 2, 7, 0, "served"},
        {Admit, 3, 8, 0, "served"},
        {Idle, 1, 0, 10, ""},
        {Begun, 1, 0, 20, ""},
        {Idle, 2, 0, 30, ""},
        {Begun, 2, 0, 40, ""},
        {Admit, 4, 9, 50, "waiting"},
        {Reclaim, 0, 0, 109, ""},
        {Reclaim, 0, 0, 110, " closed 1 served 4"}}},
      {"an account holding one fewer does not cut, so slots are not handed back and forth",
       {{Admit, 1, 7, 0, "served"},
        {Admit, 2, 8, 0, "served"},
        {Admit, 3, 8, 0, "served"},
        {Answered, 2, 0, 10, ""},
        {Idle, 2, 0, 10, ""},
        {Answered, 3, 0, 10, ""},
        {Idle, 3, 0, 10, ""},
        {Admit, 4, 7, 20, "waiting"},
        {Reclaim, 0, 0, 30, ""}}},
      {"with more accounts than slots, one holding none takes from one that has answered",
       {{Admit, 1, 7, 0, "served"},
        {Admit, 2, 8, 0, "served"},
        {Admit, 3, 9, 0, "served"},
        {Answered, 1, 0, 10, ""},
        {Idle, 1, 0, 10, ""},
        // Four accounts for 3 slots.
        {Admit, 4, 10, 20, "served closed 1"}}},
      {"a freed slot goes to the waiting account holding the fewest, not the oldest connection",
       {{Admit, 1, 7, 0, "served"},
        {Admit, 2, 8, 0, "served"},
        {Admit, 3, 10, 0, "served"},
        {Admit, 4, 8, 10, "waiting"},
        {Admit, 5, 9, 20, "waiting"},
        {Release, 1, 0, 30, " served 5"},
        {Release, 3, 0, 30, " served 4"}}},
  };
  for (const auto& scenario : scenarios) {
    SCOPED_TRACE(scenario.name);
    // New for each scenario, so that ids and times can start over.
    ConnectionSlots slots(kRules, {kRoot});
    const auto start = ConnectionSlots::Clock::time_point{} + 1h;
    for (const auto& step : scenario.steps) {
      SCOPED_TRACE("step on " + std::to_string(step.id) + " at " + std::to_string(step.at_ms));
      const auto now = start + std::chrono::milliseconds(step.at_ms);
      // The five progress reports have no result to compare: their effect shows in a later Admit,
      // Release or Reclaim. A scenario that ends on one of them checks nothing but the totals for
      // it.
      switch (step.kind) {
        case Admit: {
          ConnectionSlots::Changes changes;
          const auto admission = slots.admit(step.id, step.account, now, changes);
          // Indexed by the admission's numeric value, so the names must stay in the order of that
          // enum.
          const char* names[] = {"served", "waiting", "refused"};
          EXPECT_EQ(names[static_cast<int>(admission)] + describe(changes), step.did);
          break;
        }
        case Idle:
          slots.idle(step.id, now);
          break;
        case Begun:
          slots.begun(step.id);
          break;
        case Busy:
          slots.busy(step.id);
          break;
        case Replying:
          slots.replying(step.id);
          break;
        case Answered:
          slots.answered(step.id);
          break;
        case Release:
          EXPECT_EQ(describe(slots.release(step.id, now)), step.did);
          break;
        case Reclaim:
          EXPECT_EQ(describe(slots.reclaim(now)), step.did);
          break;
      }
      // Checked after every step, so a total that is exceeded only for a moment is caught too.
      EXPECT_LE(slots.served(), kRules.slots);
      EXPECT_LE(slots.waiting(), kRules.waiting);
    }
  }
}

// The caller can sleep until the time next_reclaim gives. It gives one only while a connection
// waits, and only a time later than the one passed in.
TEST(ConnectionSlotsTest, TheNextReclaimIsWhenAnIdleConnectionBecomesReclaimableWhileOneWaits) {
  ConnectionSlots slots(kRules, {kRoot});
  const auto t0 = ConnectionSlots::Clock::time_point{} + 1h;
  ConnectionSlots::Changes changes;
  // Root fills all four slots, the reserved one included; another account would stop at its share
  // of two.
  for (Id id = 1; id <= 4; ++id)
    ASSERT_EQ(slots.admit(id, kRoot, t0, changes), ConnectionSlots::Admission::Served);
  slots.idle(1, t0 + 30ms);
  slots.idle(2, t0 + 10ms);
  EXPECT_EQ(slots.next_reclaim(t0 + 40ms), std::nullopt);  // nobody waits
  ASSERT_EQ(slots.admit(5, kRoot, t0 + 40ms, changes), ConnectionSlots::Admission::Waiting);
  // Connection 2 has been idle since 10 and comes due at 10 + 100 = 110, before connection 1 at
  // 130, although 1 was reported idle first.
  EXPECT_EQ(slots.next_reclaim(t0 + 40ms), t0 + 110ms);
  // At 110 connection 2 is already due and no longer counts, which leaves connection 1 at 30 + 100
  // = 130. A due time is not given again, so reclaim has to be called when it comes.
  EXPECT_EQ(slots.next_reclaim(t0 + 110ms), t0 + 130ms);
  EXPECT_EQ(slots.next_reclaim(t0 + 130ms), std::nullopt);
  EXPECT_EQ(describe(slots.reclaim(t0 + 110ms)), " closed 2 served 5");
  // Connection 1 is still idle, but 5 has its slot and nobody waits any more.
  EXPECT_EQ(slots.next_reclaim(t0 + 110ms), std::nullopt);
}

// A full waiting list: a newcomer of an account waiting less than its part
// pushes out the newest connection of the account waiting the most.
TEST(ConnectionSlotsTest, AFullWaitingListMakesRoomForAnAccountWaitingLessThanItsPart) {
  // Two slots less the reserved one leave a single slot for other accounts. One account may wait
  // with as many as the whole list holds, so account 7 can fill it alone.
  const SlotRules rules{.slots = 2,
                        .reserved = 1,
                        .account_share = 1,
                        .account_waiting = 4,
                        .waiting = 4,
                        .idle_reclaim = 100ms};
  ConnectionSlots slots(rules, {kRoot});
  const auto t0 = ConnectionSlots::Clock::time_point{} + 1h;
  ConnectionSlots::Changes changes;
  // Never reported idle or answered, so this connection cannot be made to give way and the later
  // ones have to wait.
  ASSERT_EQ(slots.admit(1, 7, t0, changes), ConnectionSlots::Admission::Served);
  for (Id id = 2; id <= 5; ++id)
    ASSERT_EQ(slots.admit(id, 7, t0, changes), ConnectionSlots::Admission::Waiting);
  // Two accounts: a part of 2 each.
  EXPECT_EQ(slots.admit(6, 8, t0, changes), ConnectionSlots::Admission::Waiting);
  // The list's 4 places make 4 / 2 = 2 for each account. Account 8 waits with none and 7 with
  // four, so 7 loses its newest, 5.
  EXPECT_EQ(describe(changes), " refused 5");
  // Emptied between admissions, so that each expectation covers one call.
  changes = {};
  EXPECT_EQ(slots.admit(7, 8, t0, changes), ConnectionSlots::Admission::Waiting);
  // Account 8 was at one, still below two, and 7 at three, so its newest goes again. That leaves 2
  // and 3 for account 7, and 6 and 7 for account 8.
  EXPECT_EQ(describe(changes), " refused 4");
  changes = {};
  // At its part, with the other at its own: refused.
  EXPECT_EQ(slots.admit(8, 8, t0, changes), ConnectionSlots::Admission::Refused);
  EXPECT_EQ(describe(changes), "");
  EXPECT_EQ(slots.waiting_of(7), 2u);
  EXPECT_EQ(slots.waiting_of(8), 2u);
  // Both hold none now: the older goes first.
  EXPECT_EQ(describe(slots.release(1, t0)), " served 2");
}

// The service's own figures: whatever the other accounts hold (each its
// share, many more waiting, every connection answered and pinging), a
// connection of an account that holds none is served at once.
TEST(ConnectionSlotsTest, AnAccountHoldingNoneIsServedAtOnceBesideAnyNumberOfBusyAccounts) {
  const SlotRules rules;
  // From a single busy account up to one fewer than there are slots, so both free slots and full
  // ones are met.
  for (std::uint32_t others = 1; others < rules.slots; ++others) {
    SCOPED_TRACE(std::to_string(others) + " other accounts");
    ConnectionSlots slots(rules, {kRoot});
    const auto t0 = ConnectionSlots::Clock::time_point{} + 1h;
    Id id = 1;
    // One connection for each account in every round, so the accounts fill the slots side by side;
    // past the limits the admissions wait or are refused.
    for (int round = 0; round < 40; ++round)
      for (std::uint32_t account = 100; account < 100 + others; ++account) {
        ConnectionSlots::Changes changes;
        const Id mine = id++;
        // Only a served connection reports progress. Being idle and having answered is what lets
        // an account holding none take its slot at once.
        if (slots.admit(mine, account, t0, changes) == ConnectionSlots::Admission::Served) {
          slots.idle(mine, t0);
          slots.answered(mine);
        }
      }
    ConnectionSlots::Changes changes;
    EXPECT_EQ(slots.admit(id, 7, t0 + 1ms, changes), ConnectionSlots::Admission::Served);
    // served() is read after the admission. At the other accounts' limit the newcomer must have
    // replaced exactly one connection; below it a slot was free and nothing was closed. This
    // relies on the others never leaving exactly one slot free, which the newcomer would fill
    // without closing any.
    EXPECT_EQ(changes.closed.size(), slots.served() == rules.slots - rules.reserved ? 1u : 0u);
  }
}

// Many accounts and churn: the counts stay within the rules, and once every
// connection is gone nothing is held.
TEST(ConnectionSlotsTest, ChurnKeepsTheCountsWithinTheRules) {
  const SlotRules rules;  // the service's own figures
  ConnectionSlots slots(rules, {kRoot});
  auto now = ConnectionSlots::Clock::time_point{} + 1h;
  // The test's own list of the connections that are served or waiting. It must follow every
  // closing and refusal, or the comparison of the counts below fails.
  std::vector<Id> live;
  // A fixed seed, so that a failure comes back the same on each run.
  std::uint64_t seed = 42;
  // A linear congruential generator; the unsigned overflow wraps by definition. The upper bits are
  // used because the low ones repeat after short periods. `bound` must not be 0, hence the checks
  // for an empty list before picking from it.
  const auto next = [&](std::uint64_t bound) {
    seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
    return (seed >> 33) % bound;
  };
  for (Id id = 1; id <= 5000; ++id) {
    // Adds 0 to 49 ms, so the time never runs backwards.
    now += std::chrono::milliseconds(next(50));
    ConnectionSlots::Changes changes;
    const auto admission = slots.admit(id, static_cast<std::uint32_t>(next(6)), now, changes);
    // These are earlier connections that made way; the new id joins the list only afterwards.
    for (const Id closed : changes.closed)
      std::erase(live, closed);
    for (const Id refused : changes.refused)
      std::erase(live, refused);
    // A waiting connection counts as live too.
    if (admission != ConnectionSlots::Admission::Refused)
      live.push_back(id);
    if (!live.empty() && next(3) == 0) {
      const Id gone = live[next(live.size())];
      std::erase(live, gone);
      // Connections served by the release were already in the list as waiting, so only the closed
      // ones change it.
      for (const Id closed : slots.release(gone, now).closed)
        std::erase(live, closed);
    }
    if (!live.empty()) {
      const Id some = live[next(live.size())];
      // The reports come in any order and also for connections that still wait; the limits must
      // hold regardless.
      switch (next(5)) {
        case 0:
          slots.idle(some, now);
          break;
        case 1:
          slots.begun(some);
          break;
        case 2:
          slots.busy(some);
          break;
        case 3:
          slots.replying(some);
          break;
        default:
          slots.answered(some);
      }
    }
    for (const Id closed : slots.reclaim(now).closed)
      std::erase(live, closed);
    ASSERT_LE(slots.served(), rules.slots);
    ASSERT_LE(slots.waiting(), rules.waiting);
    // Starts at 1 because root, account 0, is not bound by the limits of one account.
    for (std::uint32_t account = 1; account < 6; ++account) {
      ASSERT_LE(slots.served_of(account), rules.account_share);
      ASSERT_LE(slots.waiting_of(account), rules.account_waiting);
    }
    // Holds only if no connection is lost or counted twice as it moves between waiting, served and
    // gone.
    ASSERT_EQ(slots.served() + slots.waiting(), live.size());
  }
  // A release may serve a waiting connection, which is then released in its own turn.
  for (const Id id : std::vector<Id>(live))
    slots.release(id, now);
  EXPECT_EQ(slots.served(), 0u);
  EXPECT_EQ(slots.waiting(), 0u);
}

}  // namespace
}  // namespace quorbel::service
