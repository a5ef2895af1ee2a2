// The process's binder threads.
//
// Incoming transactions and death notifications are served only by threads the process gives
// the platform: the pool (ABinderProcess_startThreadPool), a joined thread
// (ABinderProcess_joinThreadPool), or a thread that polls (ABinderProcess_setupPolling and
// ABinderProcess_handlePolledCommands). Until one is given, incoming work waits, as on a
// device, and a warning says so once when it has waited for a second. A two-way call made by
// any thread still gets its reply: the caller reads it itself.
#pragma once

#include <android/binder_status.h>
#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Caps the threads the pool may start on its own (joined threads come on top). False once
// the pool has started.
bool ABinderProcess_setThreadPoolMaxThreadCount(uint32_t numThreads);
// Starts the pool with one thread; more start on demand, up to the cap. Later calls do
// nothing.
void ABinderProcess_startThreadPool(void);
// Whether ABinderProcess_startThreadPool has been called in this process.
bool ABinderProcess_isThreadPoolStarted(void);
// The calling thread serves binder work until the process exits; it does not return.
void ABinderProcess_joinThreadPool(void);
// For a thread with its own event loop: *fd receives a descriptor (owned by the platform; do
// not close it) that polls readable whenever binder work waits for this thread; then call
// ABinderProcess_handlePolledCommands. STATUS_UNEXPECTED_NULL for a null fd.
binder_status_t ABinderProcess_setupPolling(int* fd);
// Runs on the calling thread the binder work that waits now (incoming transactions, death
// notifications, replies and releases of the process's connections), then returns
// STATUS_OK; STATUS_INVALID_OPERATION before ABinderProcess_setupPolling.
binder_status_t ABinderProcess_handlePolledCommands(void);

#ifdef __cplusplus
}  // extern "C"
#endif
