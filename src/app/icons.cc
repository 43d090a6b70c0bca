// The two menu-bar icons, drawn in code so that no image file has to ship with the program.
#include <png.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>

#include "app/tray.h"

namespace emberslate::app {

namespace {

constexpr int kEdge = 44;
// The grid: two squares of kCell with kGap between them, kMargin around.
constexpr double kMargin = 3, kCell = 17, kGap = 4, kRadius = 4, kStroke = 2;
// Each pixel's coverage is sampled on a kSamples x kSamples grid, for smooth edges.
constexpr int kSamples = 4;

struct Box {
  double x0, y0, x1, y1;
};

Box cell(int col, int row) {
  const double x = kMargin + col * (kCell + kGap), y = kMargin + row * (kCell + kGap);
  return {x, y, x + kCell, y + kCell};
}

bool inRounded(double x, double y, const Box& b, double r) {
  if (x < b.x0 || x > b.x1 || y < b.y0 || y > b.y1) return false;
  const double cx = std::clamp(x, b.x0 + r, b.x1 - r), cy = std::clamp(y, b.y0 + r, b.y1 - r);
  return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r;
}

bool inOutline(double x, double y, const Box& b) {
  const Box inner{b.x0 + kStroke, b.y0 + kStroke, b.x1 - kStroke, b.y1 - kStroke};
  return inRounded(x, y, b, kRadius) && !inRounded(x, y, inner, kRadius - kStroke);
}

// The play sign of the normal icon, pointing right, in the middle of the top-left square.
bool inPlaySign(double x, double y) {
  const Box b = cell(0, 0);
  const double cx = (b.x0 + b.x1) / 2, cy = (b.y0 + b.y1) / 2;
  const double left = cx - 3, right = cx + 4.5, half = 4.5;
  if (x < left || x > right) return false;
  // The sign narrows from its full height at the left edge to a point at the right.
  const double reach = half * (right - x) / (right - left);
  return std::abs(y - cy) <= reach;
}

bool covered(double x, double y, bool paused) {
  if (paused) {
    if (inRounded(x, y, cell(0, 0), kRadius)) return true;
    return inOutline(x, y, cell(1, 0)) || inOutline(x, y, cell(0, 1)) ||
           inOutline(x, y, cell(1, 1));
  }
  if (inRounded(x, y, cell(0, 0), kRadius)) return !inPlaySign(x, y);
  return inRounded(x, y, cell(1, 0), kRadius) || inRounded(x, y, cell(0, 1), kRadius) ||
         inRounded(x, y, cell(1, 1), kRadius);
}

void appendBytes(png_structp png, png_bytep data, png_size_t length) {
  auto* out = static_cast<std::string*>(png_get_io_ptr(png));
  out->append(reinterpret_cast<const char*>(data), length);
}

void flushNothing(png_structp) {}

TrayIcon makeIcon(bool paused) {
  TrayIcon icon{.name = paused ? "paused" : "normal"};
  // The drawing is fixed, so encoding it cannot fail short of memory running out.
  if (auto png = EncodePNG(DrawTrayIcon(paused), kEdge, kEdge); png) icon.png = std::move(*png);
  return icon;
}

}  // namespace

std::vector<unsigned char> DrawTrayIcon(bool paused) {
  std::vector<unsigned char> rgba(static_cast<size_t>(kEdge) * kEdge * 4, 0);
  for (int py = 0; py < kEdge; ++py) {
    for (int px = 0; px < kEdge; ++px) {
      int hits = 0;
      for (int sy = 0; sy < kSamples; ++sy) {
        for (int sx = 0; sx < kSamples; ++sx) {
          const double x = px + (sx + 0.5) / kSamples, y = py + (sy + 0.5) / kSamples;
          if (covered(x, y, paused)) ++hits;
        }
      }
      const size_t at = (static_cast<size_t>(py) * kEdge + px) * 4;
      // Template images are painted by the menu bar: only the alpha channel matters.
      rgba[at + 3] = static_cast<unsigned char>(std::lround(255.0 * hits / (kSamples * kSamples)));
    }
  }
  return rgba;
}

base::Result<std::string> EncodePNG(const std::vector<unsigned char>& rgba, int width, int height) {
  if (width <= 0 || height <= 0 ||
      rgba.size() != static_cast<size_t>(width) * static_cast<size_t>(height) * 4) {
    return base::Fail("png: the pixels do not match the size");
  }
  std::string out;
  std::string complaint;
  png_structp png = png_create_write_struct(
      PNG_LIBPNG_VER_STRING, &complaint,
      [](png_structp p, png_const_charp msg) {
        *static_cast<std::string*>(png_get_error_ptr(p)) = msg;
        png_longjmp(p, 1);
      },
      nullptr);
  if (png == nullptr) return base::Fail("png: out of memory");
  png_infop info = png_create_info_struct(png);
  if (info == nullptr) {
    png_destroy_write_struct(&png, nullptr);
    return base::Fail("png: out of memory");
  }
  std::vector<png_bytep> rows(static_cast<size_t>(height));
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return base::Fail("png: " + complaint);
  }
  png_set_write_fn(png, &out, appendBytes, flushNothing);
  png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
               PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  for (int y = 0; y < height; ++y) {
    rows[static_cast<size_t>(y)] =
        const_cast<png_bytep>(rgba.data() + static_cast<size_t>(y) * width * 4);
  }
  png_set_rows(png, info, rows.data());
  png_write_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

const TrayIcon& NormalIcon() {
  static const TrayIcon icon = makeIcon(false);
  return icon;
}

const TrayIcon& PausedIcon() {
  static const TrayIcon icon = makeIcon(true);
  return icon;
}

}  // namespace emberslate::app
