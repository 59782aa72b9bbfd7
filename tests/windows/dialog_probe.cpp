// Shows the launcher's open-file dialog and prints what it answered, for dialog_test.sh to drive.
#include <cstdio>

#include "platform/files.h"
#include "platform/window.h"

int main() {
    quarn::platform::DialogFilter filter{"Wii disc images", {"*.iso", "*.wbfs", "*.rvz"}};
    auto answer = quarn::platform::open_file_dialog(filter);
    if (!answer) {
        std::printf("error %s\n", answer.error().c_str());
        return 1;
    }
    if (!*answer) {
        std::printf("cancelled\n");
        return 0;
    }
    std::printf("chosen %s\n", quarn::path_text(**answer).c_str());
    return 0;
}
