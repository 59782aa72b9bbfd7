// Fuzzes the menu script rewrite: the first byte picks the episode, the rest is the script.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>

#include "episodes/chapters.h"
#include "episodes/direct.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::size_t pick = data[0] % 24;
    std::string_view episode = pick < 20   ? quarn::episodes::k_episode_codes[pick]
                               : pick < 23 ? quarn::episodes::k_test_levels[pick - 20]
                                           : std::string_view("L1_E3_LONGER_NAME_123");
    std::span<const std::uint8_t> script(data + 1, size - 1);
    auto rewritten = quarn::episodes::rewrite_menu_script(script, episode);
    if (rewritten) {
        // The new script names the episode in the argument it was given.
        const std::string mark = "[[" + std::string(episode) + "]]";
        std::string_view text(reinterpret_cast<const char*>(rewritten->data()), rewritten->size());
        if (text.find(mark) == std::string_view::npos) std::abort();
    }
    return 0;
}
