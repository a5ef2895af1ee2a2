// The process-level C API: binder threads and the identity of the transaction being served.
#include <android/binder_ibinder.h>
#include <android/binder_process.h>

#include "carriers/event_loop.h"
#include "process/binder_threads.h"

using binder_host::BinderThreads;

bool ABinderProcess_setThreadPoolMaxThreadCount(uint32_t numThreads) {
    return BinderThreads::instance().setMaxThreads(numThreads);
}

void ABinderProcess_startThreadPool(void) {
    // The event loop's descriptors exist from here on, so that a service's count of open
    // descriptors is steady before its first client comes.
    binder_host::EventLoop::instance();
    BinderThreads::instance().start();
}

bool ABinderProcess_isThreadPoolStarted(void) { return BinderThreads::instance().isStarted(); }

void ABinderProcess_joinThreadPool(void) { BinderThreads::instance().join(); }

binder_status_t ABinderProcess_setupPolling(int* fd) {
    return BinderThreads::instance().setupPolling(fd);
}

binder_status_t ABinderProcess_handlePolledCommands(void) {
    return BinderThreads::instance().handlePolledCommands();
}

uid_t AIBinder_getCallingUid(void) { return binder_host::callingIdentity().uid; }

pid_t AIBinder_getCallingPid(void) { return binder_host::callingIdentity().pid; }

const char* AIBinder_getCallingSid(void) { return nullptr; }

bool AIBinder_isHandlingTransaction(void) { return binder_host::isServingTransaction(); }
