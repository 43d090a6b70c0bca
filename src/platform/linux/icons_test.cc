#include "platform/linux/icons.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/linux/gio_test_desktop.h"
#include "testing/status.h"

namespace emberslate::platform::linux_desktop {
namespace {

using namespace testdesktop;

class IconsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    desktop_ = &Desktop::Get();
    ASSERT_EQ(desktop_->problem(), "");
  }

  Desktop* desktop_ = nullptr;
};

TEST_F(IconsTest, DrawsTheIconAtTheAskedSize) {
  const struct {
    std::string what;
    uint32_t colour;  // of the whole square
  } cases[] = {
      {"ember-png", kRed},
      {"ember-png.png", kRed},  // as older desktop entries write it
      {"ember-svg", kGreen},
      {"ember-inherited", kBlue},  // from EmberBase, which EmberTest inherits
      {"ember-both", kYellow},     // EmberTest's own comes before EmberBase's
      {"ember-hicolor", kCyan},    // hicolor ends every chain
      {"ember-pixmap", kMagenta},  // XPM, from the pixmaps folder
      // A desktop entry's Icon=, by id or by file; an absolute Icon= is drawn as it is.
      {"org.emberslate.Marker", kGreen},
      {"org.emberslate.Marker.desktop", kGreen},
      {"ember-files", kPurple},
      {desktop_->Path("data/applications/ember-args.desktop"), kRed},
      // A picture is its own icon; other files get their type's icon, else its generic one.
      {desktop_->Path("pictures/photo.png"), kWhite},
      {desktop_->Path("files/pic.emberslateicon"), kOrange},
      {desktop_->Path("files/doc.emberslatetest"), kGrey},
      {"~/../files/doc.emberslatetest", kGrey},
      {desktop_->Path("files"), kBrown},
  };
  const Icons icons(IconsOptions{});
  for (const auto& c : cases) {
    for (int edge : {48, 64, 20}) {
      SCOPED_TRACE(c.what + " at " + std::to_string(edge));
      auto png = icons.IconPNG(c.what, edge);
      ASSERT_OK(png);
      auto picture = DecodePNG(*png);
      ASSERT_TRUE(picture);
      ASSERT_EQ(picture->width, edge);
      ASSERT_EQ(picture->height, edge);
      for (auto [x, y] : {std::pair{0, 0}, {edge / 2, edge / 2}, {edge - 1, edge - 1}}) {
        EXPECT_EQ(picture->At(x, y), c.colour) << x << "," << y;
      }
    }
  }
}

TEST_F(IconsTest, PadsAnOblongIconToASquare) {
  auto png = Icons(IconsOptions{}).IconPNG("ember-wide", 64);
  ASSERT_OK(png);
  auto picture = DecodePNG(*png);
  ASSERT_TRUE(picture);
  ASSERT_EQ(picture->width, 64);
  ASSERT_EQ(picture->height, 64);
  // 48×24 drawn at 64×32, centred: transparent bands above and below.
  EXPECT_EQ(picture->At(32, 0) & 0xff, 0u);
  EXPECT_EQ(picture->At(32, 15) & 0xff, 0u);
  EXPECT_EQ(picture->At(0, 16), kWhite);
  EXPECT_EQ(picture->At(63, 47), kWhite);
  EXPECT_EQ(picture->At(32, 48) & 0xff, 0u);
}

TEST_F(IconsTest, ChoosesTheClosestSize) {
  const struct {
    int edge;
    uint32_t colour;
  } cases[] = {
      {16, kCyan},  // its own 16-pixel picture
      {48, kRed},
      {64, kRed},
      // No exact size: the larger picture, shrunk, rather than the smaller one blown up.
      {24, kRed},
  };
  const Icons icons(IconsOptions{});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.edge);
    auto png = icons.IconPNG("ember-sized", c.edge);
    ASSERT_OK(png);
    auto picture = DecodePNG(*png);
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->At(c.edge / 2, c.edge / 2), c.colour) << c.edge;
  }
}

TEST_F(IconsTest, FollowsTheThemeChain) {
  const struct {
    std::string theme;
    std::vector<std::string> want;
  } cases[] = {
      // From settings.ini; EmberBase's EmberGhost is not installed.
      {"", {"EmberTest", "EmberBase", "EmberOther", "hicolor"}},
      {"EmberBase", {"EmberBase", "hicolor"}},
      {"NoSuchTheme", {"hicolor"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Icons(IconsOptions{.theme = c.theme}).ThemeChain(), c.want) << c.theme;
  }
  // EmberTest's own icon is out of reach from EmberBase.
  EXPECT_EQ(Icons(IconsOptions{.theme = "EmberBase"}).FindIcon({"ember-png", "ember-both"}, 48),
            desktop_->Path("sys/icons/EmberBase/32x32/apps/ember-both.png"));
}

TEST_F(IconsTest, NoIcon) {
  const Icons icons(IconsOptions{});
  const struct {
    std::string what;
    int edge;
  } cases[] = {
      {"ember-missing", 48},
      {"", 48},
      {"ember-png", 0},
      {"ember-png", kMaxIconEdge + 1},
      {desktop_->Path("files/none.png"), 48},
      {"relative/ember-png", 48},
      {"../icons/EmberTest/48x48/apps/ember-png", 48},
      {"ember-gone.desktop", 48},  // a hidden entry has no icon to give
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_ERROR(icons.IconPNG(c.what, c.edge), "no icon");
  }
}

}  // namespace
}  // namespace emberslate::platform::linux_desktop
