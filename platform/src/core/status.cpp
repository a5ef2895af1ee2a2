// Status objects. An AStatus is immutable once made, so readers on many threads need no lock.
#include "core/status.h"

#include <android/binder_status.h>

#include <cstring>
#include <new>
#include <string>

// The defaults describe success. makeStatus fills the fields before it hands the object out, and
// the functions here only read them afterwards.
struct AStatus {
    binder_exception_t exception = EX_NONE;
    binder_status_t status = STATUS_OK;  // meaningful only for EX_TRANSACTION_FAILED
    int32_t serviceSpecific = 0;         // meaningful only for EX_SERVICE_SPECIFIC
    std::string message;
};

namespace {

// Every success is the same immutable value, returned on every call and never freed (not even
// at exit, when static destructors may still pass statuses around): a call that succeeds
// allocates no status.
AStatus* okStatus() {
    // Initialisation of a local static is thread-safe, so concurrent first calls get the same
    // pointer. AStatus_delete relies on that identity.
    static AStatus* const ok = new AStatus;
    return ok;
}

// Builds the status that every constructor describes; null only when memory runs out.
AStatus* makeStatus(binder_exception_t exception, binder_status_t status, int32_t serviceSpecific,
                    const char* message) {
    // Codes and message are dropped for a success: EX_NONE with the text "x" yields the shared
    // object, whose message is empty.
    if (exception == EX_NONE) return okStatus();
    // Callers come through a C interface, so running out of memory is reported as null and not as
    // an exception.
    AStatus* s = new (std::nothrow) AStatus;
    if (s == nullptr) return nullptr;
    s->exception = exception;
    // A code that does not belong to the exception is reset, so the getters give STATUS_OK and 0
    // instead of a leftover argument.
    s->status = exception == EX_TRANSACTION_FAILED ? status : STATUS_OK;
    s->serviceSpecific = exception == EX_SERVICE_SPECIFIC ? serviceSpecific : 0;
    if (message != nullptr) {
        // The text is copied, so the caller's buffer may go away afterwards. The copy can run out
        // of memory too, and then the half-built status is freed.
        try {
            s->message = message;
        } catch (const std::bad_alloc&) {
            delete s;
            return nullptr;
        }
    }
    return s;
}

const char* exceptionName(binder_exception_t exception) {
    switch (exception) {
        case EX_NONE:
            return "EX_NONE";
        case EX_SECURITY:
            return "EX_SECURITY";
        case EX_BAD_PARCELABLE:
            return "EX_BAD_PARCELABLE";
        case EX_ILLEGAL_ARGUMENT:
            return "EX_ILLEGAL_ARGUMENT";
        case EX_NULL_POINTER:
            return "EX_NULL_POINTER";
        case EX_ILLEGAL_STATE:
            return "EX_ILLEGAL_STATE";
        case EX_NETWORK_MAIN_THREAD:
            return "EX_NETWORK_MAIN_THREAD";
        case EX_UNSUPPORTED_OPERATION:
            return "EX_UNSUPPORTED_OPERATION";
        case EX_SERVICE_SPECIFIC:
            return "EX_SERVICE_SPECIFIC";
        case EX_PARCELABLE:
            return "EX_PARCELABLE";
        case EX_TRANSACTION_FAILED:
            return "EX_TRANSACTION_FAILED";
        // Unlike statusName this does not return null, so the description can append it directly;
        // the number printed beside it identifies the unknown code.
        default:
            return "EX_UNKNOWN";
    }
}

}  // namespace

namespace binder_host {

const char* statusName(binder_status_t status) {
    switch (status) {
        case STATUS_OK:
            return "STATUS_OK";
        case STATUS_UNKNOWN_ERROR:
            return "STATUS_UNKNOWN_ERROR";
        case STATUS_NO_MEMORY:
            return "STATUS_NO_MEMORY";
        case STATUS_INVALID_OPERATION:
            return "STATUS_INVALID_OPERATION";
        case STATUS_BAD_VALUE:
            return "STATUS_BAD_VALUE";
        case STATUS_BAD_TYPE:
            return "STATUS_BAD_TYPE";
        case STATUS_NAME_NOT_FOUND:
            return "STATUS_NAME_NOT_FOUND";
        case STATUS_PERMISSION_DENIED:
            return "STATUS_PERMISSION_DENIED";
        case STATUS_NO_INIT:
            return "STATUS_NO_INIT";
        case STATUS_ALREADY_EXISTS:
            return "STATUS_ALREADY_EXISTS";
        case STATUS_DEAD_OBJECT:
            return "STATUS_DEAD_OBJECT";
        case STATUS_FAILED_TRANSACTION:
            return "STATUS_FAILED_TRANSACTION";
        case STATUS_BAD_INDEX:
            return "STATUS_BAD_INDEX";
        case STATUS_NOT_ENOUGH_DATA:
            return "STATUS_NOT_ENOUGH_DATA";
        case STATUS_WOULD_BLOCK:
            return "STATUS_WOULD_BLOCK";
        case STATUS_TIMED_OUT:
            return "STATUS_TIMED_OUT";
        case STATUS_UNKNOWN_TRANSACTION:
            return "STATUS_UNKNOWN_TRANSACTION";
        case STATUS_FDS_NOT_ALLOWED:
            return "STATUS_FDS_NOT_ALLOWED";
        case STATUS_UNEXPECTED_NULL:
            return "STATUS_UNEXPECTED_NULL";
        // Null lets the caller fall back to printing the number, as AStatus_getDescription does.
        default:
            return nullptr;
    }
}

}  // namespace binder_host

using binder_host::statusName;

extern "C" {

AStatus* AStatus_newOk(void) { return makeStatus(EX_NONE, STATUS_OK, 0, nullptr); }

AStatus* AStatus_fromExceptionCode(binder_exception_t exception) {
    return AStatus_fromExceptionCodeWithMessage(exception, nullptr);
}

AStatus* AStatus_fromExceptionCodeWithMessage(binder_exception_t exception, const char* message) {
    // The transport code survives only for EX_TRANSACTION_FAILED, which then reports
    // STATUS_FAILED_TRANSACTION; for other exceptions makeStatus resets it to STATUS_OK.
    return makeStatus(exception, STATUS_FAILED_TRANSACTION, 0, message);
}

AStatus* AStatus_fromServiceSpecificError(int32_t serviceSpecific) {
    return AStatus_fromServiceSpecificErrorWithMessage(serviceSpecific, nullptr);
}

// A code of 0 is still a failure: the exception is EX_SERVICE_SPECIFIC, so AStatus_isOk returns
// false.
AStatus* AStatus_fromServiceSpecificErrorWithMessage(int32_t serviceSpecific, const char* message) {
    return makeStatus(EX_SERVICE_SPECIFIC, STATUS_OK, serviceSpecific, message);
}

// STATUS_OK must map to EX_NONE here, otherwise a success would become a failed transaction
// carrying an OK code.
AStatus* AStatus_fromStatus(binder_status_t status) {
    return makeStatus(status == STATUS_OK ? EX_NONE : EX_TRANSACTION_FAILED, status, 0, nullptr);
}

// This and the getters below dereference status directly, so it must not be null.
bool AStatus_isOk(const AStatus* status) { return status->exception == EX_NONE; }

binder_exception_t AStatus_getExceptionCode(const AStatus* status) { return status->exception; }

int32_t AStatus_getServiceSpecificError(const AStatus* status) { return status->serviceSpecific; }

// STATUS_OK is also the answer for failures other than EX_TRANSACTION_FAILED, so success has to be
// tested with AStatus_isOk.
binder_status_t AStatus_getStatus(const AStatus* status) { return status->status; }

// The pointer belongs to the status and ends with it. Without a message it is an empty string, not
// null.
const char* AStatus_getMessage(const AStatus* status) { return status->message.c_str(); }

// "Status(<exception>, <name>): '<detail>'", where the detail leads with the service-specific
// code or the transport code when the exception carries one.
const char* AStatus_getDescription(const AStatus* status) {
    try {
        std::string detail;
        if (status->exception == EX_SERVICE_SPECIFIC) {
            detail = std::to_string(status->serviceSpecific);
        } else if (status->exception == EX_TRANSACTION_FAILED) {
            const char* name = statusName(status->status);
            detail = name != nullptr ? std::string(name) : std::to_string(status->status);
        }
        // The separator appears only between two parts. Code 7 with the message "busy" gives '7:
        // busy', and without a message just '7'.
        if (!detail.empty() && !status->message.empty()) detail += ": ";
        detail += status->message;
        const std::string text = "Status(" + std::to_string(status->exception) + ", " +
                                 exceptionName(status->exception) + "): '" + detail + "'";
        // The extra byte holds the terminating zero. The array comes from new[], so the caller
        // must release it with AStatus_deleteDescription and not with free.
        char* out = new char[text.size() + 1];
        std::memcpy(out, text.c_str(), text.size() + 1);
        return out;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

void AStatus_deleteDescription(const char* description) { delete[] description; }

// The shared success object must survive, since other callers hold the same pointer. Null is
// accepted, because deleting null does nothing.
void AStatus_delete(AStatus* status) {
    if (status != okStatus()) delete status;
}

}  // extern "C"
