// The pipe's connection slots, shared between accounts (each connection's
// account is the one the kernel fixed when it connected). Bookkeeping only:
// the pipe server asks it what to do with each connection and does it.
//
// - A connection holds a slot while it is served. Privileged accounts (root
//   and the service's own) may take any slot; every other account holds at
//   most `account_share` at once, and all of them together leave `reserved`
//   slots to the privileged accounts.
// - An account's fair share is the other accounts' slots (`slots` less
//   `reserved`) divided between the other accounts that hold or wait for
//   one: it shrinks as more accounts want slots. Free slots may be taken up
//   to `account_share`; the fair share decides who gives one up.
// - A connection that finds no slot waits for one (each other account at
//   most `account_waiting` of them, `waiting` in all), or is refused. When
//   the waiting list is full, a connection of an account waiting fewer than
//   its part of the list pushes out the newest waiting connection of the
//   account waiting the most.
// - Waiting connections are served fairly: a freed slot goes to the waiting
//   account holding the fewest slots (privileged ones first), the oldest of
//   its connections; never simply to the oldest connection.
// - When a connection needs a slot and none is free, one is cut in its
//   favour, from the account holding the most slots, the longest-held:
//   - of an account over its fair share, for an account under it (holding
//     two fewer, or none) or a privileged one: any connection not being
//     worked on (its client being identified or its request answered)
//     that has answered a request, whether idle, reading its next request
//     or stuck writing a reply, or that has had `idle_reclaim` since it was
//     first ready for a request without answering one. So a connection that
//     keeps pinging keeps its slot only while its account is within its
//     share, and a fresh one has its first request answered.
//   - one idle (waiting for a request, none of it read) for at least
//     `idle_reclaim`: an other account takes only from its own or from one
//     that holds more slots than its own (when it holds any, two more), at
//     its share only from its own; a privileged account from any.
//   An other account never takes a privileged account's slot.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <unordered_map>
#include <vector>

namespace quorbel::service {

struct SlotRules {
  std::size_t slots = 32;
  std::size_t reserved = 4;
  std::size_t account_share = 8;
  std::size_t account_waiting = 32;
  std::size_t waiting = 256;
  std::chrono::steady_clock::duration idle_reclaim = std::chrono::seconds(1);
};

class ConnectionSlots {
 public:
  using Id = std::uint64_t;
  using Clock = std::chrono::steady_clock;

  enum class Admission { Served, Waiting, Refused };

  // What an operation did to other connections.
  struct Changes {
    std::vector<Id> closed;   // cut: their slots went to others
    std::vector<Id> served;   // waited, and hold a slot now
    std::vector<Id> refused;  // waited, and were pushed out of the list
  };

  ConnectionSlots(SlotRules rules, std::vector<std::uint32_t> privileged);

  // A new connection, `id` unique among the live ones. A served one starts
  // busy (being identified).
  Admission admit(Id id, std::uint32_t account, Clock::time_point now, Changes& changes);
  // The served connection waits for a request, none of it read.
  void idle(Id id, Clock::time_point now);
  // The served connection has begun a request.
  void begun(Id id);
  // The served connection is worked on: its client identified, or its
  // request answered. It is never cut then.
  void busy(Id id);
  // The served connection's reply is being written.
  void replying(Id id);
  // The served connection's reply has been written.
  void answered(Id id);
  // The connection has ended, served or waiting; an id no longer known (a
  // cut one) changes nothing.
  Changes release(Id id, Clock::time_point now);
  // Gives waiting connections the free slots, and those of connections that
  // can be cut by now.
  Changes reclaim(Clock::time_point now);
  // The next instant after `now` at which reclaim() may find more, while
  // connections wait.
  std::optional<Clock::time_point> next_reclaim(Clock::time_point now) const;

  std::size_t served() const { return served_; }
  std::size_t waiting() const { return waiting_.size(); }
  std::size_t served_of(std::uint32_t account) const;
  std::size_t waiting_of(std::uint32_t account) const;
  bool is_served(Id id) const;

 private:
  enum class Activity { Busy, Idle, Reading, Replying };
  struct Entry {
    std::uint32_t account = 0;
    bool served = false;
    Activity activity = Activity::Busy;
    bool answered = false;
    // When it last became ready for a request.
    Clock::time_point ready_since{};
    Clock::time_point served_since{};
  };
  struct Held {
    std::size_t served = 0;
    std::size_t waiting = 0;
  };

  bool privileged(std::uint32_t account) const;
  bool can_take(std::uint32_t account) const;
  // The other accounts holding or waiting for slots, `account` counted too.
  std::size_t wanting(std::uint32_t account) const;
  bool cuttable(const Entry& entry, Clock::time_point now) const;
  std::optional<Id> victim_for(std::uint32_t account, Clock::time_point now) const;
  // The waiting connection to consider next: the first of the waiting
  // account holding the fewest slots, among those `eligible` accepts.
  template <class Eligible>
  std::optional<Id> next_waiting(Eligible eligible) const;
  void serve(Id id, Entry& entry, Clock::time_point now);
  void unserve(Id id, Entry& entry);
  void drop(Id id);
  void serve_waiting(Clock::time_point now, Changes& changes);
  // Takes the waiting connection `id` off the list and serves it.
  void serve_waiter(Id id, Clock::time_point now, Changes& changes);

  SlotRules rules_;
  std::vector<std::uint32_t> privileged_;
  std::unordered_map<Id, Entry> entries_;
  std::vector<Id> served_ids_;  // at most `slots` of them
  std::deque<Id> waiting_;      // oldest first
  std::unordered_map<std::uint32_t, Held> accounts_;
  std::size_t served_ = 0;
  std::size_t served_by_others_ = 0;  // by accounts that are not privileged
};

}  // namespace quorbel::service
