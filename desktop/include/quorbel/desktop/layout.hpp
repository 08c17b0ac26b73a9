// get_layout_metrics: the window's outer size in logical pixels, and zero for
// the insets, the home indicator and the corner radius, which a desktop lacks.
#pragma once

#include <cstdint>
#include <string>

namespace quorbel::desktop {

struct Viewport {
  double width = 0.0;
  double height = 0.0;
};

struct SafeAreaInsets {
  double top = 0.0;
  double right = 0.0;
  double bottom = 0.0;
  double left = 0.0;
};

struct HomeIndicator {
  bool present = false;
  double height = 0.0;
};

struct LayoutMetrics {
  Viewport viewport;
  SafeAreaInsets safeAreaInsets;
  HomeIndicator homeIndicator;
  double cornerRadius = 0.0;
};

// The window's outer size (frame and title bar included) in physical pixels.
struct OuterSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// Physical size divided by the scale factor, unrounded.
LayoutMetrics layout_metrics(OuterSize outer, double scale_factor);

// Compact JSON, members in declaration order, every number with a fractional
// part (0.0, 1280.0).
std::string layout_metrics_json(const LayoutMetrics& metrics);

}  // namespace quorbel::desktop
