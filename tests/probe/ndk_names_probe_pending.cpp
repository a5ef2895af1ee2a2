// The rest of the device NDK's binder_process.h, one use of each name, as in
// ndk_names_probe.cpp. Not built yet: these names come with the thread-model change made
// elsewhere. Once it is merged, move these uses into ndk_names_probe.cpp (and delete this
// file).
#include <android/binder_process.h>

namespace probe {

void pendingProcessNames() {
    (void)ABinderProcess_isThreadPoolStarted();
    int fd = -1;
    (void)ABinderProcess_setupPolling(&fd);
    (void)ABinderProcess_handlePolledCommands();
}

}  // namespace probe
