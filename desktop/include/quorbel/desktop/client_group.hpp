// The client group: installed set-group-id, the program holds the product's
// client group (which the service checks on every pipe connection) only
// where it needs it: the broker for the shell's requests, and --ping for its
// connect. Everything else runs with the group given up for good.
#pragma once

#include <expected>
#include <string>

namespace quorbel::desktop {

// Sets the real, effective and saved group to the real group and checks that
// all three stay there. Fails with "cannot drop the client group: {error}" or
// "the client group is still held".
std::expected<void, std::string> drop_group_for_good();

}  // namespace quorbel::desktop
