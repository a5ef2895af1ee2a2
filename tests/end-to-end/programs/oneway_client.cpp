// A client for the multi-process tests: sends --count one-way requests to a radar service
// (values 0, 1, 2, ... in that order, --size bytes of data each), then responseAcknowledgement,
// then one two-way call, whose answer shows that the service has read everything before it.
// Then it exits, or with --hold waits to be killed.
//
// Usage: oneway_client [--instance NAME] --count N [--size BYTES] [--hold]
// Output: "oneway client: N requests and the acknowledgement accepted", then
// "oneway client: two-way call answered" (or a line saying what failed, and exit code 1).
#include <aidl/vendor/tazvo/hardware/radio_radar/IRadioRadar.h>
#include <android/binder_ibinder.h>
#include <android/binder_manager.h>
#include <android/binder_process.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

using aidl::vendor::tazvo::hardware::radio_radar::IRadioRadar;

int main(int argc, char** argv) {
    std::string instance = "probe";
    long count = -1;
    size_t size = 16;
    bool hold = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--instance" && i + 1 < argc) {
            instance = argv[++i];
        } else if (arg == "--count" && i + 1 < argc) {
            count = std::strtol(argv[++i], nullptr, 10);
        } else if (arg == "--size" && i + 1 < argc) {
            size = size_t(std::strtoul(argv[++i], nullptr, 10));
        } else if (arg == "--hold") {
            hold = true;
        } else {
            count = -1;
            break;
        }
    }
    if (count < 0) {
        std::fprintf(stderr, "usage: %s [--instance NAME] --count N [--size BYTES] [--hold]\n",
                     argv[0]);
        return 2;
    }

    setvbuf(stdout, nullptr, _IOLBF, 0);
    ABinderProcess_startThreadPool();
    ndk::SpAIBinder binder(AServiceManager_waitForService(instance.c_str()));
    std::shared_ptr<IRadioRadar> radar = IRadioRadar::fromBinder(binder);
    if (!radar) {
        std::printf("oneway client: %s is not an IRadioRadar\n", instance.c_str());
        return 1;
    }
    const std::vector<uint8_t> data(size, 0x3c);
    for (long v = 0; v < count; ++v) {
        const ndk::ScopedAStatus status = radar->sendRequest(int32_t(v), data);
        if (!status.isOk()) {
            std::printf("oneway client: request %ld failed: %s\n", v,
                        status.getDescription().c_str());
            return 1;
        }
    }
    const ndk::ScopedAStatus ack = radar->responseAcknowledgement();
    if (!ack.isOk()) {
        std::printf("oneway client: the acknowledgement failed: %s\n",
                    ack.getDescription().c_str());
        return 1;
    }
    std::printf("oneway client: %ld requests and the acknowledgement accepted\n", count);
    const binder_status_t ping = AIBinder_ping(binder.get());
    if (ping != STATUS_OK) {
        std::printf("oneway client: the two-way call failed: %d\n", int(ping));
        return 1;
    }
    std::printf("oneway client: two-way call answered\n");
    while (hold) pause();
    return 0;
}
