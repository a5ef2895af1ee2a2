// Test helpers for the ndk:: object layer tests: a binder class whose user data is a
// LifeCounts record owned by the test, so that tests can see when the platform creates and
// destroys a binder.
#pragma once

#include <android/binder_ibinder.h>

#include <atomic>

namespace ndk_test {

struct LifeCounts {
    std::atomic<int> created{0};
    std::atomic<int> destroyed{0};
};

inline void* countingOnCreate(void* args) {
    static_cast<LifeCounts*>(args)->created++;
    return args;
}

inline void countingOnDestroy(void* userData) { static_cast<LifeCounts*>(userData)->destroyed++; }

inline binder_status_t rejectAllTransactions(AIBinder*, transaction_code_t, const AParcel*,
                                             AParcel*) {
    return STATUS_UNKNOWN_TRANSACTION;
}

inline const AIBinder_Class* countingClass() {
    static const AIBinder_Class* clazz = AIBinder_Class_define(
        "ndk.test.ICounting", countingOnCreate, countingOnDestroy, rejectAllTransactions);
    return clazz;
}

// A new local binder counting into `counts`; the caller owns one strong reference.
inline AIBinder* newCountingBinder(LifeCounts* counts) {
    return AIBinder_new(countingClass(), counts);
}

}  // namespace ndk_test
