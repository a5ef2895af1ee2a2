// Status codes and status objects of the binder platform.
//
// Ownership: every AStatus* returned by a constructor here is owned by the caller and
// released with AStatus_delete. Status objects are immutable and may be read from any
// thread; AStatus_delete must not race with readers of the same object.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Transport-level result of a platform call. 0 is success; negative values are errno-like.
typedef int32_t binder_status_t;
// Exception carried in a reply's status header.
typedef int32_t binder_exception_t;

enum {
    STATUS_OK = 0,
    STATUS_UNKNOWN_ERROR = (-2147483647 - 1),
    STATUS_NO_MEMORY = -12,
    STATUS_INVALID_OPERATION = -38,
    STATUS_BAD_VALUE = -22,
    STATUS_BAD_TYPE = (STATUS_UNKNOWN_ERROR + 1),
    STATUS_NAME_NOT_FOUND = -2,
    STATUS_PERMISSION_DENIED = -1,
    STATUS_NO_INIT = -19,
    STATUS_ALREADY_EXISTS = -17,
    STATUS_DEAD_OBJECT = -32,
    STATUS_FAILED_TRANSACTION = (STATUS_UNKNOWN_ERROR + 2),
    STATUS_BAD_INDEX = -75,
    STATUS_NOT_ENOUGH_DATA = -61,
    STATUS_WOULD_BLOCK = -11,
    STATUS_TIMED_OUT = -110,
    STATUS_UNKNOWN_TRANSACTION = -74,
    STATUS_FDS_NOT_ALLOWED = (STATUS_UNKNOWN_ERROR + 7),
    STATUS_UNEXPECTED_NULL = (STATUS_UNKNOWN_ERROR + 8),
};

enum {
    EX_NONE = 0,
    EX_SECURITY = -1,
    EX_BAD_PARCELABLE = -2,
    EX_ILLEGAL_ARGUMENT = -3,
    EX_NULL_POINTER = -4,
    EX_ILLEGAL_STATE = -5,
    EX_NETWORK_MAIN_THREAD = -6,
    EX_UNSUPPORTED_OPERATION = -7,
    EX_SERVICE_SPECIFIC = -8,
    EX_PARCELABLE = -9,
    EX_TRANSACTION_FAILED = -129,
};

struct AStatus;
typedef struct AStatus AStatus;

// New ok status. Never null except when memory runs out.
AStatus* AStatus_newOk(void);
// Status for an exception code; EX_NONE gives an ok status. EX_TRANSACTION_FAILED carries
// STATUS_FAILED_TRANSACTION, EX_SERVICE_SPECIFIC carries error code 0.
AStatus* AStatus_fromExceptionCode(binder_exception_t exception);
// Same, with a message (copied; null means no message).
AStatus* AStatus_fromExceptionCodeWithMessage(binder_exception_t exception, const char* message);
// EX_SERVICE_SPECIFIC status carrying `serviceSpecific`.
AStatus* AStatus_fromServiceSpecificError(int32_t serviceSpecific);
AStatus* AStatus_fromServiceSpecificErrorWithMessage(int32_t serviceSpecific, const char* message);
// 0 gives an ok status; any other code an EX_TRANSACTION_FAILED status carrying it.
AStatus* AStatus_fromStatus(binder_status_t status);

bool AStatus_isOk(const AStatus* status);
binder_exception_t AStatus_getExceptionCode(const AStatus* status);
// The service-specific error, or 0 unless the exception is EX_SERVICE_SPECIFIC.
int32_t AStatus_getServiceSpecificError(const AStatus* status);
// The transport code, or STATUS_OK unless the exception is EX_TRANSACTION_FAILED.
binder_status_t AStatus_getStatus(const AStatus* status);
// The message; never null (empty when there is none). Valid while the status lives.
const char* AStatus_getMessage(const AStatus* status);
// A human-readable text; the caller owns it and frees it with AStatus_deleteDescription.
const char* AStatus_getDescription(const AStatus* status);
void AStatus_deleteDescription(const char* description);
// Accepts null.
void AStatus_delete(AStatus* status);

#ifdef __cplusplus
}  // extern "C"
#endif
