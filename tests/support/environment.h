// Changes this process's environment, which the processes it starts inherit: for a test's data
// folder, its release table, its stand-ins.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>

namespace quarn::testsupport {

inline void set_env(const std::string& name, const std::string& value) {
#ifdef _WIN32
    // An empty value would remove the variable there; no test sets one.
    ::_putenv_s(name.c_str(), value.c_str());
#else
    ::setenv(name.c_str(), value.c_str(), 1);
#endif
}

inline void unset_env(const std::string& name) {
#ifdef _WIN32
    ::_putenv_s(name.c_str(), "");
#else
    ::unsetenv(name.c_str());
#endif
}

// Sets a variable for one scope; the earlier value (or its absence) comes back at the end.
class ScopedEnv {
public:
    ScopedEnv(const std::string& name, const std::string& value) : m_name(name) {
        if (const char* old = std::getenv(name.c_str())) m_old = old;
        set_env(name, value);
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;
    ~ScopedEnv() {
        if (m_old)
            set_env(m_name, *m_old);
        else
            unset_env(m_name);
    }

private:
    std::string m_name;
    std::optional<std::string> m_old;
};

}  // namespace quarn::testsupport
