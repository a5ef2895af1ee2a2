// A service for the multi-process tests, for what the example service cannot show. It registers
// an IRadioRadar that records, per calling process, the one-way requests it ran: how many, and
// whether their values came in sending order (0, 1, 2, ...). With --big-replies it also
// registers "<instance>.replies", a binder whose transaction 1 answers with a reply of the
// size asked for. It can be slowed down, and on SIGUSR1 it leaves itself no room for another
// thread or for more than a few more descriptors.
//
// Usage: probe_service [--instance NAME] [--threads N] [--work-us N] [--big-replies]
//                      [--no-more-threads] [--descriptors-left N]
// Output, one line each:
//   "probe service: serving NAME (pid P)"                once registered
//   "probe service: pid P ran N requests"                every 1000 requests of a client
//   "probe service: pid P acknowledged after N requests, in order" (or "out of order at V")
//                                                        when a client's acknowledgement runs
//   "probe service: limits set"                          once SIGUSR1 has taken effect
//   "probe service: pid P ran N requests, in order, acknowledged" (or "out of order at V",
//   "not acknowledged")                                  per client on SIGTERM, then "stopped"
#include <aidl/vendor/tazvo/hardware/radio_radar/IRadioRadar.h>
#include <android/binder_ibinder.h>
#include <android/binder_manager.h>
#include <android/binder_parcel.h>
#include <android/binder_process.h>
#include <dirent.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

using aidl::vendor::tazvo::hardware::radio_radar::BnRadioRadar;
using aidl::vendor::tazvo::hardware::radio_radar::IRadioIndicationRadar;
using aidl::vendor::tazvo::hardware::radio_radar::IRadioResponseRadar;

namespace {

class Recorder : public BnRadioRadar {
  public:
    explicit Recorder(std::chrono::microseconds work) : work_(work) {}

    ndk::ScopedAStatus sendRequest(int32_t value, const std::vector<uint8_t>&) override {
        record(value);
        return ndk::ScopedAStatus::ok();
    }
    ndk::ScopedAStatus sendRilRequest(int32_t value, const std::vector<uint8_t>&) override {
        record(value);
        return ndk::ScopedAStatus::ok();
    }
    ndk::ScopedAStatus responseAcknowledgement() override {
        const pid_t pid = AIBinder_getCallingPid();
        std::lock_guard<std::mutex> lk(mu_);
        Client& c = clients_[pid];
        c.acknowledged = true;
        std::printf("probe service: pid %d acknowledged after %llu requests, %s\n", int(pid),
                    static_cast<unsigned long long>(c.ran), order(c).c_str());
        return ndk::ScopedAStatus::ok();
    }
    // Keeps nothing: these tests look only at requests.
    ndk::ScopedAStatus setResponseFunctions(
        const std::shared_ptr<IRadioResponseRadar>&,
        const std::shared_ptr<IRadioIndicationRadar>&) override {
        return ndk::ScopedAStatus::ok();
    }

    void printSummary() {
        std::lock_guard<std::mutex> lk(mu_);
        for (const auto& [pid, c] : clients_) {
            std::printf("probe service: pid %d ran %llu requests, %s, %s\n", int(pid),
                        static_cast<unsigned long long>(c.ran), order(c).c_str(),
                        c.acknowledged ? "acknowledged" : "not acknowledged");
        }
    }

  private:
    struct Client {
        uint64_t ran = 0;
        int64_t next = 0;       // the value expected next
        int64_t firstBad = -1;  // the first value that broke the order
        bool acknowledged = false;
    };

    static std::string order(const Client& c) {
        return c.firstBad < 0 ? "in order" : "out of order at " + std::to_string(c.firstBad);
    }

    void record(int32_t value) {
        if (work_.count() > 0) std::this_thread::sleep_for(work_);
        const pid_t pid = AIBinder_getCallingPid();
        std::lock_guard<std::mutex> lk(mu_);
        Client& c = clients_[pid];
        if (value != c.next && c.firstBad < 0) c.firstBad = value;
        c.next = int64_t(value) + 1;
        if (++c.ran % 1000 == 0) {
            std::printf("probe service: pid %d ran %llu requests\n", int(pid),
                        static_cast<unsigned long long>(c.ran));
        }
    }

    const std::chrono::microseconds work_;
    std::mutex mu_;
    std::map<pid_t, Client> clients_;
};

// Transaction 1 takes an int32 size and answers with exactly that many bytes of reply data
// (a byte array of size - 4 bytes behind its count).
constexpr transaction_code_t kReplyOfSize = 1;

void* keep(void* args) { return args; }
void forget(void*) {}
binder_status_t answerWithSize(AIBinder*, transaction_code_t code, const AParcel* in,
                               AParcel* out) {
    int32_t size = 0;
    if (code != kReplyOfSize) return STATUS_UNKNOWN_TRANSACTION;
    binder_status_t status = AParcel_readInt32(in, &size);
    if (status != STATUS_OK) return status;
    if (size < 4 || size % 4 != 0) return STATUS_BAD_VALUE;
    std::vector<int8_t> bytes(size_t(size) - 4);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = int8_t(i * 7);
    return AParcel_writeByteArray(out, bytes.data(), int32_t(bytes.size()));
}

int openDescriptors() {
    int n = 0;
    if (DIR* d = opendir("/proc/self/fd")) {
        while (dirent* e = readdir(d)) n += e->d_name[0] != '.';
        closedir(d);
        --n;  // the directory's own descriptor
    }
    return n;
}

// Root may start threads whatever its limit says, so root gives up being root first. True
// once starting a thread really fails.
bool forbidNewThreads() {
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) return false;
    const rlimit none{0, 0};
    if (setrlimit(RLIMIT_NPROC, &none) != 0) return false;
    try {
        std::thread([] {}).join();
        return false;
    } catch (const std::system_error&) {
        return true;
    }
}

bool leaveDescriptors(int left) {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return false;
    limit.rlim_cur = rlim_t(openDescriptors() + left);
    return setrlimit(RLIMIT_NOFILE, &limit) == 0;
}

int signalPipe[2] = {-1, -1};

void onSignal(int signal) {
    const int saved = errno;
    const char c = signal == SIGUSR1 ? 'l' : 's';
    (void)!write(signalPipe[1], &c, 1);
    errno = saved;
}

}  // namespace

int main(int argc, char** argv) {
    std::string instance = "probe";
    uint32_t threads = 4;
    long workUs = 0;
    bool bigReplies = false;
    bool noMoreThreads = false;
    int descriptorsLeft = -1;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        if (arg == "--instance" && value) {
            instance = argv[++i];
        } else if (arg == "--threads" && value) {
            threads = uint32_t(std::strtoul(argv[++i], nullptr, 10));
        } else if (arg == "--work-us" && value) {
            workUs = std::strtol(argv[++i], nullptr, 10);
        } else if (arg == "--big-replies") {
            bigReplies = true;
        } else if (arg == "--no-more-threads") {
            noMoreThreads = true;
        } else if (arg == "--descriptors-left" && value) {
            descriptorsLeft = int(std::strtol(argv[++i], nullptr, 10));
        } else {
            std::fprintf(stderr,
                         "usage: %s [--instance NAME] [--threads N] [--work-us N] "
                         "[--big-replies] [--no-more-threads] [--descriptors-left N]\n",
                         argv[0]);
            return 2;
        }
    }

    setvbuf(stdout, nullptr, _IOLBF, 0);
    if (pipe(signalPipe) != 0) return 1;
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGUSR1, &sa, nullptr);

    ABinderProcess_setThreadPoolMaxThreadCount(threads);
    ABinderProcess_startThreadPool();

    auto recorder = ndk::SharedRefBase::make<Recorder>(std::chrono::microseconds(workUs));
    if (AServiceManager_addService(recorder->asBinder().get(), instance.c_str()) != EX_NONE) {
        std::fprintf(stderr, "probe service: cannot register %s\n", instance.c_str());
        return 1;
    }
    if (bigReplies) {
        static AIBinder_Class* const clazz =
            AIBinder_Class_define("binder_host.test.IReplies", keep, forget, answerWithSize);
        AIBinder* replies = AIBinder_new(clazz, nullptr);
        const std::string name = instance + ".replies";
        if (AServiceManager_addService(replies, name.c_str()) != EX_NONE) {
            std::fprintf(stderr, "probe service: cannot register %s\n", name.c_str());
            return 1;
        }
        AIBinder_decStrong(replies);  // the registry holds it
    }
    std::printf("probe service: serving %s (pid %d)\n", instance.c_str(), int(getpid()));

    for (;;) {
        char c;
        const ssize_t r = read(signalPipe[0], &c, 1);
        if (r < 0 && errno == EINTR) continue;
        if (r != 1 || c == 's') break;
        if (noMoreThreads && !forbidNewThreads()) {
            std::printf("probe service: cannot forbid new threads\n");
            return 1;
        }
        if (descriptorsLeft >= 0 && !leaveDescriptors(descriptorsLeft)) {
            std::printf("probe service: cannot limit descriptors\n");
            return 1;
        }
        std::printf("probe service: limits set\n");
    }
    recorder->printSummary();
    std::printf("probe service: stopped\n");
    // Leaves without unwinding the binder threads, which may still be serving.
    std::exit(0);
}
