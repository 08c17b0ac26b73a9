// The pipe's connection slots, shared between accounts (each connection's
// account is the one the kernel fixed when it connected). Bookkeeping only:
// the pipe server asks it what to do with each connection and does it.
//
// - A connection holds a slot while it is served. Privileged accounts (root
//   and the service's own) may take any slot; every other account holds at
//   most `account_share` at once, and all of them together leave `reserved`
//   slots to the privileged accounts.
// - A connection that finds no slot waits for one (each other account at
//   most `account_waiting` of them, `waiting` in all), or is refused.
// - When a connection needs a slot and none is free, a served connection
//   that has been idle (waiting for a request, none of it read yet) for at
//   least `idle_reclaim` is closed in its favour: from the account holding
//   the most slots, the one idle the longest. An other account takes only
//   from its own or from one that holds more slots than its own, at its
//   share only from its own, and never from a privileged one.
// - A waiting connection is given a slot as soon as one it may take frees.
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
    std::vector<Id> closed;  // reclaimed: their slots went to others
    std::vector<Id> served;  // waited, and hold a slot now
  };

  ConnectionSlots(SlotRules rules, std::vector<std::uint32_t> privileged);

  // A new connection, `id` unique among the live ones. A served one starts
  // busy (being identified).
  Admission admit(Id id, std::uint32_t account, Clock::time_point now, Changes& changes);
  // The served connection waits for a request: from now on it can be
  // reclaimed once `idle_reclaim` has passed.
  void idle(Id id, Clock::time_point now);
  // The served connection has begun a request, or is served one.
  void busy(Id id);
  // The connection has ended, served or waiting; an id no longer known (a
  // reclaimed one) changes nothing.
  Changes release(Id id);
  // Gives waiting connections the slots of idle ones that can be reclaimed
  // by now.
  Changes reclaim(Clock::time_point now);
  // The next instant after `now` at which reclaim() may find more, while
  // connections wait.
  std::optional<Clock::time_point> next_reclaim(Clock::time_point now) const;

  std::size_t served() const { return served_; }
  std::size_t waiting() const { return waiting_.size(); }
  std::size_t served_of(std::uint32_t account) const;
  bool is_served(Id id) const;

 private:
  struct Entry {
    std::uint32_t account = 0;
    bool served = false;
    bool idle = false;
    Clock::time_point idle_since{};
  };
  struct Held {
    std::size_t served = 0;
    std::size_t waiting = 0;
  };

  bool privileged(std::uint32_t account) const;
  bool can_take(std::uint32_t account) const;
  std::optional<Id> victim_for(std::uint32_t account, Clock::time_point now) const;
  void serve(Id id, Entry& entry);
  void unserve(Id id, Entry& entry);
  void drop(Id id);
  // Serves every waiting connection that may take a free slot, in order.
  void serve_waiting(Changes& changes);

  SlotRules rules_;
  std::vector<std::uint32_t> privileged_;
  std::unordered_map<Id, Entry> entries_;
  std::vector<Id> served_ids_;  // at most `slots` of them
  std::deque<Id> waiting_;
  std::unordered_map<std::uint32_t, Held> accounts_;
  std::size_t served_ = 0;
  std::size_t served_by_others_ = 0;  // by accounts that are not privileged
};

}  // namespace quorbel::service
