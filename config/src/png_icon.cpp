/*
 * Decodes PNG bytes into an RGBA icon with libpng's simplified API, giving nothing for empty,
 * damaged or oversized input.
 */
#include <png.h>

#include "quorbel/config/app_context.hpp"

namespace quorbel::config {

std::optional<Icon> decode_png_icon(std::span<const std::uint8_t> png) {
  // An icon; anything larger is not one.
  constexpr png_uint_32 kMaxSide = 4096;
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (png.empty() || !png_image_begin_read_from_memory(&image, png.data(), png.size()))
    return std::nullopt;
  // Checked from the header before the pixels are allocated, so the buffer is at most 4096 * 4096
  // * 4 = 67108864 bytes.
  if (image.width == 0 || image.height == 0 || image.width > kMaxSide || image.height > kMaxSide) {
    png_image_free(&image);
    return std::nullopt;
  }
  // Must be set before the allocation, since PNG_IMAGE_SIZE depends on the format.
  image.format = PNG_FORMAT_RGBA;
  Icon icon{image.width, image.height, std::vector<std::uint8_t>(PNG_IMAGE_SIZE(image))};
  if (!png_image_finish_read(&image, nullptr, icon.rgba.data(), 0, nullptr)) {
    png_image_free(&image);
    return std::nullopt;
  }
  return icon;
}

}  // namespace quorbel::config
