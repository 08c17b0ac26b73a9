// The gpsd source against Debian's gpsd fed by gpsfake from a committed NMEA
// log.
#include "quorbel/service/gpsd_location.hpp"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "quorbel/testing/process.hpp"

namespace quorbel::service {
namespace {

using namespace std::chrono_literals;

int free_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

// gpsfake in a process group of its own, stopped with the test.
class GpsFake {
 public:
  explicit GpsFake(int port) {
    std::vector<std::string> args = {"gpsfake",
                                     "-q",
                                     "-c",
                                     "0.05",
                                     "-P",
                                     std::to_string(port),
                                     QUORBEL_SERVICE_FIXTURES "/gps/oslo.nmea"};
    pid_ = quorbel::testing::spawn_process(
        std::move(args),
        quorbel::testing::environment_entries(quorbel::testing::inherited_environment()),
        {.own_group = true, .search_path = true});
  }
  ~GpsFake() {
    if (pid_ <= 0)
      return;
    ::kill(-pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  bool started() const { return pid_ > 0; }

 private:
  pid_t pid_ = -1;
};

TEST(GpsdLocation, ReadingsOfAGnssReceiverReachTheHandler) {
  const int port = free_port();
  GpsFake fake(port);
  if (!fake.started())
    GTEST_SKIP() << "gpsfake cannot start (install gpsd and gpsd-clients)";
  GpsdLocation source(GpsdOptions{"127.0.0.1", std::to_string(port)});
  const auto deadline = std::chrono::steady_clock::now() + 15s;
  while (source.request_access() != AccessStatus::Allowed) {
    if (std::chrono::steady_clock::now() > deadline)
      GTEST_SKIP() << "gpsfake started no gpsd on port " << port;
    std::this_thread::sleep_for(100ms);
  }
  auto geolocator = source.create_geolocator();
  ASSERT_TRUE(geolocator);
  std::mutex mutex;
  std::optional<Fix> seen;
  const auto token = (*geolocator)->add_position_changed([&](const LocationReading& reading) {
    const std::lock_guard hold(mutex);
    if (auto fix = fix_of_reading(reading); fix && fix->altitude_m)
      seen = fix;
  });
  ASSERT_TRUE(token);
  for (int i = 0; i < 300; ++i) {
    {
      const std::lock_guard hold(mutex);
      if (seen)
        break;
    }
    std::this_thread::sleep_for(50ms);
  }
  (*geolocator)->remove_position_changed(*token);
  const std::lock_guard hold(mutex);
  ASSERT_TRUE(seen) << "no fix from gpsd within 15 s";
  EXPECT_NEAR(seen->latitude, 59.916667, 1e-5);
  EXPECT_NEAR(seen->longitude, 10.75, 1e-5);
  EXPECT_NEAR(*seen->altitude_m, 120.0, 0.5);
  EXPECT_NEAR(seen->speed_kmh.value_or(-1), 10.0 * 0.514444 * 3.6, 0.05);
  EXPECT_NEAR(seen->angle_deg.value_or(-1), 90.0, 1e-6);
  // gpsfake replays a 2023 log: the fix carries the log's date and time.
  EXPECT_EQ(seen->at_unix_millis / 86400000, 19675);
}

TEST(GpsdLocation, WithoutGpsdAccessIsUnspecifiedAndTheGeolocatorWaits) {
  GpsdLocation source(GpsdOptions{"127.0.0.1", std::to_string(free_port())});
  EXPECT_EQ(source.request_access(), AccessStatus::Unspecified);
  auto geolocator = source.create_geolocator();
  ASSERT_TRUE(geolocator);
  EXPECT_TRUE((*geolocator)->add_position_changed([](const LocationReading&) {}));
}

}  // namespace
}  // namespace quorbel::service
