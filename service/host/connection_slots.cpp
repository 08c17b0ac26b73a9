/*
 * Shares a fixed number of slots among the connections of many accounts. admit serves a new
 * connection, cuts another one for it, lets it wait or refuses it; release and reclaim later move
 * waiting ones into slots. In between, the caller reports what each connection is doing, which
 * together with the times decides what victim_for may pick. The counters per account and in total
 * must change together with entries_, served_ids_ and waiting_. Changes lists the other
 * connections affected, for the caller to act on.
 */
#include "connection_slots.hpp"

#include <algorithm>
#include <limits>
#include <tuple>

namespace quorbel::service {

ConnectionSlots::ConnectionSlots(SlotRules rules, std::vector<std::uint32_t> privileged)
    : rules_(rules), privileged_(std::move(privileged)) {}

bool ConnectionSlots::privileged(std::uint32_t account) const {
  return std::ranges::find(privileged_, account) != privileged_.end();
}

std::size_t ConnectionSlots::served_of(std::uint32_t account) const {
  const auto found = accounts_.find(account);
  return found == accounts_.end() ? 0 : found->second.served;
}

std::size_t ConnectionSlots::waiting_of(std::uint32_t account) const {
  const auto found = accounts_.find(account);
  return found == accounts_.end() ? 0 : found->second.waiting;
}

bool ConnectionSlots::is_served(Id id) const {
  const auto found = entries_.find(id);
  return found != entries_.end() && found->second.served;
}

// Privileged accounts need only a free slot. Others must leave the reserved ones alone: with 10
// slots and 2 reserved they get an eighth (7 + 2 < 10) but no ninth, and no account goes beyond
// account_share.
bool ConnectionSlots::can_take(std::uint32_t account) const {
  if (served_ >= rules_.slots)
    return false;
  if (privileged(account))
    return true;
  return served_by_others_ + rules_.reserved < rules_.slots &&
         served_of(account) < rules_.account_share;
}

// The number of unprivileged accounts that hold or await a slot. The asking account is added when
// it has neither yet, because admit asks before it is counted.
std::size_t ConnectionSlots::wanting(std::uint32_t account) const {
  std::size_t count = 0;
  for (const auto& [other, held] : accounts_)
    if (!privileged(other) && (held.served > 0 || held.waiting > 0))
      ++count;
  if (!privileged(account) && served_of(account) == 0 && waiting_of(account) == 0)
    ++count;
  return count;
}

// Whether fairness may take this slot. Busy is never cut; an answered connection may go at once,
// any other only after idle_reclaim since it became ready, and not while it is replying.
bool ConnectionSlots::cuttable(const Entry& entry, Clock::time_point now) const {
  if (!entry.served || entry.activity == Activity::Busy)
    return false;
  if (entry.answered)
    return true;
  return entry.activity != Activity::Replying && now - entry.ready_since >= rules_.idle_reclaim;
}

// Only picks a connection and changes nothing; the caller drops it. There are two grounds,
// fairness between accounts and long idleness, and no result means that neither applies to any
// served connection.
std::optional<ConnectionSlots::Id> ConnectionSlots::victim_for(std::uint32_t account,
                                                               Clock::time_point now) const {
  const bool mine_privileged = privileged(account);
  const std::size_t mine = served_of(account);
  const bool at_share = !mine_privileged && mine >= rules_.account_share;
  // Shares compared as fractions: held * wanting against the others' slots.
  const std::size_t accounts = std::max<std::size_t>(wanting(account), 1);
  // The min keeps the unsigned subtraction from wrapping when more slots are reserved than exist.
  const std::size_t others_slots = rules_.slots - std::min(rules_.reserved, rules_.slots);
  // Multiplying avoids the rounding of a division: with 8 slots and 3 accounts, one holding 2 is
  // under its share (6 < 8) and one holding 3 is over it (9 > 8).
  const bool under_share = mine_privileged || (!at_share && mine * accounts < others_slots);
  std::optional<Id> best;
  std::size_t best_held = 0;
  Clock::time_point best_since{};
  Clock::time_point best_ready{};
  for (const Id id : served_ids_) {
    const Entry& entry = entries_.at(id);
    const bool theirs_privileged = privileged(entry.account);
    if (!mine_privileged && theirs_privileged)
      continue;
    const std::size_t held = served_of(entry.account);
    // Fairness: from an account over its share, for one under it.
    const bool fair = under_share && !theirs_privileged && entry.account != account &&
                      held * accounts > others_slots &&
                      (mine_privileged || mine == 0 || held >= mine + 2) && cuttable(entry, now);
    // Idle long enough: an other account takes only from its own or from
    // one that holds more (when it holds any, two more: one more would only
    // hand the slot back and forth), at its share only from its own.
    const bool idle_long = entry.activity == Activity::Idle &&
                           now - entry.ready_since >= rules_.idle_reclaim &&
                           (mine_privileged || entry.account == account ||
                            (!at_share && held > mine && (mine == 0 || held >= mine + 2)));
    if (!fair && !idle_long)
      continue;
    // The account holding the most, its longest-held, then longest idle.
    const bool better =
        !best || held > best_held ||
        (held == best_held && std::tuple(entry.served_since, entry.ready_since, id) <
                                  std::tuple(best_since, best_ready, *best));
    if (better) {
      best = id;
      best_held = held;
      best_since = entry.served_since;
      best_ready = entry.ready_since;
    }
  }
  return best;
}

// Finds the next waiting connection whose account is eligible, favouring the account that holds
// the fewest slots. An account that is not eligible does not hold up those behind it.
template <class Eligible>
std::optional<ConnectionSlots::Id> ConnectionSlots::next_waiting(Eligible eligible) const {
  std::optional<Id> best;
  std::size_t best_held = std::numeric_limits<std::size_t>::max();
  std::vector<std::uint32_t> seen;
  for (const Id id : waiting_) {
    const std::uint32_t account = entries_.at(id).account;
    // The first of each account stands for all of them.
    if (std::ranges::find(seen, account) != seen.end())
      continue;
    seen.push_back(account);
    if (!eligible(account))
      continue;
    // Privileged accounts rank 0 and all others at least 1, so a privileged one goes first even
    // before an account that holds nothing.
    const std::size_t held = privileged(account) ? 0 : served_of(account) + 1;
    // Strictly less, so among equals the one that came first in the list stays.
    if (held < best_held) {
      best = id;
      best_held = held;
    }
  }
  return best;
}

// The id must already be off the waiting list and its count. It starts as Busy, so it cannot be
// cut before the caller reports otherwise.
void ConnectionSlots::serve(Id id, Entry& entry, Clock::time_point now) {
  served_ids_.push_back(id);
  entry.served = true;
  entry.activity = Activity::Busy;
  entry.served_since = now;
  ++served_;
  if (!privileged(entry.account))
    ++served_by_others_;
  ++accounts_[entry.account].served;
}

void ConnectionSlots::unserve(Id id, Entry& entry) {
  std::erase(served_ids_, id);
  entry.served = false;
  --served_;
  if (!privileged(entry.account))
    --served_by_others_;
  --accounts_[entry.account].served;
}

// Forgets a connection, served or waiting; an unknown id is ignored. An entry that is not served
// must be on the waiting list, which is why admit never drops the new id itself.
void ConnectionSlots::drop(Id id) {
  const auto found = entries_.find(id);
  if (found == entries_.end())
    return;
  Entry& entry = found->second;
  if (entry.served) {
    unserve(id, entry);
  } else {
    waiting_.erase(std::ranges::find(waiting_, id));
    --accounts_[entry.account].waiting;
  }
  // Accounts with nothing left are removed, so the map holds no record of past clients. The entry
  // is erased last, as the reference is used up to here.
  if (const auto held = accounts_.find(entry.account);
      held != accounts_.end() && held->second.served == 0 && held->second.waiting == 0)
    accounts_.erase(held);
  entries_.erase(found);
}

void ConnectionSlots::serve_waiter(Id id, Clock::time_point now, Changes& changes) {
  Entry& entry = entries_.at(id);
  waiting_.erase(std::ranges::find(waiting_, id));
  --accounts_[entry.account].waiting;
  serve(id, entry, now);
  changes.served.push_back(id);
}

void ConnectionSlots::serve_waiting(Clock::time_point now, Changes& changes) {
  // Asked anew after each one, because every slot given away changes what can_take answers.
  while (const auto next = next_waiting([&](std::uint32_t account) { return can_take(account); }))
    serve_waiter(*next, now, changes);
}

ConnectionSlots::Admission ConnectionSlots::admit(Id id, std::uint32_t account,
                                                  Clock::time_point now, Changes& changes) {
  // The id must not be in use: an entry still served or waiting would be overwritten while the
  // lists and counters kept counting it.
  entries_[id] = Entry{.account = account};
  if (can_take(account)) {
    serve(id, entries_.at(id), now);
    return Admission::Served;
  }
  if (auto victim = victim_for(account, now)) {
    changes.closed.push_back(*victim);
    // Dropped before the new one is served, so the number served never goes above the limit.
    drop(*victim);
    serve(id, entries_.at(id), now);
    return Admission::Served;
  }
  const bool mine_privileged = privileged(account);
  const std::size_t mine = waiting_of(account);
  bool room =
      waiting_.size() < rules_.waiting && (mine_privileged || mine < rules_.account_waiting);
  if (!room && (mine_privileged || mine < rules_.account_waiting)) {
    // A full list: an account waiting less than its part of it pushes out
    // the newest connection of the account waiting the most.
    const std::size_t part = rules_.waiting / std::max<std::size_t>(wanting(account), 1);
    // The account that gives way must wait with at least two more, so that the swap does not
    // merely turn the imbalance round. With 12 places and 3 accounts, one waiting with 2 is below
    // its part of 4 and can push out a connection of one waiting with 4.
    std::optional<std::uint32_t> most;
    for (const auto& [other, held] : accounts_)
      if (!privileged(other) && other != account && held.waiting >= mine + 2 &&
          (!most || held.waiting > accounts_.at(*most).waiting))
        most = other;
    if (most && (mine_privileged || mine < part)) {
      // New ids are added at the back, so the first match from there is the newest; the account
      // has at least two waiting, so there is a match.
      const auto newest = std::ranges::find_if(waiting_.rbegin(), waiting_.rend(), [&](Id other) {
        return entries_.at(other).account == *most;
      });
      const Id pushed = *newest;
      changes.refused.push_back(pushed);
      drop(pushed);
      room = true;
    }
  }
  if (room) {
    ++accounts_[account].waiting;
    waiting_.push_back(id);
    return Admission::Waiting;
  }
  // A refused connection leaves nothing behind, as no counter was touched for it.
  entries_.erase(id);
  return Admission::Refused;
}

// Starts the clock for idle_reclaim. A report for a connection that has been dropped or is not
// served has no effect.
void ConnectionSlots::idle(Id id, Clock::time_point now) {
  if (const auto found = entries_.find(id); found != entries_.end() && found->second.served) {
    found->second.activity = Activity::Idle;
    found->second.ready_since = now;
  }
}

void ConnectionSlots::begun(Id id) {
  // ready_since is left alone, so a client that sends its request slowly gains no extra time.
  if (const auto found = entries_.find(id); found != entries_.end() && found->second.served)
    found->second.activity = Activity::Reading;
}

void ConnectionSlots::busy(Id id) {
  if (const auto found = entries_.find(id); found != entries_.end())
    found->second.activity = Activity::Busy;
}

void ConnectionSlots::replying(Id id) {
  if (const auto found = entries_.find(id); found != entries_.end() && found->second.served)
    found->second.activity = Activity::Replying;
}

void ConnectionSlots::answered(Id id) {
  if (const auto found = entries_.find(id); found != entries_.end())
    found->second.answered = true;
}

ConnectionSlots::Changes ConnectionSlots::release(Id id, Clock::time_point now) {
  Changes changes;
  // Releasing a connection that was already dropped, for example as a victim, changes nothing.
  if (!entries_.contains(id))
    return changes;
  drop(id);
  serve_waiting(now, changes);
  return changes;
}

ConnectionSlots::Changes ConnectionSlots::reclaim(Clock::time_point now) {
  Changes changes;
  // Free slots are handed out first, so that nobody is cut while one can still be taken.
  serve_waiting(now, changes);
  // Each account that waits, the one holding the fewest first, until none
  // finds a connection to cut.
  std::vector<std::uint32_t> stuck;
  while (const auto next = next_waiting([&](std::uint32_t account) {
           return std::ranges::find(stuck, account) == stuck.end();
         })) {
    const std::uint32_t account = entries_.at(*next).account;
    const auto victim = victim_for(account, now);
    if (!victim) {
      stuck.push_back(account);
      continue;
    }
    // The victim is served, so dropping it leaves the waiting list alone.
    changes.closed.push_back(*victim);
    drop(*victim);
    serve_waiter(*next, now, changes);
    // Each cut shifts the shares, so accounts that found no victim before may find one now. The
    // loop still ends: every pass either marks one more account as stuck or takes one connection
    // off the waiting list.
    stuck.clear();
  }
  return changes;
}

// Tells when the passing of time alone may next make a connection cuttable; there is no such
// moment while nobody waits.
std::optional<ConnectionSlots::Clock::time_point> ConnectionSlots::next_reclaim(
    Clock::time_point now) const {
  if (waiting_.empty())
    return std::nullopt;
  std::optional<Clock::time_point> next;
  for (const Id id : served_ids_) {
    const Entry& entry = entries_.at(id);
    // Time changes nothing for these: busy and replying connections are not cut for their age, and
    // an answered one needs no delay unless it is idle, where the rule for long idleness still
    // lies ahead.
    if (entry.activity == Activity::Busy || entry.activity == Activity::Replying ||
        (entry.answered && entry.activity != Activity::Idle))
      continue;
    const auto at = entry.ready_since + rules_.idle_reclaim;
    // Moments already past are left out, since a reclaim at now has taken them into account; one
    // ready at 10 s with 5 s of idle_reclaim counts until 15 s.
    if (at > now && (!next || at < *next))
      next = at;
  }
  return next;
}

}  // namespace quorbel::service
