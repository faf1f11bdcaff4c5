// The one translation unit that holds the stb image writer's implementation. It is third-party
// code written for a looser warning level than ours, so its warnings are silenced here alone.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wall"
#pragma GCC diagnostic ignored "-Wextra"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wunused-parameter"
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wimplicit-fallthrough"
#define STB_IMAGE_WRITE_IMPLEMENTATION
// File names arrive as UTF-8; on Windows the writer must open them through the wide-path open.
#define STBIW_WINDOWS_UTF8
#include <stb_image_write.h>
#pragma GCC diagnostic pop
