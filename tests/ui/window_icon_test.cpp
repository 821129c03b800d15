// The window's icon as the program carries it: every embedded size decodes
// to a square picture of the drawn tile (transparent round its rounded
// corners, opaque in the middle), and bytes that are no PNG give an error.

#include <gtest/gtest.h>

#include <vector>

#include "ui/window_icon.hpp"

namespace hushlink::test {
namespace {

unsigned char alpha(const ui::IconPixels& icon, int x, int y) {
    return icon.rgba[static_cast<std::size_t>((y * icon.width + x) * 4 + 3)];
}

TEST(WindowIcon, EverySizeDecodesToTheTile) {
    const auto icons = ui::window_icons();
    ASSERT_TRUE(icons) << icons.error().full_text();
    std::vector<int> sizes;
    for (const ui::IconPixels& icon : *icons) {
        SCOPED_TRACE(icon.width);
        sizes.push_back(icon.width);
        EXPECT_EQ(icon.height, icon.width);
        ASSERT_EQ(icon.rgba.size(), static_cast<std::size_t>(icon.width * icon.height * 4));
        const int last = icon.width - 1, middle = icon.width / 2;
        for (const auto& [x, y] : {std::pair{0, 0}, {last, 0}, {0, last}, {last, last}}) EXPECT_EQ(alpha(icon, x, y), 0);
        EXPECT_EQ(alpha(icon, middle, middle), 255);
    }
    EXPECT_EQ(sizes, (std::vector<int>{16, 32, 48, 64, 128}));
}

TEST(WindowIcon, BytesThatAreNoPngAreAnError) {
    const auto& png = ui::kWindowIconPngs.front();
    for (const std::size_t kept : {std::size_t{0}, std::size_t{8}, png.size() / 2}) {
        SCOPED_TRACE(kept);
        const auto decoded = ui::decode_png(png.first(kept));
        ASSERT_FALSE(decoded);
        EXPECT_EQ(decoded.error().message(), "не удалось прочитать значок окна");
    }
}

}  // namespace
}  // namespace hushlink::test
