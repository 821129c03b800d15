/*
 * Builds the --help text and the --version line. The fixed usage block comes first, then every
 * equalizer preset from the catalogue. Last come the options the table marks with additional_help,
 * in table order. Each print function writes the built string whole and flushes it.
 */
#include "cli/help.hpp"

#include <fmt/format.h>

#include <array>
#include <string_view>

#include "cli/option_table.hpp"
#include "hushlink_version.hpp"
#include "protocol/catalogue.hpp"

namespace hushlink::cli {

namespace {

constexpr std::string_view kUsage = R"USAGE(hushlink — управление наушниками soundcore P20i / P30i

Использование:
  hushlink [--mac AA:BB:CC:DD:EE:FF]   графический интерфейс
  hushlink --cli --mac ... [опции]      диагностика из терминала

Общие опции:
  --mac <MAC>            адрес наушников (по умолчанию — последний сохранённый)
  --channel <N>          номер RFCOMM-канала (по умолчанию — автопоиск)
  --model <id|название>  модель, например A3959, P30i, auto (по умолчанию — авто)
  --list-models          список всех моделей из Android-приложения
  --verbose, -v          печатать обмен пакетами
  --watch                (CLI) печатать состояние при каждом обновлении
  --dump                 (CLI) печатать сырой пакет состояния

Настройки (CLI, применяются по порядку):
  --preset <0..20>       пресет эквалайзера
  --speaker-preset <0..3> пресет колонки Select 4 Go (0 — баланс, 3 — бас)
  --speaker-eq low,mid,high свой эквалайзер колонки: 3 полосы в дБ (-6..+6)
  --eq b1,...,b8        ручной эквалайзер: 8 полос в дБ (только P30i)
  --gaming on|off        игровой режим
  --touch-tone on|off    звуковой отклик
  --anc noise|transparency|normal
  --anc-mode manual|adaptive|multiscene
  --manual <1..5>        ручная сила шумоподавления
  --adaptive <1..5>      адаптивная сила шумоподавления
  --sensitivity <0..10|off>
  --wind on|off          подавление шума ветра
  --multi-scene transport|outdoor|indoor|custom
  --surround on|off      объёмный звук
  --auto-power-off off|10|20|30|60
  --low-battery on|off   напоминание о низком заряде
  --dual on|off          одновременное подключение двух устройств
  --reset-buttons        сбросить назначения кнопок
  --raw 0187:01          отправить произвольную команду (hex)
)USAGE";

void write_all(const std::string& text, std::FILE* out) {
    std::fwrite(text.data(), 1, text.size(), out);
    // Flushed at once, so the text is out before the caller writes to another stream or exits.
    std::fflush(out);
}

}  // namespace

std::string help_text() {
    std::string out(kUsage);
    out += "\nПресеты эквалайзера:\n";
    // The id is right-aligned in two columns: 3 gives " 3" and 20 gives "20".
    for (const auto& preset : protocol::presets()) out += fmt::format("  {:>2}  {}\n", preset.id, preset.russian);
    out += "\nДополнительные опции:\n";
    // Options added after the usage text above, which stays as it is: they come
    // last, after the preset list, in the same two columns.
    for (const auto& option : kOptionTable) {
        // Options without additional_help are skipped, whether the usage text lists them or they
        // are listed nowhere.
        if (option.additional_help.empty()) continue;
        // Falls back to the bare name, e.g. "--hidden"; --anc shows "--anc next".
        const std::string_view form = option.additional_form.empty() ? option.name : option.additional_form;
        // Two spaces, a 22-wide field and one space put each meaning at column 25. That is where
        // the usage text's meanings start, as in "  --mac <MAC>" followed by twelve spaces.
        out += fmt::format("  {:<22} {}\n", form, option.additional_help);
    }
    return out;
}

void print_help(std::FILE* out) { write_all(help_text(), out); }

std::string version_text() { return fmt::format("hushlink {}\n", kVersion); }

void print_version(std::FILE* out) { write_all(version_text(), out); }

}  // namespace hushlink::cli
