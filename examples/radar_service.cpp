// The radar service: registers IRadioRadar under its instance name, keeps the callbacks each
// client hands it, answers every request through them and sends indications. A client's
// callbacks are dropped as soon as its process is gone. Its dump tells clients, requests
// answered, requests being handled and uptime.
//
// Usage: radar_service [--instance NAME] [--threads N]   (--help explains them)
// Stops cleanly on SIGTERM or SIGINT, printing what it served.
#include <aidl/vendor/tazvo/hardware/radio_radar/IRadioRadar.h>
#include <android/binder_ibinder.h>
#include <android/binder_manager.h>
#include <android/binder_process.h>
#include <getopt.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "example_options.h"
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
    // The name is kept only for the dump; main registers the service under it. `live` is set here
    // because a death notice brings a cookie and no object.
    explicit RadarService(std::string instance)
        : instance_(std::move(instance)),
          deathRecipient_(AIBinder_DeathRecipient_new(&RadarService::onClientDied)) {
        live = this;
    }
    ~RadarService() override {
        live = nullptr;
        AIBinder_DeathRecipient_delete(deathRecipient_);
    }

    // Registers the calling process, replacing what it registered before. If either callback is
    // null the registration is cleared instead, so a stored Client has both and the code that
    // answers need not test them. The new entry counts its requests from zero.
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
            // Counting starts at 1, which leaves 0 free to mean "search by pid" in forget().
            client->id = ++lastClientId_;
        }
        // The cookie is the registration's number, not a pointer: a notice that comes after
        // the registration was replaced or cleared finds nothing and does nothing.
        if (AIBinder_linkToDeath(response->asBinder().get(), deathRecipient_,
                                 cookieOf(client->id)) != STATUS_OK) {
            // Nothing is stored, and clients_ stays as it was.
            std::printf("radar service: client pid %d is already gone\n", int(pid));
            return ndk::ScopedAStatus::ok();
        }
        std::shared_ptr<Client> replaced;
        size_t count;
        {
            std::lock_guard<std::mutex> lk(mu_);
            // For a process without a registration, operator[] creates an empty entry, so
            // `replaced` is null and there is nothing to unlink. The count is taken after the new
            // entry is in place.
            replaced = std::move(clients_[pid]);
            clients_[pid] = client;
            count = clients_.size();
        }
        // Done after mu_ is released, like the other calls into the binder library. The old
        // registration's own number is its cookie, so the new link is not touched.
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

    // Sends the caller the number of requests counted since it registered, which the demo client
    // compares with its own total. A process without a registration gets no indication, but the
    // call still succeeds.
    ndk::ScopedAStatus responseAcknowledgement() override {
        std::shared_ptr<Client> client = find(AIBinder_getCallingPid());
        if (client) {
            client->indication->rilUnsolChrMsgInd(
                RadioIndicationType::UNSOLICITED_ACK_EXP,
                {radar_demo::kSummaryMarker, int32_t(client->requests.load())});
        }
        return ndk::ScopedAStatus::ok();
    }

    // `--brief` gives the one-line summary only.
    binder_status_t dump(int fd, const char** args, uint32_t numArgs) override {
        // Arguments are checked before any figures are printed, so an unknown one yields just the
        // error line and STATUS_BAD_VALUE.
        bool brief = false;
        for (uint32_t i = 0; i < numArgs; ++i) {
            if (std::strcmp(args[i], "--brief") == 0) {
                brief = true;
            } else {
                dprintf(fd, "radar service: unknown dump argument '%s' (known: --brief)\n",
                        args[i]);
                return STATUS_BAD_VALUE;
            }
        }
        const double uptime =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
        // Holds clients_ still for the count and the list below. The request counters are atomics
        // that change without this lock, so the figures may come from slightly different moments.
        std::lock_guard<std::mutex> lk(mu_);
        dprintf(fd, "%s: %zu clients, %llu requests answered, %llu being handled, up %.1f s\n",
                instance_.c_str(), clients_.size(),
                static_cast<unsigned long long>(answered_.load()),
                static_cast<unsigned long long>(inProgress_.load()), uptime);
        if (brief) return STATUS_OK;
        dprintf(fd, "  pid:                      %d\n", int(getpid()));
        dprintf(fd, "  uptime:                   %.1f s\n", uptime);
        dprintf(fd, "  clients:                  %zu\n", clients_.size());
        dprintf(fd, "  requests answered:        %llu\n",
                static_cast<unsigned long long>(answered_.load()));
        dprintf(fd, "  requests without callbacks: %llu\n",
                static_cast<unsigned long long>(unanswered_.load()));
        dprintf(fd, "  queue depth:              %llu (requests being handled now)\n",
                static_cast<unsigned long long>(inProgress_.load()));
        for (const auto& [pid, client] : clients_) {
            dprintf(fd, "  client pid %d: %llu requests\n", int(pid),
                    static_cast<unsigned long long>(client->requests.load()));
        }
        return STATUS_OK;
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
    // One registration. It is shared, so a request being answered keeps its callbacks alive even
    // if the registration is dropped or replaced meanwhile.
    struct Client {
        uint64_t id = 0;
        std::shared_ptr<IRadioResponseRadar> response;
        std::shared_ptr<IRadioIndicationRadar> indication;
        // Atomic because several binder threads may serve the same client at once.
        std::atomic<uint64_t> requests{0};
    };
    static void* cookieOf(uint64_t id) { return reinterpret_cast<void*>(uintptr_t(id)); }

    // Runs for the death notice of one registration. The pid passed on is 0 and unused, because a
    // nonzero id decides the search in forget().
    static void onClientDied(void* cookie) {
        if (RadarService* service = live) {
            service->forget(0, uint64_t(reinterpret_cast<uintptr_t>(cookie)), /*died=*/true);
        }
    }

    // The cookie has to be the one given when linking, as it is part of what identifies the link.
    void unlink(const Client& client) {
        AIBinder_unlinkToDeath(client.response->asBinder().get(), deathRecipient_,
                               cookieOf(client.id));
    }

    // Forgets the callbacks of registration `id`, or with id 0 those of `pid`.
    void forget(pid_t pid, uint64_t id, bool died) {
        // Declared outside the locked block so that the last reference to the callbacks, if this
        // is it, is released after mu_.
        std::shared_ptr<Client> gone;
        size_t count;
        {
            std::lock_guard<std::mutex> lk(mu_);
            auto it = clients_.begin();
            // The map is keyed by pid, so a search by id walks the entries. If pid 100 registered
            // as 1 and then again as 2, a late notice for 1 matches nothing and registration 2
            // stays.
            while (it != clients_.end() && (id != 0 ? it->second->id != id : it->first != pid)) {
                ++it;
            }
            if (it == clients_.end()) return;
            // A death notice came without a pid; the entry supplies it for the message.
            pid = it->first;
            gone = std::move(it->second);
            clients_.erase(it);
            count = clients_.size();
        }
        // A delivered notice has used up its link, so only a client that is still alive needs
        // unlinking.
        if (died) {
            std::printf(
                "radar service: client pid %d is gone; dropped its callbacks (clients: %zu)\n",
                int(pid), count);
        } else {
            unlink(*gone);
        }
    }

    // Returns its own reference, so the caller can use the client after mu_ is released. Null
    // means the process has no registration.
    std::shared_ptr<Client> find(pid_t pid) {
        std::lock_guard<std::mutex> lk(mu_);
        auto it = clients_.find(pid);
        return it == clients_.end() ? nullptr : it->second;
    }

    // inProgress_ covers the callbacks as well as the lookup, so the dump's queue depth includes
    // requests still being answered.
    void answer(int32_t value, const std::vector<uint8_t>& data, bool ril) {
        ++inProgress_;
        answerFor(find(AIBinder_getCallingPid()), value, data, ril);
        --inProgress_;
    }

    void answerFor(const std::shared_ptr<Client>& client, int32_t value,
                   const std::vector<uint8_t>& data, bool ril) {
        // A request from an unregistered process has nowhere to send an answer. It is counted
        // apart, so answered_ and unanswered_ together make up all requests handled.
        if (!client) {
            ++unanswered_;
            return;
        }
        // Counted before the callbacks go out, so whoever has received an answer is already
        // included in the figures.
        ++client->requests;
        ++answered_;
        RadioResponseInfo info;
        info.firstInt32 = value;
        info.secondInt32 = int32_t(data.size());
        info.thirdInt32 = radar_demo::checksum(data);
        // Always one byte longer than the request, so an empty request still gets a one-byte
        // payload. For value 258 and bytes {1, 2}: reversed {2, 1}, XOR with 2 gives {0, 3}, and
        // 258 >> 8 appends 1, giving {0, 3, 1}.
        const std::vector<uint8_t> payload = radar_demo::responsePayload(value, data);
        // A client that went away makes these fail; its death notice cleans up.
        if (ril) {
            client->response->sendRilResponse(info, payload);
        } else {
            client->response->sendResponse(info, payload);
        }
        // Value 0 counts as a multiple, so a client's first request already brings both
        // indications. They follow the response.
        if (value % radar_demo::kIndicationEvery == 0) {
            client->indication->radarInd(RadioIndicationType::UNSOLICITED,
                                         radar_demo::indicationBytes(value));
            client->indication->rilUnsolChrMsgInd(RadioIndicationType::UNSOLICITED,
                                                  radar_demo::indicationInts(value));
        }
    }

    static inline std::atomic<RadarService*> live{nullptr};
    const std::string instance_;
    const std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
    AIBinder_DeathRecipient* const deathRecipient_;
    std::mutex mu_;
    // Keyed by calling pid, so a process has at most one registration. Guarded by mu_, as is
    // lastClientId_.
    std::map<pid_t, std::shared_ptr<Client>> clients_;
    uint64_t lastClientId_ = 0;
    std::atomic<uint64_t> answered_{0};
    std::atomic<uint64_t> unanswered_{0};
    std::atomic<uint64_t> inProgress_{0};
};

// Carries the stop request from the signal handler to main, which sleeps in read() on the other
// end.
int stopPipe[2] = {-1, -1};

// Limited to write(), which is allowed in a signal handler; printing and locking are left to main.
// errno is restored because the handler may interrupt code that is about to read it.
void onStopSignal(int) {
    const int saved = errno;
    const char c = 's';
    (void)!write(stopPipe[1], &c, 1);
    errno = saved;
}

constexpr const char* kUsage = "usage: radar_service [--instance NAME] [--threads N]\n";

constexpr const char* kHelp =
    "Serves IRadioRadar in the host registry until SIGTERM or SIGINT.\n"
    "\n"
    "  --instance NAME  the instance name to register, 1 to 127 characters from\n"
    "                   [A-Za-z0-9._/-] (default: "
    "vendor.tazvo.hardware.radio_radar.IRadioRadar/default)\n"
    "  --threads N      most binder threads, 1 to 64 (default: 4)\n"
    "  --help           this text\n"
    "\n"
    "The registry directory is $BINDER_REGISTRY_DIR, else $XDG_RUNTIME_DIR/binder-registry,\n"
    "else /tmp/binder-registry-<uid>. Exit status: 0 stopped cleanly; 1 could not register;\n"
    "2 bad options.\n";

}  // namespace

int main(int argc, char** argv) {
    constexpr const char* kProgram = "radar service";
    static const option kOptions[] = {
        {"instance", required_argument, nullptr, 'i'},
        {"threads", required_argument, nullptr, 't'},
        {"help", no_argument, nullptr, 'h'},
        {nullptr, 0, nullptr, 0},
    };
    std::string instance = radar_demo::kInstance;
    long long threads = 4;
    int opt;
    while ((opt = getopt_long(argc, argv, "", kOptions, nullptr)) != -1) {
        switch (opt) {
            case 'i':
                instance = optarg;
                break;
            case 't':
                if (!radar_demo::parseNumber(kProgram, "--threads", optarg, 1, 64, &threads)) {
                    return radar_demo::kExitUsage;
                }
                break;
            case 'h':
                std::printf("%s\n%s", kUsage, kHelp);
                return 0;
            default:
                radar_demo::badUsage(argv[0], kUsage);
                return radar_demo::kExitUsage;
        }
    }
    if (optind < argc) {
        std::fprintf(stderr, "%s: unexpected argument '%s'\n", kProgram, argv[optind]);
        radar_demo::badUsage(argv[0], kUsage);
        return radar_demo::kExitUsage;
    }

    // One line at a time, also into a pipe: whoever watches sees each as it happens.
    setvbuf(stdout, nullptr, _IOLBF, 0);
    // The pipe must exist before the handlers are installed, since the handler writes to it.
    if (pipe(stopPipe) != 0) return 1;
    struct sigaction sa {};
    sa.sa_handler = onStopSignal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);

    ABinderProcess_setThreadPoolMaxThreadCount(uint32_t(threads));
    // Started before the service is registered, so that threads are there to serve as soon as
    // clients can find the name.
    ABinderProcess_startThreadPool();

    std::shared_ptr<RadarService> service = ndk::SharedRefBase::make<RadarService>(instance);
    const binder_exception_t ex =
        AServiceManager_addService(service->asBinder().get(), instance.c_str());
    // A refused name is a usage error with exit status 2; other registration failures exit with 1.
    if (ex == EX_ILLEGAL_ARGUMENT) {
        std::fprintf(stderr,
                     "%s: --instance '%s' is not an instance name: 1 to 127 characters from "
                     "[A-Za-z0-9._/-]\n",
                     kProgram, instance.c_str());
        return radar_demo::kExitUsage;
    }
    if (ex != EX_NONE) {
        std::fprintf(stderr, "radar service: cannot register %s (exception %d)\n", instance.c_str(),
                     int(ex));
        return 1;
    }
    std::printf("radar service: serving %s (pid %d)\n", instance.c_str(), int(getpid()));

    char c;
    // One byte is enough to stop. A read interrupted by the signal itself returns EINTR and is
    // repeated, and then finds the byte the handler wrote.
    while (read(stopPipe[0], &c, 1) < 0 && errno == EINTR) {
    }
    service->printSummary();
    std::printf("radar service: stopped\n");
    // Leaves without unwinding the binder threads, which may still be serving; the registry
    // removes its socket file at exit.
    std::exit(0);
}
