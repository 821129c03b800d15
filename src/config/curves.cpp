/*
 * Keeps the user's named equalizer curves in a KeyValueFile and reads them back as SavedCurve
 * records. CurveBook holds two things: file_, which keeps every entry, and curves_, the entries
 * that read_curve accepts. The constructor and every change (put, rename, erase) end with reread,
 * so curves_ is rebuilt from file_ each time. read_curve checks the name with curve_name, splits
 * off the kind word, turns each value into tenths with tenths_of and checks the count and range
 * with values_fit. The free functions take the custom curve out of a DeviceState and turn a curve
 * into the Command that sends it.
 */
#include "config/curves.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>

#include "common/text.hpp"
#include "config/config.hpp"
#include "protocol/catalogue.hpp"

namespace hushlink::config {

namespace {

using protocol::CurveKind;

// The kinds that have a file word; CurveKind::None has none, so curve_kind_of_word never returns
// it.
constexpr CurveKind kKinds[] = {CurveKind::Earbud, CurveKind::Speaker};

// One value in dB ("3", "-1.5", "+2.0") as tenths; none when it is no plain number.
std::optional<std::int16_t> tenths_of(std::string_view text) {
    // std::from_chars does not take a leading '+', so it is removed first.
    if (text.starts_with('+')) text.remove_prefix(1);
    double db = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), db);
    // from_chars also reads "inf" and "nan"; isfinite turns those away, and a trailing character
    // such as "3dB" fails the end check.
    if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(db)) return std::nullopt;
    // Rounds half away from zero: "-1.25" gives -12.5, which becomes -13.
    const double tenths = std::round(db * 10.0);
    // The range is checked before the cast, so the value always fits in int16_t.
    if (tenths < -32768 || tenths > 32767) return std::nullopt;
    return static_cast<std::int16_t>(tenths);
}

// A kind of None never fits, and neither do the wrong number of values or any value outside the
// kind's min..max.
bool values_fit(CurveKind kind, const std::vector<std::int16_t>& values) {
    const protocol::Curve facts = protocol::curve_of(kind);
    if (facts.kind == CurveKind::None || values.size() != facts.bands) return false;
    return std::ranges::all_of(values, [&](std::int16_t v) { return v >= facts.min && v <= facts.max; });
}

// "earbuds 3.0,2.0,…": the kind and its values; none when the line says anything else.
std::optional<SavedCurve> read_curve(std::string_view name, std::string_view value) {
    // The key must come back from curve_name unchanged. A line whose name put would refuse stays
    // in file_ but is not listed.
    if (!curve_name(name) || *curve_name(name) != name) return std::nullopt;
    const std::size_t blank = value.find_first_of(" \t");
    const auto kind = curve_kind_of_word(value.substr(0, blank));
    // A value with no blank, such as "earbuds" alone, has no values and is refused.
    if (!kind || blank == std::string_view::npos) return std::nullopt;
    SavedCurve curve{std::string(name), *kind, {}};
    std::string_view rest = value.substr(blank + 1);
    while (!rest.empty()) {
        // Values may be split by commas, blanks or tabs. Empty pieces are skipped, so "3.0, 2.0"
        // and "3.0,,2.0" both give two values, while one bad piece rejects the whole line.
        const std::size_t cut = rest.find_first_of(", \t");
        const std::string_view piece = rest.substr(0, cut);
        rest = cut == std::string_view::npos ? std::string_view() : rest.substr(cut + 1);
        if (piece.empty()) continue;
        const auto tenths = tenths_of(piece);
        if (!tenths) return std::nullopt;
        curve.values.push_back(*tenths);
    }
    if (!values_fit(curve.kind, curve.values)) return std::nullopt;
    return curve;
}

// The stored form that read_curve reads back: {30, -15} of an earbud curve gives "earbuds
// 3.0,-1.5".
std::string value_text(const SavedCurve& curve) {
    std::string out(curve_kind_word(curve.kind));
    for (std::size_t i = 0; i < curve.values.size(); ++i) {
        out += fmt::format("{}{:.1f}", i == 0 ? " " : ",", curve.values[i] / 10.0);
    }
    return out;
}

}  // namespace

std::string_view curve_kind_word(CurveKind kind) {
    switch (kind) {
        case CurveKind::Earbud: return "earbuds";
        case CurveKind::Speaker: return "speaker";
        case CurveKind::None: break;
    }
    return "";
}

std::optional<CurveKind> curve_kind_of_word(std::string_view word) {
    for (CurveKind kind : kKinds) {
        if (word == curve_kind_word(kind)) return kind;
    }
    return std::nullopt;
}

std::string_view curve_kind_text(CurveKind kind) {
    switch (kind) {
        case CurveKind::Earbud: return "наушники";
        case CurveKind::Speaker: return "колонка";
        case CurveKind::None: break;
    }
    return "";
}

std::string curve_values_text(const SavedCurve& curve) {
    std::string out;
    for (std::size_t i = 0; i < curve.values.size(); ++i) {
        out += fmt::format("{}{:.1f}", i == 0 ? "" : ", ", curve.values[i] / 10.0);
    }
    return out;
}

Result<std::string> curve_name(std::string_view typed) {
    const std::string_view name = text::trim(typed);
    if (name.empty()) return std::unexpected(Error("имя кривой не может быть пустым"));
    if (!text::is_valid_utf8(name)) return std::unexpected(Error("имя кривой — не текст UTF-8"));
    // The length is counted in UTF-8 characters, not bytes, which is why validity is checked
    // first.
    if (text::utf8_length(name) > kMaxCurveNameChars) {
        return std::unexpected(Error(fmt::format("имя кривой длиннее {} знаков", kMaxCurveNameChars)));
    }
    // Only single bytes below 0x20 and 0x7F are refused; the bytes of multibyte UTF-8 are 0x80 or
    // above and pass.
    if (std::ranges::any_of(name, [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; })) {
        return std::unexpected(Error("в имени кривой не должно быть управляющих символов"));
    }
    if (name.find('=') != std::string_view::npos || name.front() == '#') {
        return std::unexpected(Error("имя кривой не может содержать «=» и начинаться с «#»"));
    }
    return std::string(name);
}

std::optional<SavedCurve> device_curve(const protocol::DeviceState& state) {
    const protocol::Curve facts = protocol::capabilities(state.model).curve;
    // The kind comes from the model's capabilities, and the preset must be that kind's custom
    // preset; any other preset is not the user's curve.
    if (!state.eq_bands) return std::nullopt;
    switch (facts.kind) {
        case CurveKind::Earbud:
            if (state.eq_preset != protocol::kCustomPresetId) return std::nullopt;
            break;
        case CurveKind::Speaker:
            if (state.eq_preset != protocol::kSpeakerCustomPreset) return std::nullopt;
            break;
        case CurveKind::None: return std::nullopt;
    }
    SavedCurve curve{{}, facts.kind, {}};
    // Takes only the first facts.bands entries of eq_bands, the count of that kind.
    curve.values.assign(state.eq_bands->begin(), state.eq_bands->begin() + facts.bands);
    return curve;
}

Result<SavedCurve> device_curve_named(const protocol::DeviceState& state, std::string_view name) {
    // The name is checked first, then whether the model has a writable curve, then whether the
    // device is on it, so the error names the first problem found.
    auto checked = curve_name(name);
    if (!checked) return std::unexpected(checked.error());
    const protocol::Capabilities caps = protocol::capabilities(state.model);
    const std::string model = protocol::short_name(state.model);
    if (!caps.writable || caps.curve.kind == CurveKind::None) {
        return std::unexpected(Error(fmt::format("у {} нет своей кривой эквалайзера", model)));
    }
    auto curve = device_curve(state);
    if (!curve) {
        return std::unexpected(Error(fmt::format(
            "{} сейчас на пресете, а не на своей кривой: сначала задайте полосы (--eq или --speaker-eq)", model)));
    }
    curve->name = std::move(*checked);
    return std::move(*curve);
}

Command curve_command(const SavedCurve& curve) {
    switch (curve.kind) {
        case CurveKind::Speaker: {
            cmd::SetSpeakerCustomEq command{};
            // The command starts value-initialised, so fewer values leave the rest zero and extra
            // values are cut off.
            std::copy_n(curve.values.begin(), std::min(curve.values.size(), command.bands.size()), command.bands.begin());
            return command;
        }
        case CurveKind::Earbud:
        // Earbud and None both fall through to the earbuds' SetCustomEq.
        case CurveKind::None: break;
    }
    cmd::SetCustomEq command{};
    std::copy_n(curve.values.begin(), std::min(curve.values.size(), command.bands.size()), command.bands.begin());
    return command;
}

bool curve_in_force(const SavedCurve& curve, const protocol::DeviceState& state) {
    const auto current = device_curve(state);
    // Only the kind and values are compared; the name plays no part.
    return current && current->kind == curve.kind && current->values == curve.values;
}

CurveBook::CurveBook(KeyValueFile file) : file_(std::move(file)) { reread(); }

CurveBook CurveBook::parse(std::string_view text) { return CurveBook(KeyValueFile::parse(text)); }

void CurveBook::reread() {
    curves_.clear();
    for (const auto& [name, value] : file_.entries()) {
        // Only readable curves count toward kMaxCurves. Entries after the limit stay in file_ and
        // are written again on save.
        if (curves_.size() >= kMaxCurves) break;
        if (auto curve = read_curve(name, value)) curves_.push_back(std::move(*curve));
    }
}

std::vector<SavedCurve> CurveBook::of_kind(CurveKind kind) const {
    std::vector<SavedCurve> out;
    for (const SavedCurve& curve : curves_) {
        if (curve.kind == kind) out.push_back(curve);
    }
    return out;
}

const SavedCurve* CurveBook::find(std::string_view name) const {
    // The name is trimmed before comparing, as stored names are trimmed by curve_name.
    const auto it = std::ranges::find(curves_, text::trim(name), &SavedCurve::name);
    return it == curves_.end() ? nullptr : &*it;
}

Result<void> CurveBook::put(SavedCurve curve) {
    auto name = curve_name(curve.name);
    if (!name) return std::unexpected(name.error());
    curve.name = std::move(*name);
    if (!values_fit(curve.kind, curve.values)) {
        return std::unexpected(Error(fmt::format("кривая «{}» не подходит ни наушникам, ни колонке", curve.name)));
    }
    // The limit applies only to a new name; replacing an existing curve is allowed even at
    // kMaxCurves.
    if (find(curve.name) == nullptr && curves_.size() >= kMaxCurves) {
        return std::unexpected(no_room_for_curve());
    }
    file_.set(curve.name, value_text(curve));
    reread();
    return {};
}

Result<void> CurveBook::rename(std::string_view from, std::string_view to) {
    const SavedCurve* old = find(from);
    if (old == nullptr) return std::unexpected(unknown_curve(from));
    auto name = curve_name(to);
    if (!name) return std::unexpected(name.error());
    // A name that is the same after trimming needs no change.
    if (*name == old->name) return {};
    if (find(*name) != nullptr) return std::unexpected(Error(fmt::format("кривая «{}» уже есть", *name)));
    // The renamed curve keeps its place in the file.
    KeyValueFile next;
    // Carries the unreadable mark over, so save still refuses to write over the file.
    if (file_.unreadable()) next.set_unreadable(*file_.unreadable());
    for (const auto& [key, value] : file_.entries()) {
        // old points into curves_, which stays unchanged until reread below.
        if (key == old->name) {
            next.set(*name, value);
        } else if (key != *name) {
            next.set(key, value);
        }
    }
    file_ = std::move(next);
    reread();
    return {};
}

Result<void> CurveBook::erase(std::string_view name) {
    // Only a listed curve can be erased; an unreadable line of that name gives unknown_curve.
    if (find(name) == nullptr) return std::unexpected(unknown_curve(name));
    file_.erase(name);
    reread();
    return {};
}

CurveBook CurveBook::load(const std::filesystem::path& path) {
    return CurveBook(KeyValueFile::load(path, max_curves_bytes));
}

Result<void> CurveBook::save(const std::filesystem::path& path) const { return file_.save(path, kHeader); }

std::optional<std::filesystem::path> curves_path() {
    const auto config = config_path();
    if (!config) return std::nullopt;
    // The sibling of the config file, in the same hushlink directory.
    return config->parent_path() / "curves";
}

CurveBook load_curves() {
    const auto path = curves_path();
    // Without a configuration location the book is empty.
    if (!path) return {};
    return CurveBook::load(*path);
}

Result<void> save_curves(const CurveBook& book) {
    const auto path = curves_path();
    if (!path) return std::unexpected(no_config_home());
    return book.save(*path);
}

Error unknown_curve(std::string_view name) {
    return Error(fmt::format("неизвестная кривая «{}»; список кривых: --list-curves", text::excerpt(name)));
}

Error no_room_for_curve() {
    return Error(fmt::format("сохранено уже {} кривых: удалите ненужную, чтобы сохранить новую", kMaxCurves));
}

// The same lookup as CurveBook::find, over any span, returning a copy.
Result<SavedCurve> find_curve(std::span<const SavedCurve> curves, std::string_view name) {
    const std::string_view trimmed = text::trim(name);
    const auto it = std::ranges::find(curves, trimmed, &SavedCurve::name);
    if (it == curves.end()) return std::unexpected(unknown_curve(trimmed));
    return *it;
}

}  // namespace hushlink::config
