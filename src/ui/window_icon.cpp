/*
 * Decodes the embedded PNG icons into RGBA pixel buffers with libpng's simplified API, one
 * IconPixels per size, in the embedded order.
 */
#include "ui/window_icon.hpp"

#include <png.h>

namespace hushlink::ui {

Result<IconPixels> decode_png(std::span<const unsigned char> png) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    // The error copies libpng's message out of the image before png_image_free releases it.
    auto failed = [&] {
        Error error = Error("не удалось прочитать значок окна").caused_by(Error(image.message));
        png_image_free(&image);
        return std::unexpected(std::move(error));
    };
    if (png_image_begin_read_from_memory(&image, png.data(), png.size()) == 0) return failed();
    // Set after begin_read so PNG_IMAGE_SIZE counts four bytes per pixel; a row stride of 0 below
    // packs rows with no gap.
    image.format = PNG_FORMAT_RGBA;
    IconPixels out;
    out.width = static_cast<int>(image.width);
    out.height = static_cast<int>(image.height);
    out.rgba.resize(PNG_IMAGE_SIZE(image));
    if (png_image_finish_read(&image, nullptr, out.rgba.data(), 0, nullptr) == 0) return failed();
    return out;
}

Result<std::vector<IconPixels>> window_icons() {
    std::vector<IconPixels> icons;
    for (const auto png : kWindowIconPngs) {
        auto pixels = decode_png(png);
        // The first PNG that fails ends the loop with its error; no partial list is returned.
        if (!pixels) return std::unexpected(std::move(pixels.error()));
        icons.push_back(std::move(*pixels));
    }
    return icons;
}

}  // namespace hushlink::ui
