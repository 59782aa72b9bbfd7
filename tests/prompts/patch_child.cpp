// Runs the archive prompt edit in its own process, so a test can kill it part-way.
#include <cstdio>
#include <string_view>

#include "prompts/prompts.h"

#ifdef _WIN32
#include <cstdlib>
#include <cstring>

#include <windows.h>

// Windows has no preloading, so with QUARN_KILL_AT_WRITE this process points its own import of
// WriteFile at a counter: at the Nth positioned write (one with an offset, as every archive write
// has; the record is written without one) it writes half of the bytes and ends itself at once, as
// a crash in mid-write would, with the exit code a shell gives a SIGKILL death.
namespace {

using WriteFileCall = BOOL(WINAPI*)(HANDLE, LPCVOID, DWORD, LPDWORD, LPOVERLAPPED);
WriteFileCall g_real_write;
int g_kill_at = 0;
int g_positioned_writes = 0;

BOOL WINAPI counted_write(HANDLE file, LPCVOID data, DWORD size, LPDWORD written, LPOVERLAPPED at) {
    if (at && ++g_positioned_writes == g_kill_at) {
        g_real_write(file, data, size / 2, written, at);
        ::TerminateProcess(::GetCurrentProcess(), 128 + 9);
    }
    return g_real_write(file, data, size, written, at);
}

bool hook_write_file() {
    auto* base = reinterpret_cast<std::uint8_t*>(::GetModuleHandleW(nullptr));
    auto* dos = reinterpret_cast<IMAGE_DOS_HEADER*>(base);
    auto* nt = reinterpret_cast<IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const auto& imports = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    for (auto* module = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress); module->Name;
         ++module) {
        if (module->OriginalFirstThunk == 0) continue;
        auto* names = reinterpret_cast<IMAGE_THUNK_DATA*>(base + module->OriginalFirstThunk);
        auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + module->FirstThunk);
        for (; names->u1.AddressOfData; ++names, ++slots) {
            if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
            auto* named = reinterpret_cast<IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
            if (std::strcmp(reinterpret_cast<const char*>(named->Name), "WriteFile") != 0) continue;
            DWORD protection = 0;
            if (!::VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, PAGE_READWRITE, &protection))
                return false;
            g_real_write = reinterpret_cast<WriteFileCall>(slots->u1.Function);
            slots->u1.Function = reinterpret_cast<ULONG_PTR>(&counted_write);
            ::VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, protection, &protection);
            return true;
        }
    }
    return false;
}

}  // namespace
#endif

int main(int argc, char** argv) {
    using namespace quarn::prompts;
    if (argc != 3) return 2;
#ifdef _WIN32
    if (const char* at = std::getenv("QUARN_KILL_AT_WRITE"); at && *at) {
        g_kill_at = std::atoi(at);
        if (!hook_write_file()) {
            std::fprintf(stderr, "WriteFile is not imported where it can be counted\n");
            return 3;
        }
    }
#endif
    std::string_view name = argv[2];
    PadFamily family = name == "xbox"          ? PadFamily::Xbox
                       : name == "playstation" ? PadFamily::PlayStation
                                               : PadFamily::Keyboard;
    auto replaced = patch_archive_prompts(argv[1], family, {});
    if (!replaced) {
        std::fprintf(stderr, "%s\n", replaced.error().c_str());
        return 1;
    }
    std::printf("%d\n", *replaced);
    return 0;
}
