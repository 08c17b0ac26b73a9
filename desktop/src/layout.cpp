#include "quorbel/desktop/layout.hpp"

#include <nlohmann/json.hpp>

namespace quorbel::desktop {

LayoutMetrics layout_metrics(OuterSize outer, double scale_factor) {
  LayoutMetrics metrics;
  metrics.viewport.width = static_cast<double>(outer.width) / scale_factor;
  metrics.viewport.height = static_cast<double>(outer.height) / scale_factor;
  return metrics;
}

std::string layout_metrics_json(const LayoutMetrics& m) {
  // ordered_json keeps the members in the order the page expects; doubles
  // are written with their fractional part by the serialiser.
  nlohmann::ordered_json json;
  json["viewport"]["width"] = m.viewport.width;
  json["viewport"]["height"] = m.viewport.height;
  json["safeAreaInsets"]["top"] = m.safeAreaInsets.top;
  json["safeAreaInsets"]["right"] = m.safeAreaInsets.right;
  json["safeAreaInsets"]["bottom"] = m.safeAreaInsets.bottom;
  json["safeAreaInsets"]["left"] = m.safeAreaInsets.left;
  json["homeIndicator"]["present"] = m.homeIndicator.present;
  json["homeIndicator"]["height"] = m.homeIndicator.height;
  json["cornerRadius"] = m.cornerRadius;
  return json.dump();
}

}  // namespace quorbel::desktop
