// Puts the whole process into a German locale (decimal comma) for a scope, as the window's
// toolkit does at start for a German player. The build generates the locale when the system has
// none installed (see tests/launch/CMakeLists.txt).
#pragma once

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/environment.h"

namespace quarn::testsupport {

class CommaLocale {
public:
    CommaLocale() {
        const char* old = std::setlocale(LC_ALL, nullptr);
        m_old = old ? old : "C";
        if (std::setlocale(LC_ALL, "de_DE.UTF-8")) return;
#ifdef _WIN32
        // Windows' C runtime names its locales its own way, and every Windows has them.
        if (std::setlocale(LC_ALL, "de-DE")) return;
        std::setlocale(LC_ALL, "German_Germany");
#else
        const char* binary = std::getenv("QUARN_BINARY_DIR");
        std::filesystem::path generated = std::filesystem::path(binary ? binary : ".") / "tests" / "locales";
        testsupport::set_env("LOCPATH", generated);
        std::setlocale(LC_ALL, "de_DE.UTF-8");
#endif
    }
    CommaLocale(const CommaLocale&) = delete;
    CommaLocale& operator=(const CommaLocale&) = delete;
    ~CommaLocale() { std::setlocale(LC_ALL, m_old.c_str()); }

    // Whether printf really writes a decimal comma now; a test that cannot get there proves nothing.
    static bool active() {
        char text[16];
        std::snprintf(text, sizeof text, "%.2f", 1.5);
        return std::string(text) == "1,50";
    }

private:
    std::string m_old;
};

}  // namespace quarn::testsupport
