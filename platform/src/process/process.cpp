// The process-level C API: binder threads and the identity of the transaction being served.
#include <android/binder_ibinder.h>
#include <android/binder_process.h>

#include "process/thread_pool.h"

using binder_host::ThreadPool;

bool ABinderProcess_setThreadPoolMaxThreadCount(uint32_t numThreads) {
    return ThreadPool::instance().setMaxThreads(numThreads);
}

void ABinderProcess_startThreadPool(void) { ThreadPool::instance().start(); }

void ABinderProcess_joinThreadPool(void) { ThreadPool::instance().join(); }

uid_t AIBinder_getCallingUid(void) { return binder_host::callingIdentity().uid; }

pid_t AIBinder_getCallingPid(void) { return binder_host::callingIdentity().pid; }

const char* AIBinder_getCallingSid(void) { return nullptr; }

bool AIBinder_isHandlingTransaction(void) { return binder_host::isServingTransaction(); }
