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

#include "quorbel/testing/foreign_listener.hpp"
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
  const std::string port = std::to_string(free_port());
  GpsdLocation source(GpsdOptions{"127.0.0.1", port});
  EXPECT_EQ(source.request_access(), AccessStatus::Unspecified);
  EXPECT_EQ(source.access_warning(AccessStatus::Unspecified),
            "The service location is not available: gpsd does not answer at 127.0.0.1:" + port +
                " (access status 0).");
  auto geolocator = source.create_geolocator();
  ASSERT_TRUE(geolocator);
  EXPECT_TRUE((*geolocator)->add_position_changed([](const LocationReading&) {}));
}

// A listener of another account on the position port is not gpsd's: access
// is denied, with the reason.
TEST(GpsdLocation, AListenerOfAnotherAccountIsDenied) {
  quorbel::testing::ForeignListener impostor;
  if (impostor.port() == 0)
    GTEST_SKIP() << "a listener of the account nobody needs root";
  const std::string address = "127.0.0.1:" + std::to_string(impostor.port());
  GpsdLocation source(GpsdOptions{"127.0.0.1", std::to_string(impostor.port())});
  EXPECT_EQ(source.request_access(), AccessStatus::Denied);
  EXPECT_EQ(source.access_warning(AccessStatus::Denied),
            "The service location is not available: the listener at " + address +
                " belongs to the account nobody (uid 65534), not to root or gpsd, so its "
                "positions are not used (access status 2).");
  // Trusted as named: the same listener is gpsd's then.
  GpsdLocation trusting(
      GpsdOptions{"127.0.0.1", std::to_string(impostor.port()), {impostor.uid()}});
  EXPECT_EQ(trusting.request_access(), AccessStatus::Allowed);
}

// Report lines as gpsd sends them, and lines that are not JSON, on which
// libgps's own reader loops for ever: those are skipped.
TEST(ReadGpsdReport, ReadsAFixAndSkipsLinesThatAreNotJson) {
  const auto fix = read_gpsd_report(
      R"({"class":"TPV","mode":3,"time":"2024-05-01T12:00:00.000Z","lat":59.9127,"lon":10.7461,)"
      R"("altMSL":23.4,"eph":5.1,"track":87.2,"speed":1.25})"
      "\r\n");
  ASSERT_TRUE(fix);
  EXPECT_NEAR(fix->point->latitude, 59.9127, 1e-9);
  EXPECT_NEAR(fix->point->longitude, 10.7461, 1e-9);
  EXPECT_NEAR(*fix->accuracy, 5.1, 1e-9);
  for (const char* line : {R"({"class":"TPV","mode":1})", R"({"class":"VERSION","release":"3.22"})",
                           R"({s"class":"TPV")", R"({"class":"TPV","mode":3,"lat":1,"lon":2)",
                           R"({"class":"TPV","mode":3,"lat":1,"lat":2,"lon":2})"})
    EXPECT_FALSE(read_gpsd_report(line)) << line;
}

// A gpsd stand-in of this test's own account on a loopback address (IPv4 or
// IPv6): the version banner, a line libgps would loop on, then a fix; the
// connection stays open. Returns the first fix that `host` gave.
std::optional<Fix> fix_from_stand_in(int family, const std::string& host) {
  const int listener = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_storage address{};
  if (family == AF_INET6) {
    auto& v6 = reinterpret_cast<sockaddr_in6&>(address);
    v6.sin6_family = AF_INET6;
    v6.sin6_addr = in6addr_loopback;
    const int only = 1;
    ::setsockopt(listener, IPPROTO_IPV6, IPV6_V6ONLY, &only, sizeof only);
  } else {
    auto& v4 = reinterpret_cast<sockaddr_in&>(address);
    v4.sin_family = AF_INET;
    v4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  }
  socklen_t length = sizeof address;
  EXPECT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), length), 0);
  EXPECT_EQ(::listen(listener, 4), 0);
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
  const std::uint16_t port =
      ntohs(family == AF_INET6 ? reinterpret_cast<sockaddr_in6&>(address).sin6_port
                               : reinterpret_cast<sockaddr_in&>(address).sin_port);
  std::atomic<bool> done = false;
  std::thread server([&] {
    // The access check connects once, the geolocator again.
    while (!done) {
      const int client = ::accept(listener, nullptr, nullptr);
      if (client < 0)
        return;
      const std::string lines =
          "{\"class\":\"VERSION\",\"release\":\"3.22\",\"proto_major\":3,\"proto_minor\":14}\r\n"
          "{s\"class\":\"TPV\"\r\n"
          "{\"class\":\"TPV\",\"mode\":2,\"time\":\"2024-05-01T12:00:00.000Z\",\"lat\":59.5,"
          "\"lon\":10.5,\"eph\":4}\r\n";
      ::send(client, lines.data(), lines.size(), MSG_NOSIGNAL);
      std::this_thread::sleep_for(3s);
      ::close(client);
    }
  });
  // The stand-in is this test's own: trusted as gpsd's would be.
  GpsdLocation source(GpsdOptions{host, std::to_string(port), {::getuid()}});
  std::mutex mutex;
  std::optional<Fix> seen;
  if (auto geolocator = source.create_geolocator(); geolocator) {
    const auto token = (*geolocator)->add_position_changed([&](const LocationReading& reading) {
      const std::lock_guard hold(mutex);
      seen = fix_of_reading(reading);
    });
    EXPECT_TRUE(token);
    for (int i = 0; i < 100 && token; ++i) {
      {
        const std::lock_guard hold(mutex);
        if (seen)
          break;
      }
      std::this_thread::sleep_for(50ms);
    }
    if (token)
      (*geolocator)->remove_position_changed(*token);
    geolocator->reset();
  } else {
    ADD_FAILURE() << "no geolocator";
  }
  done = true;
  ::shutdown(listener, SHUT_RDWR);
  ::close(listener);
  server.join();
  const std::lock_guard hold(mutex);
  return seen;
}

TEST(GpsdLocation, ALineThatIsNotJsonDoesNotStopTheReports) {
  const auto seen = fix_from_stand_in(AF_INET, "127.0.0.1");
  ASSERT_TRUE(seen) << "no fix after a line that is not JSON";
  EXPECT_NEAR(seen->latitude, 59.5, 1e-9);
}

// A gpsd listening only on the IPv6 loopback is reached by its address and
// by "localhost" (whatever the hosts file says of it), and its owner found
// in the kernel's IPv6 socket table.
TEST(GpsdLocation, AGpsdOnTheIpv6LoopbackIsReachedAndTrusted) {
  for (const std::string host : {"::1", "localhost"}) {
    SCOPED_TRACE(host);
    const auto seen = fix_from_stand_in(AF_INET6, host);
    ASSERT_TRUE(seen) << "no fix from a gpsd on [::1]";
    EXPECT_NEAR(seen->latitude, 59.5, 1e-9);
  }
}

TEST(GpsdAddress, ReadsHostAndPortOfTheSetting) {
  struct Case {
    const char* text;
    const char* host;
    const char* port;
  };
  const Case cases[] = {
      {"[::1]:2948", "::1", "2948"},
      {"[::1]", "::1", "2947"},
      {"::1", "::1", "2947"},
      {"127.0.0.1:2948", "127.0.0.1", "2948"},
      {"gnss.local", "gnss.local", "2947"},
      {"[fe80::1%eth0]:10", "fe80::1%eth0", "10"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const GpsdOptions options = gpsd_address(c.text);
    EXPECT_EQ(options.host, c.host);
    EXPECT_EQ(options.port, c.port);
  }
}

// The address in the texts: an IPv6 host in brackets.
TEST(GpsdLocation, AnIpv6AddressIsWrittenInBrackets) {
  const std::string port = std::to_string(free_port());
  GpsdLocation source(GpsdOptions{"::1", port});
  EXPECT_EQ(source.request_access(), AccessStatus::Unspecified);
  EXPECT_EQ(source.access_warning(AccessStatus::Unspecified),
            "The service location is not available: gpsd does not answer at [::1]:" + port +
                " (access status 0).");
}

}  // namespace
}  // namespace quorbel::service
