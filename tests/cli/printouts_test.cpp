/*
 * Checks the two fixed printouts of the terminal mode. help_text() must equal the usage-and-preset
 * block followed by the additional-options block, byte for byte. models_text() is checked by its
 * structure: a header with the count of 55, family groups each opened by an empty line and a
 * header in a fixed order, two-space indented entry lines, three closing lines, columns padded by
 * characters, and catalogue order within a group. lines_of splits a printout into lines for the
 * model checks.
 */
#include "cli/help.hpp"
#include "cli/models.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

namespace hushlink::cli {
namespace {

// The --help output up to the preset list, byte for byte: the text every
// version prints first.
constexpr std::string_view kUsageAndPresets = R"HELP(hushlink — управление наушниками soundcore P20i / P30i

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

Пресеты эквалайзера:
   0  Фирменный Soundcore
   1  Акустика
   2  Больше баса
   3  Меньше баса
   4  Классика
   5  Подкасты
   6  Танцы
   7  Глубокий
   8  Электроника
   9  Ровный
  10  Хип-хоп
  11  Джаз
  12  Латина
  13  Лаунж
  14  Пианино
  15  Поп
  16  Ритм-н-блюз
  17  Рок
  18  Маленькие динамики
  19  Речь
  20  Больше высоких
)HELP";

// The options added after it, in the same columns.
constexpr std::string_view kAdditionalOptions = R"HELP(
Дополнительные опции:
  --version              показать версию программы и выйти
  --hidden               (окно) запуститься свёрнутым в значок в системном лотке
  --json                 (CLI) печатать состояние строкой JSON
  --waybar               (CLI) печатать JSON для модуля custom в waybar
  --anc next             следующий режим шумоподавления из цикла кнопки
  --curve ИМЯ            (CLI) отправить сохранённую кривую эквалайзера
  --save-curve ИМЯ       (CLI) сохранить свою кривую эквалайзера устройства под именем
  --list-curves          (CLI) список сохранённых кривых эквалайзера
  --delete-curve ИМЯ     (CLI) удалить сохранённую кривую
)HELP";

TEST(HelpText, IsTheUsageTextThePresetListAndTheAdditionalOptions) {
    // The help is the two constants joined with nothing between them. The empty line before
    // "Дополнительные опции:" comes from the leading newline of kAdditionalOptions, so changing
    // either block or their order fails here.
    EXPECT_EQ(help_text(), std::string(kUsageAndPresets) + std::string(kAdditionalOptions));
}

// Splits on '\n' with getline: "a\nb\n" gives {"a", "b"} with no empty last element. A trailing
// newline is therefore invisible here and is checked on the raw text instead.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

TEST(ModelList, HeaderFamiliesAndClosingLines) {
    const std::string text = models_text();
    ASSERT_TRUE(text.ends_with('\n'));
    const auto lines = lines_of(text);
    // At least the header plus the three closing lines, which are indexed below from the end.
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines.front(), "Модели soundcore из Android-приложения (55):");
    EXPECT_EQ(lines[lines.size() - 3], "");
    EXPECT_EQ(lines[lines.size() - 2], "Полная поддержка: P20i/P25i/R50i (A3949) и P30i/R50i NC (A3959).");
    EXPECT_EQ(lines.back(),
              "Для остальных моделей доступно чтение состояния; настройки отключаются, чтобы не отправлять "
              "неподдерживаемые команды.");

    // Family headers, each after an empty line, in the fixed family order.
    std::vector<std::string> headers;
    std::size_t entry_lines = 0;
    // Scans from after the header up to, but not into, the three closing lines, so their empty
    // line is not taken as a group separator. An empty line marks the next line as a family
    // header, and only lines indented by two spaces count as entries.
    for (std::size_t i = 1; i + 3 < lines.size(); ++i) {
        if (lines[i].empty()) {
            ASSERT_LT(i + 1, lines.size());
            headers.push_back(lines[i + 1]);
        } else if (lines[i].starts_with("  ")) {
            ++entry_lines;
        }
    }
    EXPECT_EQ(headers, (std::vector<std::string>{"TWS-наушники:", "полноразмерные:", "колонки:", "для сна:",
                                                 "для работы:", "прочее:"}));
    // Must match the count of 55 stated in the header line.
    EXPECT_EQ(entry_lines, 55u);
}

// Columns are filled by characters: the Cyrillic support texts line up with the Latin ones.
TEST(ModelList, EntryLinesFillColumnsByCharacters) {
    const auto lines = lines_of(models_text());
    const auto has = [&](const std::string& line) {
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    };
    // Each support text is padded to 23 characters, not bytes. "полная поддержка" is 16 characters
    // plus 7 spaces and "только чтение" 13 plus 10, though in UTF-8 each Cyrillic letter takes two
    // bytes.
    EXPECT_TRUE(has("  A3959  P30i, R50i NC                полная поддержка       проверено на устройстве"));
    EXPECT_TRUE(has("  A3949  P20i, P25i, R50i             полная поддержка       проверено на устройстве"));
    EXPECT_TRUE(has("  A3944  P2 Mini, Life P2 Mini        экспериментально       раскладка P20i без игрового режима"));
    EXPECT_TRUE(has("  A31X1  Select 4 Go                  экспериментально       "
                    "пресеты эквалайзера; остальные настройки — чтение"));
    EXPECT_TRUE(has("  A3035  Space One                    только чтение          чтение состояния и эквалайзера"));
    // A nameless entry has an empty names column.
    EXPECT_TRUE(has("  A3166                               протокол неизвестен    протокол не восстановлен"));
    EXPECT_TRUE(has("  D3200  Work                         протокол неизвестен    протокол не восстановлен"));
}

TEST(ModelList, FamilyGroupsKeepCatalogueOrder) {
    const auto lines = lines_of(models_text());
    // The "прочее" group: E561 then X509, nothing else.
    auto other = std::find(lines.begin(), lines.end(), "прочее:");
    ASSERT_NE(other, lines.end());
    // The header line and three more must exist, so other[3] is in range.
    ASSERT_GE(lines.end() - other, 3);
    // The id column is 7 characters wide: "E561" takes 4 plus 3 spaces, "A3959" 5 plus 2.
    EXPECT_TRUE(other[1].starts_with("  E561   "));
    EXPECT_TRUE(other[2].starts_with("  X509   "));
    // An empty line right after the second entry ends the group, so it holds exactly these two.
    EXPECT_EQ(other[3], "");
    // The first earbuds are A3330 and A3388, in table order.
    auto earbuds = std::find(lines.begin(), lines.end(), "TWS-наушники:");
    ASSERT_NE(earbuds, lines.end());
    EXPECT_TRUE(earbuds[1].starts_with("  A3330  C30i "));
    EXPECT_TRUE(earbuds[2].starts_with("  A3388  AeroClip "));
}

}  // namespace
}  // namespace hushlink::cli
