// Shows the launcher's open-file dialog (or with "folder", its folder picker) and prints what it
// answered, for dialog_test.sh to drive.
#include <cstdio>
#include <fcntl.h>
#include <io.h>
#include <string>

#include "platform/win32_util.h"
#include "platform/window.h"

int main(int argc, char** argv) {
    ::_setmode(::_fileno(stdout), _O_BINARY);  // lines end in \n alone
    quarn::platform::DialogFilter filter{"Wii disc images", {"*.iso", "*.wbfs", "*.rvz"}};
    bool folder = argc > 1 && std::string(argv[1]) == "folder";
    auto answer = folder ? quarn::platform::open_folder_dialog() : quarn::platform::open_file_dialog(filter);
    if (!answer) {
        std::printf("error %s\n", answer.error().c_str());
        return 1;
    }
    if (!*answer) {
        std::printf("cancelled\n");
        return 0;
    }
    std::printf("chosen %s\n", quarn::platform::win32::narrow((*answer)->native()).c_str());
    return 0;
}
