// An owned Windows handle, closed once. Free of <windows.h> (a HANDLE is a void*), so a seam's
// header can hold one without handing the system's macros to everything that includes it.
#pragma once

#include <cstdint>
#include <utility>

#include "util/result.h"

namespace quarn::platform::win32 {

class Handle {
public:
    using Raw = void*;  // HANDLE

    Handle() = default;
    explicit Handle(Raw handle) : m_handle(handle == invalid() ? nullptr : handle) {}
    Handle(Handle&& other) noexcept : m_handle(std::exchange(other.m_handle, nullptr)) {}
    Handle& operator=(Handle&& other) noexcept {
        if (this != &other) reset(std::exchange(other.m_handle, nullptr));
        return *this;
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() { reset(); }

    Raw get() const { return m_handle; }
    Raw release() { return std::exchange(m_handle, nullptr); }
    void reset(Raw handle = nullptr);
    // Closes now and reports a failure, which matters after writes: a late write error surfaces here.
    Status close();
    bool valid() const { return m_handle != nullptr; }
    explicit operator bool() const { return valid(); }

private:
    static Raw invalid() { return reinterpret_cast<Raw>(static_cast<std::intptr_t>(-1)); }
    Raw m_handle = nullptr;
};

}  // namespace quarn::platform::win32
