// AIBinderHost_getInterfaceDescriptor: a binder's descriptor without knowing its class.
#include <binder_host/registry.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "connection/remote_binder.h"
#include "core/binder.h"

binder_status_t AIBinderHost_getInterfaceDescriptor(AIBinder* binder, char** outDescriptor) {
    // The lookup works on a std::string first, so *outDescriptor is written only on success and
    // stays untouched on every error return.
    if (binder == nullptr || outDescriptor == nullptr) return STATUS_UNEXPECTED_NULL;
    std::string descriptor;
    if (binder_host::RemoteBinder* remote = binder->asRemote()) {
        const binder_status_t status = remote->descriptor(&descriptor);
        if (status != STATUS_OK) return status;
    } else if (const AIBinder_Class* clazz = binder->getClass()) {
        descriptor = clazz->descriptor;
    } else {
        // Neither remote nor given a class: a binder in this state has no descriptor to report.
        return STATUS_BAD_TYPE;
    }
    // The caller gets a malloc'd buffer to release with free(); the extra byte holds the
    // terminator, so "a.b" takes 4.
    char* copy = static_cast<char*>(std::malloc(descriptor.size() + 1));
    if (copy == nullptr) return STATUS_NO_MEMORY;
    std::memcpy(copy, descriptor.c_str(), descriptor.size() + 1);
    *outDescriptor = copy;
    return STATUS_OK;
}
