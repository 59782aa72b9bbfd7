// The lock file's record, the same on every platform.
#include "platform/instance_lock.h"

#include <cstdlib>

namespace quarn::platform {

std::string lock_record(const std::string& role, std::int64_t process_id) {
    return role + " " + std::to_string(process_id) + "\n";
}

// "serve 42\n" gives role "serve" and id 42. A cut-off "serve 4" lacks the newline and gives
// neither, so a partial id is never taken for a whole one.
LockHolder read_lock_record(const std::string& record) {
    LockHolder who;
    if (auto space = record.find(' '); space != std::string::npos && record.ends_with('\n')) {
        who.role = record.substr(0, space);
        who.process_id = std::strtoll(record.c_str() + space + 1, nullptr, 10);
    }
    return who;
}

}  // namespace quarn::platform
