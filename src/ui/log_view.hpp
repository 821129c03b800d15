#pragma once
// The exchange panel's rows: the log lines it shows, each cut into rows that
// fit its width (at spaces where there are some), remade only when the log,
// the filter, the width or the font changed. ImGui's list clipper then draws
// only the rows in sight.

#include <imgui.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "session/packet_log.hpp"

namespace hushlink::ui {

struct LogRow {
    std::uint32_t line = 0;            // index into the log
    std::uint32_t begin = 0, end = 0;  // bytes of the line's text
};

struct LogView {
    std::vector<LogRow> rows;
    std::vector<std::uint32_t> lines;  // the lines shown
    // What the rows were made from.
    std::uint64_t revision = ~std::uint64_t{0};
    std::string filter;
    bool hide_quiet = false;
    float width = -1.0f;
    const ImFont* font = nullptr;
    float font_size = 0.0f;
    std::size_t followed_rows = 0;  // rows when autoscroll last looked
};

// The words of the exchange panel's filter, as ImGuiTextFilter parsed them:
// a line passes when it holds none of the "-" words and, if there are others,
// one of them; letters of any case match (Cyrillic too).
class FilterTerms {
public:
    explicit FilterTerms(const ImGuiTextFilter& filter);
    bool passes(std::string_view line) const;

private:
    std::vector<std::string> wanted_;
    std::vector<std::string> excluded_;
};

// Remakes `view` for the log in the current font, for rows of `width`
// (ImGui units), when anything it was made from changed. `hide_quiet`
// leaves out unchanged polls.
void update_log_view(LogView& view, const session::PacketLog& log, const ImGuiTextFilter& filter, bool hide_quiet,
                     float width);

}  // namespace hushlink::ui
