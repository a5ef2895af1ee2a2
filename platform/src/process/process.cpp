// The process-level C API: binder threads and calling identity.
#include <android/binder_ibinder.h>
#include <android/binder_process.h>

#include "carriers/event_loop.h"
#include "process/thread_pool.h"

using binder_host::ThreadPool;

bool ABinderProcess_setThreadPoolMaxThreadCount(uint32_t numThreads) {
    return ThreadPool::instance().setMaxThreads(numThreads);
}

void ABinderProcess_startThreadPool(void) {
    // The event loop's descriptors exist from here on, so that a service's count of open
    // descriptors is steady before its first client comes.
    binder_host::EventLoop::instance();
    ThreadPool::instance().start();
}

void ABinderProcess_joinThreadPool(void) { ThreadPool::instance().join(); }

uid_t AIBinder_getCallingUid(void) { return binder_host::callingIdentity().uid; }

pid_t AIBinder_getCallingPid(void) { return binder_host::callingIdentity().pid; }
