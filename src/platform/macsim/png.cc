#include "platform/macsim/png.h"

#include <png.h>

#include <vector>

namespace emberslate::platform::macsim {

base::Result<std::string> SolidPNG(int edge, uint32_t rgb) {
  if (edge < 1 || edge > kMaxIconEdge) {
    return base::Fail(base::Errorf("icon size {} is out of range", edge));
  }
  std::vector<png_byte> pixels(static_cast<size_t>(edge) * static_cast<size_t>(edge) * 3);
  for (size_t i = 0; i < pixels.size(); i += 3) {
    pixels[i] = static_cast<png_byte>(rgb >> 16);
    pixels[i + 1] = static_cast<png_byte>(rgb >> 8);
    pixels[i + 2] = static_cast<png_byte>(rgb);
  }
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(edge);
  image.height = static_cast<png_uint_32>(edge);
  image.format = PNG_FORMAT_RGB;
  png_alloc_size_t size = 0;
  // The first call measures, the second writes.
  if (!png_image_write_to_memory(&image, nullptr, &size, 0, pixels.data(), 0, nullptr)) {
    std::string message = image.message;
    png_image_free(&image);
    return base::Fail("png: " + message);
  }
  std::string out(size, '\0');
  if (!png_image_write_to_memory(&image, out.data(), &size, 0, pixels.data(), 0, nullptr)) {
    std::string message = image.message;
    png_image_free(&image);
    return base::Fail("png: " + message);
  }
  png_image_free(&image);
  out.resize(size);
  return out;
}

}  // namespace emberslate::platform::macsim
