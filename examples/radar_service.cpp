// The radar service: registers IRadioRadar under its instance name, keeps the callbacks each
// client hands it, answers every request through them and sends indications. A client's
// callbacks are dropped as soon as its process is gone.
//
// Usage: radar_service [--instance NAME] [--threads N]
// Stops cleanly on SIGTERM or SIGINT, printing what it served.
#include <aidl/vendor/tazvo/hardware/radio_radar/IRadioRadar.h>
#include <android/binder_ibinder.h>
#include <android/binder_manager.h>
#include <android/binder_process.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "radar_demo_protocol.h"

using aidl::vendor::tazvo::hardware::radio_radar::BnRadioRadar;
using aidl::vendor::tazvo::hardware::radio_radar::IRadioIndicationRadar;
using aidl::vendor::tazvo::hardware::radio_radar::IRadioResponseRadar;
using aidl::vendor::tazvo::hardware::radio_radar::RadioIndicationType;
using aidl::vendor::tazvo::hardware::radio_radar::RadioResponseInfo;

namespace {

// One per process: death notices find it through `live`.
class RadarService : public BnRadioRadar {
  public:
    RadarService() : deathRecipient_(AIBinder_DeathRecipient_new(&RadarService::onClientDied)) {
        live = this;
    }
    ~RadarService() override {
        live = nullptr;
        AIBinder_DeathRecipient_delete(deathRecipient_);
    }

    ndk::ScopedAStatus setResponseFunctions(
        const std::shared_ptr<IRadioResponseRadar>& response,
        const std::shared_ptr<IRadioIndicationRadar>& indication) override {
        const pid_t pid = AIBinder_getCallingPid();
        const uid_t uid = AIBinder_getCallingUid();
        if (!response || !indication) {
            std::printf("radar service: client pid %d uid %u cleared its callbacks\n", int(pid),
                        unsigned(uid));
            forget(pid, 0, /*died=*/false);
            return ndk::ScopedAStatus::ok();
        }
        auto client = std::make_shared<Client>();
        client->response = response;
        client->indication = indication;
        {
            std::lock_guard<std::mutex> lk(mu_);
            client->id = ++lastClientId_;
        }
        // The cookie is the registration's number, not a pointer: a notice that comes after
        // the registration was replaced or cleared finds nothing and does nothing.
        if (AIBinder_linkToDeath(response->asBinder().get(), deathRecipient_,
                                 cookieOf(client->id)) != STATUS_OK) {
            std::printf("radar service: client pid %d is already gone\n", int(pid));
            return ndk::ScopedAStatus::ok();
        }
        std::shared_ptr<Client> replaced;
        size_t count;
        {
            std::lock_guard<std::mutex> lk(mu_);
            replaced = std::move(clients_[pid]);
            clients_[pid] = client;
            count = clients_.size();
        }
        if (replaced) unlink(*replaced);
        std::printf("radar service: client pid %d uid %u registered its callbacks (clients: %zu)\n",
                    int(pid), unsigned(uid), count);
        return ndk::ScopedAStatus::ok();
    }

    ndk::ScopedAStatus sendRequest(int32_t value, const std::vector<uint8_t>& data) override {
        answer(value, data, /*ril=*/false);
        return ndk::ScopedAStatus::ok();
    }

    ndk::ScopedAStatus sendRilRequest(int32_t value, const std::vector<uint8_t>& data) override {
        answer(value, data, /*ril=*/true);
        return ndk::ScopedAStatus::ok();
    }

    ndk::ScopedAStatus responseAcknowledgement() override {
        std::shared_ptr<Client> client = find(AIBinder_getCallingPid());
        if (client) {
            client->indication->rilUnsolChrMsgInd(
                RadioIndicationType::UNSOLICITED_ACK_EXP,
                {radar_demo::kSummaryMarker, int32_t(client->requests.load())});
        }
        return ndk::ScopedAStatus::ok();
    }

    void printSummary() {
        std::lock_guard<std::mutex> lk(mu_);
        std::printf(
            "radar service: answered %llu requests (%llu without callbacks), %zu clients "
            "still registered\n",
            static_cast<unsigned long long>(answered_.load()),
            static_cast<unsigned long long>(unanswered_.load()), clients_.size());
    }

  private:
    struct Client {
        uint64_t id = 0;
        std::shared_ptr<IRadioResponseRadar> response;
        std::shared_ptr<IRadioIndicationRadar> indication;
        std::atomic<uint64_t> requests{0};
    };
    static void* cookieOf(uint64_t id) { return reinterpret_cast<void*>(uintptr_t(id)); }

    static void onClientDied(void* cookie) {
        if (RadarService* service = live) {
            service->forget(0, uint64_t(reinterpret_cast<uintptr_t>(cookie)), /*died=*/true);
        }
    }

    void unlink(const Client& client) {
        AIBinder_unlinkToDeath(client.response->asBinder().get(), deathRecipient_,
                               cookieOf(client.id));
    }

    // Forgets the callbacks of registration `id`, or with id 0 those of `pid`.
    void forget(pid_t pid, uint64_t id, bool died) {
        std::shared_ptr<Client> gone;
        size_t count;
        {
            std::lock_guard<std::mutex> lk(mu_);
            auto it = clients_.begin();
            while (it != clients_.end() && (id != 0 ? it->second->id != id : it->first != pid)) {
                ++it;
            }
            if (it == clients_.end()) return;
            pid = it->first;
            gone = std::move(it->second);
            clients_.erase(it);
            count = clients_.size();
        }
        if (died) {
            std::printf(
                "radar service: client pid %d is gone; dropped its callbacks (clients: %zu)\n",
                int(pid), count);
        } else {
            unlink(*gone);
        }
    }

    std::shared_ptr<Client> find(pid_t pid) {
        std::lock_guard<std::mutex> lk(mu_);
        auto it = clients_.find(pid);
        return it == clients_.end() ? nullptr : it->second;
    }

    void answer(int32_t value, const std::vector<uint8_t>& data, bool ril) {
        std::shared_ptr<Client> client = find(AIBinder_getCallingPid());
        if (!client) {
            ++unanswered_;
            return;
        }
        ++client->requests;
        ++answered_;
        RadioResponseInfo info;
        info.firstInt32 = value;
        info.secondInt32 = int32_t(data.size());
        info.thirdInt32 = radar_demo::checksum(data);
        const std::vector<uint8_t> payload = radar_demo::responsePayload(value, data);
        // A client that went away makes these fail; its death notice cleans up.
        if (ril) {
            client->response->sendRilResponse(info, payload);
        } else {
            client->response->sendResponse(info, payload);
        }
        if (value % radar_demo::kIndicationEvery == 0) {
            client->indication->radarInd(RadioIndicationType::UNSOLICITED,
                                         radar_demo::indicationBytes(value));
            client->indication->rilUnsolChrMsgInd(RadioIndicationType::UNSOLICITED,
                                                  radar_demo::indicationInts(value));
        }
    }

    static inline std::atomic<RadarService*> live{nullptr};
    AIBinder_DeathRecipient* const deathRecipient_;
    std::mutex mu_;
    std::map<pid_t, std::shared_ptr<Client>> clients_;
    uint64_t lastClientId_ = 0;
    std::atomic<uint64_t> answered_{0};
    std::atomic<uint64_t> unanswered_{0};
};

int stopPipe[2] = {-1, -1};

void onStopSignal(int) {
    const int saved = errno;
    const char c = 's';
    (void)!write(stopPipe[1], &c, 1);
    errno = saved;
}

}  // namespace

int main(int argc, char** argv) {
    std::string instance = radar_demo::kInstance;
    uint32_t threads = 4;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--instance" && i + 1 < argc) {
            instance = argv[++i];
        } else if (arg == "--threads" && i + 1 < argc) {
            threads = uint32_t(std::strtoul(argv[++i], nullptr, 10));
        } else {
            std::fprintf(stderr, "usage: %s [--instance NAME] [--threads N]\n", argv[0]);
            return 2;
        }
    }

    // One line at a time, also into a pipe: whoever watches sees each as it happens.
    setvbuf(stdout, nullptr, _IOLBF, 0);
    if (pipe(stopPipe) != 0) return 1;
    struct sigaction sa {};
    sa.sa_handler = onStopSignal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);

    ABinderProcess_setThreadPoolMaxThreadCount(threads);
    ABinderProcess_startThreadPool();

    std::shared_ptr<RadarService> service = ndk::SharedRefBase::make<RadarService>();
    const binder_exception_t ex =
        AServiceManager_addService(service->asBinder().get(), instance.c_str());
    if (ex != EX_NONE) {
        std::fprintf(stderr, "radar service: cannot register %s (exception %d)\n", instance.c_str(),
                     int(ex));
        return 1;
    }
    std::printf("radar service: serving %s (pid %d)\n", instance.c_str(), int(getpid()));

    char c;
    while (read(stopPipe[0], &c, 1) < 0 && errno == EINTR) {
    }
    service->printSummary();
    std::printf("radar service: stopped\n");
    // Leaves without unwinding the binder threads, which may still be serving; the registry
    // removes its socket file at exit.
    std::exit(0);
}
