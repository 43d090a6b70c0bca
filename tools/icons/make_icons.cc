// Draws EmberSlate's app icons (favicon, touch icon, the two manifest icons and the maskable one)
// and writes them as PNG files into the folder given on the command line. The PNGs are committed
// under web/icons; regenerate them after changing the artwork here:
//
//   ninja -C build-test make_icons && build-test/tools/icons/make_icons web/icons
//
// The picture is described in unit coordinates (0..1 across the square) so every size comes from
// the same shapes; edges are smoothed by sampling each pixel on a grid and averaging.

#include <png.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace {

struct Rgba {
  double r = 0, g = 0, b = 0, a = 0;
};

constexpr Rgba kViolet{124, 92, 255, 1};
constexpr Rgba kTeal{34, 211, 197, 1};
constexpr Rgba kWhite{255, 255, 255, 1};

Rgba mix(const Rgba& x, const Rgba& y, double t) {
  return {x.r + (y.r - x.r) * t, x.g + (y.g - x.g) * t, x.b + (y.b - x.b) * t,
          x.a + (y.a - x.a) * t};
}

// Paints `top` over `under` (straight alpha, `top` opaque where it covers).
Rgba over(const Rgba& under, const Rgba& top) {
  const double a = top.a + under.a * (1 - top.a);
  if (a <= 0) return {};
  const auto ch = [&](double t, double u) { return (t * top.a + u * under.a * (1 - top.a)) / a; };
  return {ch(top.r, under.r), ch(top.g, under.g), ch(top.b, under.b), a};
}

bool inRoundedRect(double x, double y, double x0, double y0, double x1, double y1, double r) {
  if (x < x0 || x > x1 || y < y0 || y > y1) return false;
  const double cx = std::clamp(x, x0 + r, x1 - r);
  const double cy = std::clamp(y, y0 + r, y1 - r);
  return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r;
}

double cross(double ax, double ay, double bx, double by, double px, double py) {
  return (bx - ax) * (py - ay) - (by - ay) * (px - ax);
}

bool inTriangle(double x, double y, const std::array<double, 6>& t) {
  const double d1 = cross(t[0], t[1], t[2], t[3], x, y);
  const double d2 = cross(t[2], t[3], t[4], t[5], x, y);
  const double d3 = cross(t[4], t[5], t[0], t[1], x, y);
  const bool neg = d1 < 0 || d2 < 0 || d3 < 0;
  const bool pos = d1 > 0 || d2 > 0 || d3 > 0;
  return !(neg && pos);
}

// A vertical capsule: every point within `r` of the segment from (cx, y0) to (cx, y1).
bool inCapsule(double x, double y, double cx, double y0, double y1, double r) {
  const double cy = std::clamp(y, y0, y1);
  return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r;
}

// The microphone inside a tile, in the tile's own 0..1 coordinates.
bool inMicrophone(double u, double v) {
  if (inCapsule(u, v, 0.5, 0.30, 0.44, 0.13)) return true;  // the head
  const double d = std::hypot(u - 0.5, v - 0.45);
  if (v >= 0.45 && d >= 0.195 && d <= 0.25) return true;  // the holder's arc
  if (v < 0.45 && v > 0.40 && std::abs(u - 0.5) >= 0.195 && std::abs(u - 0.5) <= 0.25) {
    return inCapsule(u, v, u < 0.5 ? 0.2775 : 0.7225, 0.41, 0.45, 0.0275);  // its rounded tips
  }
  if (std::abs(u - 0.5) <= 0.03 && v >= 0.69 && v <= 0.80) return true;  // the stem
  return inRoundedRect(u, v, 0.34, 0.78, 0.66, 0.84, 0.03);              // the foot
}

struct Icon {
  const char* file;
  int size;
  bool maskable;  // fills the square; the artwork stays inside the central safe circle
};

constexpr Icon kIcons[] = {
    {"favicon.png", 64, false},      {"apple-touch-icon.png", 180, false},
    {"icon-192.png", 192, false},    {"icon-512.png", 512, false},
    {"maskable-512.png", 512, true},
};

// The colour of the picture at unit point (x, y).
Rgba sample(const Icon& icon, double x, double y) {
  Rgba bg = mix(kViolet, kTeal, std::clamp((x + y) / 2, 0.0, 1.0));
  Rgba c;
  if (icon.maskable || inRoundedRect(x, y, 0, 0, 1, 1, 0.22)) c = bg;
  // The 2×2 grid of tiles: tile edge and gap as fractions of the square. The maskable icon
  // shrinks it so its corners stay within the 40 %-radius circle that every mask keeps.
  const double scale = icon.maskable ? 0.78 : 1.0;
  const double tile = 0.30 * scale, gap = 0.06 * scale, radius = 0.075 * scale;
  const double start = 0.5 - tile - gap / 2;
  for (int row = 0; row < 2; ++row) {
    for (int col = 0; col < 2; ++col) {
      const double x0 = start + col * (tile + gap), y0 = start + row * (tile + gap);
      if (!inRoundedRect(x, y, x0, y0, x0 + tile, y0 + tile, radius)) continue;
      c = over(c, kWhite);
      const double u = (x - x0) / tile, v = (y - y0) / tile;
      if (row == 0 && col == 0 && inTriangle(u, v, {0.37, 0.27, 0.37, 0.73, 0.76, 0.5})) {
        c = over(c, kViolet);
      }
      if (row == 1 && col == 1 && inMicrophone(u, v)) c = over(c, kTeal);
    }
  }
  return c;
}

bool writePng(const std::string& path, int size, const std::vector<unsigned char>& rgba) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  bool ok = false;
  if (info && !setjmp(png_jmpbuf(png))) {
    png_init_io(png, f);
    png_set_IHDR(png, info, size, size, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_compression_level(png, 9);
    png_write_info(png, info);
    for (int y = 0; y < size; ++y) {
      png_write_row(png, rgba.data() + static_cast<size_t>(y) * size * 4);
    }
    png_write_end(png, nullptr);
    ok = true;
  }
  png_destroy_write_struct(&png, &info);
  return std::fclose(f) == 0 && ok;
}

std::vector<unsigned char> draw(const Icon& icon) {
  // Small icons get more samples per pixel: their edges are a larger share of the picture.
  const int n = icon.size <= 64 ? 8 : icon.size <= 192 ? 6 : 4;
  std::vector<unsigned char> out(static_cast<size_t>(icon.size) * icon.size * 4);
  for (int py = 0; py < icon.size; ++py) {
    for (int px = 0; px < icon.size; ++px) {
      double r = 0, g = 0, b = 0, a = 0;  // premultiplied sums, so edges do not darken
      for (int sy = 0; sy < n; ++sy) {
        for (int sx = 0; sx < n; ++sx) {
          const Rgba c =
              sample(icon, (px + (sx + 0.5) / n) / icon.size, (py + (sy + 0.5) / n) / icon.size);
          r += c.r * c.a;
          g += c.g * c.a;
          b += c.b * c.a;
          a += c.a;
        }
      }
      unsigned char* p = &out[(static_cast<size_t>(py) * icon.size + px) * 4];
      const auto byte = [](double v) {
        return static_cast<unsigned char>(std::lround(std::clamp(v, 0.0, 255.0)));
      };
      p[0] = a > 0 ? byte(r / a) : 0;
      p[1] = a > 0 ? byte(g / a) : 0;
      p[2] = a > 0 ? byte(b / a) : 0;
      p[3] = byte(a / (n * n) * 255);
    }
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_icons <output folder>\n");
    return 2;
  }
  for (const Icon& icon : kIcons) {
    const std::string path = std::string(argv[1]) + "/" + icon.file;
    if (!writePng(path, icon.size, draw(icon))) {
      std::fprintf(stderr, "make_icons: cannot write %s\n", path.c_str());
      return 1;
    }
    std::printf("%s (%d×%d)\n", path.c_str(), icon.size, icon.size);
  }
  return 0;
}
