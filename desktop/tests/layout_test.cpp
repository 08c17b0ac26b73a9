/*
 * Checks the exact JSON text made from a window's outer size and scale, with insets, home
 * indicator and corner radius staying at their zero values.
 */
#include "quorbel/desktop/layout.hpp"

#include <gtest/gtest.h>

namespace quorbel::desktop {
namespace {

TEST(LayoutMetrics, ViewportIsOuterSizeOverScaleWithFractionalNumbers) {
  const struct {
    OuterSize outer;
    double scale;
    const char* viewport;
  } cases[] = {
      {{1200, 900}, 1.5, R"({"width":800.0,"height":600.0})"},
      {{1200, 900}, 1.25, R"({"width":960.0,"height":720.0})"},
      {{1280, 800}, 1.0, R"({"width":1280.0,"height":800.0})"},
      {{1001, 3}, 2.0, R"({"width":500.5,"height":1.5})"},
  };
  // The text is compared unparsed, so number formatting counts: 1200 / 1.5 must print as 800.0,
  // not 800.
  for (const auto& c : cases) {
    const std::string json = layout_metrics_json(layout_metrics(c.outer, c.scale));
    EXPECT_EQ(json, std::string(R"({"viewport":)") + c.viewport +
                        R"(,"safeAreaInsets":{"top":0.0,"right":0.0,"bottom":0.0,"left":0.0},)"
                        R"("homeIndicator":{"present":false,"height":0.0},"cornerRadius":0.0})");
  }
}

}  // namespace
}  // namespace quorbel::desktop
