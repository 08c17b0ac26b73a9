#include "connection_slots.hpp"

#include <algorithm>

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

bool ConnectionSlots::is_served(Id id) const {
  const auto found = entries_.find(id);
  return found != entries_.end() && found->second.served;
}

bool ConnectionSlots::can_take(std::uint32_t account) const {
  if (served_ >= rules_.slots)
    return false;
  if (privileged(account))
    return true;
  return served_by_others_ + rules_.reserved < rules_.slots &&
         served_of(account) < rules_.account_share;
}

std::optional<ConnectionSlots::Id> ConnectionSlots::victim_for(std::uint32_t account,
                                                               Clock::time_point now) const {
  const bool mine_privileged = privileged(account);
  const std::size_t mine = served_of(account);
  const bool at_share = !mine_privileged && mine >= rules_.account_share;
  std::optional<Id> best;
  std::size_t best_held = 0;
  Clock::time_point best_since{};
  for (const Id id : served_ids_) {
    const Entry& entry = entries_.at(id);
    if (!entry.idle || now - entry.idle_since < rules_.idle_reclaim)
      continue;
    if (!mine_privileged && privileged(entry.account))
      continue;
    if (at_share && entry.account != account)
      continue;
    const std::size_t held = served_of(entry.account);
    // An other account takes only from its own or from one that holds more.
    if (!mine_privileged && entry.account != account && held <= mine)
      continue;
    if (!best || held > best_held ||
        (held == best_held &&
         (entry.idle_since < best_since || (entry.idle_since == best_since && id < *best)))) {
      best = id;
      best_held = held;
      best_since = entry.idle_since;
    }
  }
  return best;
}

void ConnectionSlots::serve(Id id, Entry& entry) {
  served_ids_.push_back(id);
  entry.served = true;
  entry.idle = false;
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
  if (const auto held = accounts_.find(entry.account);
      held != accounts_.end() && held->second.served == 0 && held->second.waiting == 0)
    accounts_.erase(held);
  entries_.erase(found);
}

void ConnectionSlots::serve_waiting(Changes& changes) {
  for (auto at = waiting_.begin(); at != waiting_.end();) {
    Entry& entry = entries_.at(*at);
    if (!can_take(entry.account)) {
      ++at;
      continue;
    }
    --accounts_[entry.account].waiting;
    serve(*at, entry);
    changes.served.push_back(*at);
    at = waiting_.erase(at);
  }
}

ConnectionSlots::Admission ConnectionSlots::admit(Id id, std::uint32_t account,
                                                  Clock::time_point now, Changes& changes) {
  entries_[id] = Entry{.account = account};
  if (can_take(account)) {
    serve(id, entries_.at(id));
    return Admission::Served;
  }
  if (auto victim = victim_for(account, now)) {
    changes.closed.push_back(*victim);
    drop(*victim);
    serve(id, entries_.at(id));
    return Admission::Served;
  }
  Held& held = accounts_[account];
  if (waiting_.size() < rules_.waiting &&
      (privileged(account) || held.waiting < rules_.account_waiting)) {
    ++held.waiting;
    waiting_.push_back(id);
    return Admission::Waiting;
  }
  entries_.erase(id);
  if (held.served == 0 && held.waiting == 0)
    accounts_.erase(account);
  return Admission::Refused;
}

void ConnectionSlots::idle(Id id, Clock::time_point now) {
  if (const auto found = entries_.find(id); found != entries_.end() && found->second.served) {
    found->second.idle = true;
    found->second.idle_since = now;
  }
}

void ConnectionSlots::busy(Id id) {
  if (const auto found = entries_.find(id); found != entries_.end())
    found->second.idle = false;
}

ConnectionSlots::Changes ConnectionSlots::release(Id id) {
  Changes changes;
  if (!entries_.contains(id))
    return changes;
  drop(id);
  serve_waiting(changes);
  return changes;
}

ConnectionSlots::Changes ConnectionSlots::reclaim(Clock::time_point now) {
  Changes changes;
  serve_waiting(changes);
  const bool any_reclaimable = std::ranges::any_of(served_ids_, [&](Id id) {
    const Entry& entry = entries_.at(id);
    return entry.idle && now - entry.idle_since >= rules_.idle_reclaim;
  });
  if (!any_reclaimable)
    return changes;
  for (auto at = waiting_.begin(); at != waiting_.end();) {
    Entry& entry = entries_.at(*at);
    const auto victim = victim_for(entry.account, now);
    if (!victim) {
      ++at;
      continue;
    }
    // The victim is served, so dropping it leaves the waiting list and
    // this entry alone.
    changes.closed.push_back(*victim);
    drop(*victim);
    --accounts_[entry.account].waiting;
    serve(*at, entry);
    changes.served.push_back(*at);
    at = waiting_.erase(at);
  }
  return changes;
}

std::optional<ConnectionSlots::Clock::time_point> ConnectionSlots::next_reclaim(
    Clock::time_point now) const {
  if (waiting_.empty())
    return std::nullopt;
  std::optional<Clock::time_point> next;
  for (const Id id : served_ids_) {
    const Entry& entry = entries_.at(id);
    if (!entry.idle)
      continue;
    const auto at = entry.idle_since + rules_.idle_reclaim;
    if (at > now && (!next || at < *next))
      next = at;
  }
  return next;
}

}  // namespace quorbel::service
