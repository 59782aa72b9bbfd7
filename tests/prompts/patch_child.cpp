// Runs the archive prompt edit in its own process, so a test can kill it part-way.
#include <cstdio>
#include <string_view>

#include "prompts/prompts.h"

int main(int argc, char** argv) {
    using namespace quarn::prompts;
    if (argc != 3) return 2;
    std::string_view name = argv[2];
    PromptFamily family = name == "xbox"          ? PromptFamily::Xbox
                          : name == "playstation" ? PromptFamily::PlayStation
                                                  : PromptFamily::Keyboard;
    auto replaced = patch_archive_prompts(argv[1], family, {});
    if (!replaced) {
        std::fprintf(stderr, "%s\n", replaced.error().c_str());
        return 1;
    }
    std::printf("%d\n", *replaced);
    return 0;
}
