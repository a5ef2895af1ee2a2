// Names of status codes, for messages. Any thread.
#pragma once

#include <android/binder_status.h>

namespace binder_host {

// "STATUS_DEAD_OBJECT" and the like; null for a code without a name.
const char* statusName(binder_status_t status);

}  // namespace binder_host
