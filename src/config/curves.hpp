#pragma once
// The curves file: the user's own named equalizer curves, kept on the
// computer for every device of the same kind. It lives beside the
// configuration file, as `curves`, one curve per line:
//
//     # hushlink: curves
//     Фильмы=earbuds 3.0,2.0,1.0,0.0,-1.0,-2.0,-3.0,-4.0
//     Вечер=speaker -2.0,0.0,1.5
//
// the name, "=", the kind ("earbuds": the eight bands of the earbuds' manual
// curve; "speaker": the Select 4 Go's low, middle and high) and the values in
// dB, as many as the kind has, within what the kind's devices take. The
// key=value rules are the preferences' (config/key_value.hpp): blanks around
// name and value dropped, a line that is not UTF-8 skipped, the last line of
// a name winning. A line this version cannot read (another kind, a value out
// of range, a name too long) is not listed but kept when the file is
// rewritten; a file that could not be read is never saved over.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "config/key_value.hpp"
#include "protocol/capabilities.hpp"
#include "protocol/command.hpp"
#include "protocol/state.hpp"

namespace hushlink::config {

inline constexpr std::size_t max_curves_bytes = 64 * 1024;
inline constexpr std::size_t kMaxCurves = 100;
inline constexpr std::size_t kMaxCurveNameChars = 64;

// One named curve: its kind and its values in tenths of a dB, as many as the kind has.
struct SavedCurve {
    std::string name;
    protocol::CurveKind kind = protocol::CurveKind::None;
    std::vector<std::int16_t> values;
    friend bool operator==(const SavedCurve&, const SavedCurve&) = default;
};

// "earbuds", "speaker" (the file's words); "наушники", "колонка" (the user's).
std::string_view curve_kind_word(protocol::CurveKind kind);
std::optional<protocol::CurveKind> curve_kind_of_word(std::string_view word);
std::string_view curve_kind_text(protocol::CurveKind kind);
// The values in dB, "3.0, -1.5, 0.0".
std::string curve_values_text(const SavedCurve& curve);

// A name as typed, trimmed; an error that says what is wrong with it: empty,
// longer than 64 characters, with a control character or "=", or starting with "#".
Result<std::string> curve_name(std::string_view typed);

// The curve the device is on when that is its own custom curve (not a
// preset) and the state carries its values; the name is left empty.
std::optional<SavedCurve> device_curve(const protocol::DeviceState& state);
// That curve under `name` (checked as curve_name() does), or why the device
// has none to keep: "у P20i нет своей кривой эквалайзера", "P30i сейчас на
// пресете, а не на своей кривой: …".
Result<SavedCurve> device_curve_named(const protocol::DeviceState& state, std::string_view name);
// The setting that sends the curve: the earbuds' or the speaker's custom curve.
Command curve_command(const SavedCurve& curve);
// The curve in force on the device is this one.
bool curve_in_force(const SavedCurve& curve, const protocol::DeviceState& state);

class CurveBook {
public:
    static constexpr std::string_view kHeader = "# hushlink: curves";

    CurveBook() = default;
    // The text rules, without the file system.
    static CurveBook parse(std::string_view text);
    std::string format() const { return file_.format(kHeader); }

    // The curves that can be read, in file order, at most kMaxCurves.
    const std::vector<SavedCurve>& curves() const { return curves_; }
    // Those of one kind.
    std::vector<SavedCurve> of_kind(protocol::CurveKind kind) const;
    const SavedCurve* find(std::string_view name) const;

    // Keeps a curve under its name (checked as curve_name() does), in place
    // of one of the same name; a new name beyond kMaxCurves is refused, as
    // are values the kind's devices do not take.
    Result<void> put(SavedCurve curve);
    // A curve's new name must be free.
    Result<void> rename(std::string_view from, std::string_view to);
    Result<void> erase(std::string_view name);

    const std::optional<std::string>& unreadable() const { return file_.unreadable(); }

    // Never fails: a missing file reads as empty; one that is there but
    // cannot be read reads as empty and marked unreadable().
    static CurveBook load(const std::filesystem::path& path);
    // Replaces the file whole; a book marked unreadable() is refused.
    Result<void> save(const std::filesystem::path& path) const;

    friend bool operator==(const CurveBook&, const CurveBook&) = default;

private:
    explicit CurveBook(KeyValueFile file);
    void reread();

    KeyValueFile file_;                // every entry, also those this version cannot read
    std::vector<SavedCurve> curves_;   // read from file_
};

// `curves` beside the configuration file; none without a location.
std::optional<std::filesystem::path> curves_path();
CurveBook load_curves();
Result<void> save_curves(const CurveBook& book);

// "неизвестная кривая «{}»; список кривых: --list-curves"
Error unknown_curve(std::string_view name);
// "сохранено уже 100 кривых: …": no room for a curve of a new name.
Error no_room_for_curve();
// The curve of this name among `curves`, or unknown_curve().
Result<SavedCurve> find_curve(std::span<const SavedCurve> curves, std::string_view name);

}  // namespace hushlink::config
