// The program's icon, compiled in from the PNG named by QUORBEL_DEFAULT_ICON.
#include "quorbel/config/app_context.hpp"

#if defined(_WIN32)
#define QUORBEL_ICON_SECTION ".rdata,\"dr\""
#else
#define QUORBEL_ICON_SECTION ".rodata"
#endif

// The labels enclose the raw file bytes; .popsection puts the assembler back in its earlier
// section for the code that follows.
__asm__(".pushsection " QUORBEL_ICON_SECTION
        "\n"
        ".balign 16\n"
        "quorbel_default_icon_png:\n"
        ".incbin \"" QUORBEL_DEFAULT_ICON
        "\"\n"
        "quorbel_default_icon_png_end:\n"
        ".popsection\n");

// C linkage keeps these names unmangled so that they match the assembler labels; the end label is
// one past the last byte.
extern "C" const std::uint8_t quorbel_default_icon_png[];
extern "C" const std::uint8_t quorbel_default_icon_png_end[];

namespace quorbel::config {

std::span<const std::uint8_t> default_icon_png() {
  return {quorbel_default_icon_png, quorbel_default_icon_png_end};
}

}  // namespace quorbel::config
