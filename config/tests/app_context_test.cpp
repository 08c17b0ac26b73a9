/*
 * Builds the context record with generate_context from the embedded files and compares it with
 * fixed expectations: configuration, package data, the one window, permissions and the icon. The
 * call gives either a context or an error, so the tests assert which one they got before they
 * dereference it. Icon bytes and package version can be replaced through the options, which is how
 * the failure cases are made. The two kinds of bad input end differently: a bad icon leaves a
 * context without an icon, while a bad version fails the whole build. The last test drives the
 * version parser directly with a table of texts.
 */
#include "quorbel/config/app_context.hpp"

#include <gtest/gtest.h>

#include "test_files.hpp"

namespace quorbel::config {
namespace {

TEST(AppContext, ProductIdentityAndPackage) {
  const auto context = generate_context(embedded_web_files());
  ASSERT_TRUE(context.has_value()) << context.error().text;
  const AppConfig& config = context->app_config;
  EXPECT_EQ(config.product_name, "Quorbel");
  EXPECT_EQ(config.version, "1.1.2");
  EXPECT_EQ(config.identifier, kIdentifier);
  EXPECT_EQ(config.frontend_dist, "../dist");
  EXPECT_EQ(config.development_url.host, "localhost");
  EXPECT_EQ(config.development_url.port, 3000);
  EXPECT_EQ(config.development_url.path, "/");
  EXPECT_EQ(
      config.installer_icons,
      (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                                "icons/icon.icns", "icons/icon.ico"}));
  // The window's pages get the app's policy (window_policy_test.cpp).
  EXPECT_TRUE(config.security.content_security_policy.has_value());
  EXPECT_FALSE(config.security.development_content_security_policy.has_value());

  const PackageInfo& package = context->package_info;
  EXPECT_EQ(package.name, "Quorbel");
  // The package holds the version parsed into major, minor, patch, pre-release and build, while
  // the configuration above holds it as text. The two are checked separately, so a new version
  // number has to be changed in both expectations.
  EXPECT_EQ(package.version, (SemanticVersion{1, 1, 2, "", ""}));
  EXPECT_EQ(package.authors, "you");
  EXPECT_EQ(package.package_name, "app");

  // The embedded files are taken over as they were handed in.
  EXPECT_EQ(context->assets.list_embedded_files().data(),
            embedded_web_files().list_embedded_files().data());
  // No origin is passed, so the default argument decides. It has to be one that lets the page in,
  // because the same command from a remote origin is refused in permissions_test.cpp.
  EXPECT_TRUE(context->permission_data.is_command_allowed("main", "plugin:app|version"));
}

TEST(AppContext, TheOneWindowMain) {
  const auto context = generate_context(embedded_web_files());
  ASSERT_TRUE(context.has_value());
  ASSERT_EQ(context->app_config.windows.size(), 1u);
  const WindowConfig* main = context->window("main");
  ASSERT_NE(main, nullptr);
  // An unknown label gives null and does not fall back to the first window, so callers have to
  // check the pointer before using it.
  EXPECT_EQ(context->window("other"), nullptr);
  EXPECT_EQ(main->label, "main");
  EXPECT_TRUE(main->create);
  EXPECT_EQ(main->url, "index.html");
  EXPECT_EQ(main->title, "Quorbel");
  EXPECT_EQ(main->width, 800.0);
  EXPECT_EQ(main->height, 600.0);
  EXPECT_TRUE(main->fullscreen);
  for (const bool on : {main->resizable, main->maximizable, main->minimizable, main->closable,
                        main->focus, main->focusable, main->visible, main->decorations,
                        main->shadow, main->drag_drop_enabled, main->general_autofill_enabled})
    EXPECT_TRUE(on);
  for (const bool off :
       {main->center, main->maximized, main->transparent, main->always_on_top,
        main->always_on_bottom, main->visible_on_all_workspaces, main->content_protected,
        main->skip_taskbar, main->incognito, main->zoom_hotkeys_enabled,
        main->browser_extensions_enabled, main->use_https_scheme, main->javascript_disabled,
        main->no_redirection_bitmap, main->prevent_overflow})
    EXPECT_FALSE(off);
  // One member that converts to true makes the whole chain true, so a single expectation covers
  // the group. Members added here must be convertible to bool.
  EXPECT_FALSE(main->x || main->y || main->min_width || main->max_height || main->devtools ||
               main->theme || main->user_agent || main->data_directory || main->proxy_url);
}

TEST(AppContext, IconIsThePngAsRgba) {
  const auto png = testing::read_bytes(testing::fixtures() / "icon-3x2.png");
  const auto context = generate_context(embedded_web_files(), {.icon_png = png});
  ASSERT_TRUE(context.has_value());
  ASSERT_TRUE(context->default_window_icon.has_value());
  const Icon& icon = *context->default_window_icon;
  EXPECT_EQ(icon.width, 3u);
  EXPECT_EQ(icon.height, 2u);
  // The buffer is 3 x 2 pixels x 4 bytes = 24 bytes, row after row in the order red, green, blue,
  // alpha. The second pixel is 0, 255, 0, 128: green stays at 255 although alpha is about half, so
  // the colours are not premultiplied.
  EXPECT_EQ(icon.rgba,
            (std::vector<std::uint8_t>{255, 0,  0,  255, 0,  255, 0,  128, 0,   0,   255, 0,
                                       10,  20, 30, 40,  50, 60,  70, 80,  255, 255, 255, 255}));
}

TEST(AppContext, TheProgramsOwnIconDecodes) {
  // With no icon bytes in the options a built-in icon is used, here 32 x 32 pixels and so 4096
  // bytes of RGBA.
  const auto context = generate_context(embedded_web_files());
  ASSERT_TRUE(context.has_value());
  ASSERT_TRUE(context->default_window_icon.has_value());
  EXPECT_EQ(context->default_window_icon->width, 32u);
  EXPECT_EQ(context->default_window_icon->height, 32u);
  EXPECT_EQ(context->default_window_icon->rgba.size(), 32u * 32u * 4u);
}

TEST(AppContext, ABadIconLeavesTheRecordWithoutOne) {
  auto png = testing::read_bytes(testing::fixtures() / "icon-3x2.png");
  auto cut = png;
  // A PNG ends with a 12-byte IEND chunk. Cutting 20 bytes removes that chunk, the 4-byte checksum
  // of the chunk before it and the last 4 bytes of that chunk's data.
  cut.resize(png.size() - 20);
  auto damaged = png;
  damaged[damaged.size() - 20] ^= 0xff;  // inside the image data: its checksum fails
  // Empty bytes that are passed in count as a given icon that cannot be decoded. They do not bring
  // back the built-in icon, which would make the expectation below fail.
  std::vector<std::uint8_t> empty;
  std::vector<std::uint8_t> not_png = {'G', 'I', 'F', '8', '9', 'a'};
  for (const std::vector<std::uint8_t>* bytes : {&cut, &damaged, &empty, &not_png}) {
    const auto context = generate_context(embedded_web_files(), {.icon_png = *bytes});
    ASSERT_TRUE(context.has_value());
    EXPECT_FALSE(context->default_window_icon.has_value());
  }
}

TEST(AppContext, AVersionThatDoesNotParseFailsTheRecord) {
  // The patch number is missing. The error repeats the refused text after a fixed prefix, and the
  // thread functions in context_thread_test.cpp put their own prefix in front of this message.
  const auto context = generate_context(embedded_web_files(), {.package_version = "1.1"});
  ASSERT_FALSE(context.has_value());
  EXPECT_EQ(context.error().text, "invalid semantic version: 1.1");
}

TEST(SemanticVersion, Parsing) {
  struct Case {
    const char* text;
    // Empty for a text that the parser must refuse.
    std::optional<SemanticVersion> version;
  };
  // A plus sign starts the build part, so in "1.2.3+x-y" the hyphen belongs to the build and the
  // pre-release stays empty. Refused are a wrong count of numbers, leading zeros, signs, empty
  // identifiers as in "a..b", and surrounding characters. The 20-digit number is larger than 64
  // bits can hold and must be refused, not wrapped around.
  const Case cases[] = {
      {"1.1.2", SemanticVersion{1, 1, 2, "", ""}},
      {"0.0.0", SemanticVersion{0, 0, 0, "", ""}},
      {"10.20.30-rc.1+build.5", SemanticVersion{10, 20, 30, "rc.1", "build.5"}},
      {"1.2.3+x-y", SemanticVersion{1, 2, 3, "", "x-y"}},
      {"1.1", std::nullopt},
      {"1.1.2.0", std::nullopt},
      {"01.1.2", std::nullopt},
      {"1.1.-2", std::nullopt},
      {"1.1.2-", std::nullopt},
      {"1.1.2-a..b", std::nullopt},
      {"1.1.2+", std::nullopt},
      {"v1.1.2", std::nullopt},
      {"1.1.2 ", std::nullopt},
      {"", std::nullopt},
      {"99999999999999999999.0.0", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto parsed = parse_semantic_version(c.text);
    // Stops here when only one side has a value, so the dereference of both below is valid.
    ASSERT_EQ(parsed.has_value(), c.version.has_value());
    if (parsed) {
      EXPECT_EQ(*parsed, *c.version);
    }
  }
}

}  // namespace
}  // namespace quorbel::config
