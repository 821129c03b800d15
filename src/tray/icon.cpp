/*
 * Renders a square battery icon into an ARGB byte image. geometry derives the case, terminal and
 * bar rectangles from the pixel size. draw_battery_icon paints in layers onto a Canvas of 32-bit
 * colours: halo, case, dark inside and terminal, then a bar filled by tenths, and a bolt when
 * charging. Canvas::image unpacks each pixel into four bytes, alpha first, and IconImage::pixel
 * packs them back. bar_area returns the same bar rectangle the drawing fills.
 */
#include "tray/icon.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

namespace hushlink::tray {
namespace {

// Colours are packed as 0xAARRGGBB, the order Canvas::image unpacks; kInside's alpha below 0xFF
// leaves it partly transparent.
constexpr std::uint32_t kOutline = 0xFFF2F2F2;  // the battery's case
constexpr std::uint32_t kInside = 0xB0202020;   // the empty part, dark so the case stands out
constexpr std::uint32_t kHalo = 0xE0303030;     // around the case, for light panels
constexpr std::uint32_t kBoltEdge = 0xFF202020;

// The battery's parts in an icon of `size` pixels.
struct Geometry {
    int line = 0;              // thickness of the case
    int x0 = 0, y0 = 0;        // the case, without the terminal
    int x1 = 0, y1 = 0;        // (exclusive)
    int nub_y0 = 0, nub_y1 = 0;  // the terminal, right of the case, `line` wide
    BarArea bar;
};

Geometry geometry(int size) {
    Geometry g;
    g.line = std::max(1, (size + 6) / 12);
    const int margin = std::max(1, size / 16);
    const int gap = std::max(1, g.line / 2);
    const int height = static_cast<int>(std::lround(size * 0.64));
    g.x0 = margin;
    // x1 leaves `line` pixels before the right margin for the terminal, which spans x1 to x1 +
    // line.
    g.x1 = size - margin - g.line;
    g.y0 = (size - height) / 2;
    g.y1 = g.y0 + height;
    g.nub_y0 = g.y0 + height / 4;
    g.nub_y1 = g.y1 - height / 4;
    const int inset = g.line + gap;
    g.bar = BarArea{g.x0 + inset, g.y0 + inset, (g.x1 - g.x0) - 2 * inset, height - 2 * inset};
    return g;
}

class Canvas {
public:
    // Every pixel starts at zero, fully transparent.
    explicit Canvas(int size) : size_(size), pixels_(static_cast<std::size_t>(size) * size, 0u) {}

    void set(int x, int y, std::uint32_t colour) {
        // Writes outside the square are dropped, so fills such as the halo may run past the edges.
        if (x < 0 || y < 0 || x >= size_ || y >= size_) return;
        pixels_[static_cast<std::size_t>(y) * size_ + x] = colour;
    }
    void fill(int x0, int y0, int x1, int y1, std::uint32_t colour) {
        for (int y = y0; y < y1; ++y) {
            for (int x = x0; x < x1; ++x) set(x, y, colour);
        }
    }

    IconImage image() const {
        IconImage out{size_, size_, {}};
        out.argb.reserve(pixels_.size() * 4);
        for (std::uint32_t p : pixels_) {
            // Each pixel becomes four bytes: alpha, red, green, blue.
            for (int shift : {24, 16, 8, 0}) out.argb.push_back(static_cast<std::uint8_t>(p >> shift));
        }
        return out;
    }

private:
    int size_;
    std::vector<std::uint32_t> pixels_;
};

struct PointF {
    double x, y;
};

// A lightning bolt in the case's own coordinates (0..1 across, 0..1 down).
constexpr PointF kBolt[] = {{0.56, 0.04}, {0.28, 0.58}, {0.47, 0.58}, {0.40, 0.96},
                            {0.72, 0.40}, {0.53, 0.40}, {0.66, 0.04}};

// Even-odd ray test: `in` flips for each edge crossed by a ray going right from the point. The
// straddle test excludes horizontal edges, so the division never has a zero denominator.
bool inside(const PointF (&polygon)[7], double x, double y) {
    bool in = false;
    for (std::size_t i = 0, j = std::size(polygon) - 1; i < std::size(polygon); j = i++) {
        const PointF& a = polygon[i];
        const PointF& b = polygon[j];
        if ((a.y > y) != (b.y > y) && x < (b.x - a.x) * (y - a.y) / (b.y - a.y) + a.x) in = !in;
    }
    return in;
}

void draw_bolt(Canvas& canvas, const Geometry& g, int size) {
    PointF bolt[7];
    const double width = g.x1 - g.x0, height = g.y1 - g.y0;
    for (std::size_t i = 0; i < std::size(kBolt); ++i) {
        // The bolt is scaled to the case rectangle; the terminal is not included.
        bolt[i] = PointF{g.x0 + kBolt[i].x * width, g.y0 + kBolt[i].y * height};
    }
    std::vector<bool> mask(static_cast<std::size_t>(size) * size);
    auto at = [&](int x, int y) { return mask[static_cast<std::size_t>(y) * size + x]; };
    for (int y = 0; y < size; ++y) {
        // Each pixel is tested at its centre.
        for (int x = 0; x < size; ++x) mask[static_cast<std::size_t>(y) * size + x] = inside(bolt, x + 0.5, y + 0.5);
    }
    // A dark edge one pixel wide keeps the bolt apart from the bar behind it.
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            // Only pixels outside the bolt that touch it in any of the eight directions get the
            // edge colour; the bolt is painted afterwards.
            if (at(x, y)) continue;
            bool next_to_bolt = false;
            for (int dy = -1; dy <= 1; ++dy) {
                for (int dx = -1; dx <= 1; ++dx) {
                    const int nx = x + dx, ny = y + dy;
                    if (nx >= 0 && ny >= 0 && nx < size && ny < size && at(nx, ny)) next_to_bolt = true;
                }
            }
            if (next_to_bolt) canvas.set(x, y, kBoltEdge);
        }
    }
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            if (at(x, y)) canvas.set(x, y, icon_colour::bolt);
        }
    }
}

}  // namespace

BarArea bar_area(int size) { return geometry(size).bar; }

std::uint32_t IconImage::pixel(int x, int y) const {
    // The byte offset is (y * width + x) * 4, matching the order image() writes.
    const std::size_t at = (static_cast<std::size_t>(y) * width + x) * 4;
    return std::uint32_t{argb[at]} << 24 | std::uint32_t{argb[at + 1]} << 16 | std::uint32_t{argb[at + 2]} << 8 |
           argb[at + 3];
}

IconImage draw_battery_icon(const BatteryLook& look, int size) {
    const Geometry g = geometry(size);
    Canvas canvas(size);
    // The halo is one pixel larger on every side; the case painted over it leaves a one-pixel
    // ring.
    canvas.fill(g.x0 - 1, g.y0 - 1, g.x1 + 1, g.y1 + 1, kHalo);
    canvas.fill(g.x1, g.nub_y0 - 1, g.x1 + g.line + 1, g.nub_y1 + 1, kHalo);
    // An empty battery has no bar to colour: its case turns red instead, as
    // alarming as the one red tenth of 10 %.
    const std::uint32_t shell = look.tenths <= 0 ? icon_colour::critical : kOutline;
    canvas.fill(g.x0, g.y0, g.x1, g.y1, shell);
    // The inside covers all of the case except a border `line` pixels wide.
    canvas.fill(g.x0 + g.line, g.y0 + g.line, g.x1 - g.line, g.y1 - g.line, kInside);
    canvas.fill(g.x1, g.nub_y0, g.x1 + g.line, g.nub_y1, shell);

    // Tenths outside 0..10 are clamped here, but the case colour above uses the raw value, so any
    // value of zero or below turns the case red.
    const int tenths = std::clamp(look.tenths, 0, 10);
    // For size 24 (bar width 14) and 3 tenths: lround(4.2) gives 4 filled pixels.
    const int filled = static_cast<int>(std::lround(g.bar.width * tenths / 10.0));
    canvas.fill(g.bar.x, g.bar.y, g.bar.x + filled, g.bar.y + g.bar.height, bar_colour(look));

    if (look.charging) draw_bolt(canvas, g, size);
    return canvas.image();
}

}  // namespace hushlink::tray
