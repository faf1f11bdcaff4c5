// The JPEG writer is the stb image writer's baseline encoder:
//   stbi_write_jpg(utf8Path, width, height, 4, rgba, quality) -> non-zero on success.
// Its symbols are compiled into the plug-in with hidden visibility; only TALVE_ entry points leave it.
#pragma once

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wall"
#pragma GCC diagnostic ignored "-Wextra"
#include <stb_image_write.h>
#pragma GCC diagnostic pop
