// POSIX side of the console seam: every program keeps the terminal or pipes it was started with.
#include "platform/console.h"

namespace quarn::platform {

void attach_parent_console() {}

}  // namespace quarn::platform
