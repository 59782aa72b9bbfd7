// Stands in for the Windows file explorer in the open_folder tests: put where the launcher looks for
// explorer.exe, it writes to the file QUARN_EXPLORER_RECORD names how many arguments it got,
// whether the first names an existing folder ("dir" or "missing"), and that argument in UTF-8. The
// file appears whole or not at all: the test waits for it.
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace {

std::string utf8(const std::wstring& text) {
    int size =
        ::WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(size), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), out.data(), size, nullptr, nullptr);
    return out;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    namespace fs = std::filesystem;
    const wchar_t* record = ::_wgetenv(L"QUARN_EXPLORER_RECORD");
    if (!record || !*record) return 2;
    std::wstring first = argc > 1 ? argv[1] : L"";
    std::error_code ec;
    bool folder = argc > 1 && fs::is_directory(fs::path(first), ec);
    fs::path temporary = fs::path(record).concat(L".tmp");
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << (argc - 1) << '\n' << (folder ? "dir" : "missing") << '\n' << utf8(first);
        if (!out.flush()) return 1;
    }
    fs::rename(temporary, record, ec);
    return ec ? 1 : 0;
}
