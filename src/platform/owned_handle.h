// How a seam's header holds the system object it owns: a descriptor on POSIX systems, a handle on
// Windows, each closed once by its owner. Neither brings the system's own headers along.
#pragma once

#ifdef _WIN32
#include "platform/win32_handle.h"
#else
#include "platform/posix.h"
#endif

namespace quarn::platform {

#ifdef _WIN32
using OwnedHandle = win32::Handle;
#else
using OwnedHandle = posix::UniqueFd;
#endif

}  // namespace quarn::platform
