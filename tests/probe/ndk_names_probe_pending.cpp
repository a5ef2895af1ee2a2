// The rest of the device NDK's binder_manager.h and binder_process.h, one use of each name,
// as in ndk_names_probe.cpp. Not built yet: these names come with the registry and thread-model
// changes made elsewhere. Once they are merged, add this file to the probe's target in
// tests/CMakeLists.txt (and drop this paragraph).
#include <android/binder_ibinder.h>
#include <android/binder_manager.h>
#include <android/binder_process.h>

namespace probe {

void pendingManagerNames(AIBinder* binder) {
    AIBinder_decStrong(AServiceManager_getService("probe.IProbe/default"));
    (void)AServiceManager_isDeclared("probe.IProbe/default");
    AServiceManager_forEachDeclaredInstance("probe.IProbe", nullptr,
                                            [](const char* /*instance*/, void* /*context*/) {});
    (void)AServiceManager_registerLazyService(binder, "probe.IProbe/lazy");
    AServiceManager_forceLazyServicesPersist(true);
    AServiceManager_setActiveServicesCallback(
        [](bool /*hasClients*/, void* /*context*/) { return true; }, nullptr);
    (void)AServiceManager_tryUnregister();
    AServiceManager_reRegister();
    const AServiceManager_AddServiceFlag flags[] = {
        ADD_SERVICE_ALLOW_ISOLATED, ADD_SERVICE_DUMP_FLAG_PRIORITY_CRITICAL,
        ADD_SERVICE_DUMP_FLAG_PRIORITY_HIGH, ADD_SERVICE_DUMP_FLAG_PRIORITY_NORMAL,
        ADD_SERVICE_DUMP_FLAG_PRIORITY_DEFAULT};
    (void)AServiceManager_addServiceWithFlags(binder, "probe.IProbe/flagged", flags[0]);
    (void)AServiceManager_isUpdatableViaApex("probe.IProbe/default");
}

void pendingProcessNames() {
    (void)ABinderProcess_isThreadPoolStarted();
    int fd = -1;
    (void)ABinderProcess_setupPolling(&fd);
    (void)ABinderProcess_handlePolledCommands();
}

}  // namespace probe
