// gpsd's report lines as the reporting reads them: libgps's reader, the
// reading made of its fix, and the queue entry made of that reading. A fix
// that the reporting keeps has a finite position on the globe and is read
// back from its queue line as it was written.
#include <cmath>
#include <string>

#include "quorbel/service/geolocation.hpp"
#include "quorbel/service/gpsd_location.hpp"
#include "quorbel/service/position_queue.hpp"
#include "quorbel/testing/fuzz_check.hpp"

using quorbel::testing::fuzz_check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto reading = quorbel::service::read_gpsd_report(quorbel::testing::fuzz_text(data, size));
  if (!reading)
    return 0;
  const auto fix = quorbel::service::fix_of_reading(*reading);
  if (!fix)
    return 0;
  fuzz_check(std::isfinite(fix->latitude) && std::fabs(fix->latitude) <= 90 &&
                 std::isfinite(fix->longitude) && std::fabs(fix->longitude) <= 180,
             "kept a fix off the globe");
  const quorbel::service::Queued entry{7, *fix};
  const auto back = quorbel::service::parse_queued_line(quorbel::service::write_queued_line(entry));
  fuzz_check(back.has_value(), "a fix from gpsd is not read back from the queue");
  fuzz_check(*back == entry, "a fix from gpsd reads back from the queue otherwise");
  return 0;
}
