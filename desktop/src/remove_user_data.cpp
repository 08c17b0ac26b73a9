#include "quorbel/desktop/remove_user_data.hpp"

#include <syslog.h>

#include "quorbel/config/app_context.hpp"

namespace quorbel::desktop {

std::filesystem::path user_data_folder(const platform::Folders& folders) {
  auto base = folders.path(platform::KnownFolder::UserAppData);
  return base ? *base / std::string(config::kIdentifier) : std::filesystem::path();
}

void report_removal_event(RemovalEvent kind, std::string_view message) {
  ::openlog("QuorbelService", LOG_PID | LOG_NDELAY, LOG_USER);
  ::syslog(kind == RemovalEvent::Warning ? LOG_WARNING : LOG_INFO, "%.*s",
           static_cast<int>(message.size()), message.data());
}

std::expected<std::vector<std::filesystem::path>, platform::IoError> profile_data_dirs(
    const std::filesystem::path&) {
  return std::vector<std::filesystem::path>{};
}

int remove_user_data(const RemoveUserDataEnvironment&) {
  return 1;
}

}  // namespace quorbel::desktop
