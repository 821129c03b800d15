// Fuzzes the curves file's reader: whatever the text, every curve it lists
// has a name the file takes, as many values as its kind has and within the
// kind's range; there are at most a hundred, named once each; and what it
// writes reads back as the same curves.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>

#include "config/curves.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using hushlink::config::CurveBook;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const CurveBook book = CurveBook::parse(text);
    if (book.curves().size() > hushlink::config::kMaxCurves) std::abort();
    std::set<std::string> names;
    for (const auto& curve : book.curves()) {
        const auto name = hushlink::config::curve_name(curve.name);
        if (!name || *name != curve.name || !names.insert(curve.name).second) std::abort();
        const auto facts = hushlink::protocol::curve_of(curve.kind);
        if (curve.values.size() != facts.bands) std::abort();
        for (std::int16_t v : curve.values) {
            if (v < facts.min || v > facts.max) std::abort();
        }
        // A curve listed is one the book would keep again.
        CurveBook copy = book;
        if (!copy.put(curve) || copy.curves() != book.curves()) std::abort();
    }
    if (CurveBook::parse(book.format()).curves() != book.curves()) std::abort();
    return 0;
}
