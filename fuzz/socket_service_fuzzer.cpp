// Feeds arbitrary bytes to a live radar service through a real socket, as a hostile client
// would. The fuzzer's process serves an IRadioRadar through the registry (in a private
// directory); each input is one new connection that passes the registry's name handshake,
// sends what the input makes, and then shuts its writing side. The input is done once the
// service has closed its side (reading everything it answered meanwhile); by then nothing of
// the connection may remain in the process: no binder and no socket. A service that never
// closes, or that keeps something, aborts the run.
//
// The input's first byte chooses the opening: bit 0 sends the HELLO first; bit 1 makes the
// rest a list of frame records that the fuzzer encodes with the protocol's encoder, so that
// most frames pass the trailer checks and reach the connection's logic; without it the rest
// goes out as raw bytes. A record: type, flags, handle, code (also a release's count),
// status, 2 bytes of id, an object count (0 to 3) and that many objects (offset in words,
// kind, handle), then whether the payload begins with the radar transaction header, 2 bytes
// of payload length and the payload (as much of it as the input still holds).
#include <aidl/vendor/tazvo/hardware/radio_radar/IRadioRadar.h>
#include <android/binder_ibinder.h>
#include <android/binder_interface_utils.h>
#include <android/binder_manager.h>
#include <android/binder_parcel.h>
#include <android/binder_process.h>
#include <binder_host/inspect.h>
#include <binder_host/registry.h>
#include <dirent.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "connection/protocol.h"

namespace rr = aidl::vendor::tazvo::hardware::radio_radar;
using Clock = std::chrono::steady_clock;

namespace {

constexpr char kInstance[] = "fuzz.radar";
// Far longer than any input takes: a connection still open after it is a hang.
constexpr auto kPatience = std::chrono::seconds(10);

// Keeps nothing it is given, so that a finished connection leaves nothing behind.
class Radar : public rr::BnRadioRadar {
  public:
    ndk::ScopedAStatus responseAcknowledgement() override { return ndk::ScopedAStatus::ok(); }
    ndk::ScopedAStatus sendRequest(int32_t, const std::vector<uint8_t>& data) override {
        seen += data.size();
        return ndk::ScopedAStatus::ok();
    }
    ndk::ScopedAStatus setResponseFunctions(
        const std::shared_ptr<rr::IRadioResponseRadar>& response,
        const std::shared_ptr<rr::IRadioIndicationRadar>& indication) override {
        seen += (response != nullptr) + (indication != nullptr);
        return ndk::ScopedAStatus::ok();
    }
    ndk::ScopedAStatus sendRilRequest(int32_t, const std::vector<uint8_t>& data) override {
        seen += data.size();
        return ndk::ScopedAStatus::fromStatus(STATUS_BAD_VALUE);
    }
    std::atomic<size_t> seen{0};
};

// Sockets among this process's descriptors: the service's listening socket and whatever its
// connections still hold (the fuzzer's own files do not count).
int openSockets() {
    int n = 0;
    if (DIR* d = opendir("/proc/self/fd")) {
        char target[64];
        while (dirent* e = readdir(d)) {
            const std::string link = std::string("/proc/self/fd/") + e->d_name;
            const ssize_t len = readlink(link.c_str(), target, sizeof target - 1);
            n += len > 7 && std::strncmp(target, "socket:", 7) == 0;
        }
        closedir(d);
    }
    return n;
}

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "socket_service_fuzzer: %s\n", what);
    std::abort();
}

struct Service {
    std::string directory;
    sockaddr_un address{};
    std::shared_ptr<Radar> radar;
    int64_t binders = 0;
    int sockets = 0;
};

void removeDirectory();

Service& service() {
    static Service* const s = [] {
        auto* s = new Service;
        char name[] = "/tmp/binder-fuzz-XXXXXX";
        if (mkdtemp(name) == nullptr) fail("no directory for the registry");
        s->directory = name;
        AIBinderHost_Registry_setDirectory(name);
        ABinderProcess_startThreadPool();
        // Registered before the registry's own clean-up, so that it runs after it.
        std::atexit(removeDirectory);
        s->radar = ndk::SharedRefBase::make<Radar>();
        if (AServiceManager_addService(s->radar->asBinder().get(), kInstance) != EX_NONE) {
            fail("cannot register the service");
        }
        // The directory holds the service's socket and its entry file.
        std::string socket;
        if (DIR* d = opendir(name)) {
            while (dirent* e = readdir(d)) {
                const std::string file = e->d_name;
                const std::string suffix = ".sock";
                if (file.size() > suffix.size() &&
                    file.compare(file.size() - suffix.size(), suffix.size(), suffix) == 0) {
                    socket = s->directory + "/" + file;
                }
            }
            closedir(d);
        }
        if (socket.empty() || socket.size() >= sizeof s->address.sun_path) fail("no socket");
        s->address.sun_family = AF_UNIX;
        std::memcpy(s->address.sun_path, socket.c_str(), socket.size() + 1);
        s->binders = AIBinderHost_liveBinderCount();
        s->sockets = openSockets();
        return s;
    }();
    return *s;
}

// At exit, after the registry has removed its socket file.
void removeDirectory() { rmdir(service().directory.c_str()); }

bool waitFor(int fd, short events, Clock::time_point deadline) {
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return false;
        pollfd p{fd, events, 0};
        const int r = poll(&p, 1, int(left));
        if (r > 0) return true;
        if (r < 0 && errno != EINTR) return false;
    }
}

// Drains what the service sent; false once it has closed its side.
bool drain(int fd) {
    uint8_t sink[65536];
    for (;;) {
        const ssize_t r = recv(fd, sink, sizeof sink, MSG_DONTWAIT);
        if (r > 0) continue;
        if (r == 0) return false;
        if (errno == EINTR) continue;
        return errno == EAGAIN || errno == EWOULDBLOCK;
    }
}

// Sends all of `bytes`, reading what the service answers meanwhile so that neither side can
// block the other; false once the service has closed.
bool sendAll(int fd, const uint8_t* bytes, size_t size, Clock::time_point deadline) {
    size_t done = 0;
    while (done < size) {
        const ssize_t r = send(fd, bytes + done, size - done, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (r > 0) {
            done += size_t(r);
            continue;
        }
        if (r < 0 && errno == EINTR) continue;
        if (r < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return false;
        if (!drain(fd)) return false;
        if (!waitFor(fd, POLLIN | POLLOUT, deadline)) fail("the service stopped reading");
    }
    return true;
}

// Takes bytes off the front of an input; past its end every byte reads as zero.
class Reader {
  public:
    Reader(const uint8_t* data, size_t size) : data_(data), left_(size) {}
    bool empty() const { return left_ == 0; }
    uint8_t byte() {
        if (left_ == 0) return 0;
        --left_;
        return *data_++;
    }
    uint16_t u16() { return uint16_t(byte() | byte() << 8); }
    std::vector<uint8_t> bytes(size_t n) {
        n = std::min(n, left_);
        std::vector<uint8_t> out(data_, data_ + n);
        data_ += n;
        left_ -= n;
        return out;
    }

  private:
    const uint8_t* data_;
    size_t left_;
};

// What AIBinder_prepareTransaction writes in front of a radar transaction's arguments.
std::vector<uint8_t> radarHeader() {
    AParcel* in = nullptr;
    if (AIBinder_prepareTransaction(service().radar->asBinder().get(), &in) != STATUS_OK) {
        fail("cannot prepare a transaction");
    }
    std::vector<uint8_t> header(size_t(AParcel_getDataSize(in)));
    if (AParcel_marshal(in, header.data(), 0, header.size()) != STATUS_OK) fail("no header");
    AParcel_delete(in);
    return header;
}

// The frame that `header`, `objects` and `payload` make, as the protocol's encoder lays it out.
std::vector<uint8_t> encoded(const binder_host::FrameHeader& header,
                             const std::vector<binder_host::WireObject>& objects,
                             const std::vector<uint8_t>& payload) {
    binder_host::Buffer frame;
    if (!frame.assign(payload.data(), payload.size()) ||
        !binder_host::encodeFrame(header, objects, &frame)) {
        std::abort();
    }
    return std::vector<uint8_t>(frame.begin(), frame.end());
}

// Appends an encoded frame to `wire` behind its length prefix, as the socket carries it.
void appendFramed(const std::vector<uint8_t>& frame, std::vector<uint8_t>* wire) {
    const uint32_t n = uint32_t(frame.size());
    wire->insert(wire->end(), {uint8_t(n), uint8_t(n >> 8), uint8_t(n >> 16), uint8_t(n >> 24)});
    wire->insert(wire->end(), frame.begin(), frame.end());
}

// The codes worth reaching: 0, every ordinary code and one past, and the meta codes.
constexpr transaction_code_t kCodes[] = {0, 1, 2, 3, 4, 5, 0x00fffffe, 0x00ffffff};

// Appends the frames the records of `input` describe to `wire`.
void encodeRecords(Reader input, std::vector<uint8_t>* wire) {
    static const std::vector<uint8_t> header = radarHeader();
    while (!input.empty()) {
        binder_host::FrameHeader frame;
        frame.type = binder_host::FrameType(1 + input.byte() % 10);
        const uint8_t flags = input.byte();
        frame.flags = (flags & 1 ? FLAG_ONEWAY : 0) | (flags & 2 ? 0x10000000u : 0);
        frame.handle = input.byte() % 4;
        frame.code = kCodes[input.byte() % (sizeof kCodes / sizeof kCodes[0])];
        frame.status = int8_t(input.byte());
        frame.count = frame.code;
        frame.id = input.u16();
        std::vector<binder_host::WireObject> objects(input.byte() % 4);
        for (binder_host::WireObject& object : objects) {
            object.offset = uint32_t(input.byte()) * 4;
            object.kind = binder_host::WireKind(1 + input.byte() % 2);
            object.handle = input.byte() % 4;
        }
        std::vector<uint8_t> payload;
        if (input.byte() & 1) payload = header;
        const std::vector<uint8_t> rest = input.bytes(input.u16());
        payload.insert(payload.end(), rest.begin(), rest.end());
        appendFramed(encoded(frame, objects, payload), wire);
    }
}

}  // namespace

// The service ends a connection on its binder threads after the socket has closed, so not
// every allocation of an input is freed by the time the input returns, and libFuzzer's leak
// check after each input would report work still in flight. This fuzzer checks instead that
// each connection's binders and sockets are gone; LeakSanitizer's check at exit still runs.
// A -detect_leaks given on the command line comes later and wins.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    static char noCheckPerInput[] = "-detect_leaks=0";
    static std::vector<char*> args(*argv, *argv + *argc);
    args.insert(args.begin() + 1, noCheckPerInput);
    args.push_back(nullptr);
    *argc += 1;
    *argv = args.data();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Service& s = service();
    if (size == 0) return 0;
    const auto deadline = Clock::now() + kPatience;
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 ||
        connect(fd, reinterpret_cast<const sockaddr*>(&s.address), sizeof s.address) != 0) {
        fail("cannot connect to the service");
    }
    std::vector<uint8_t> opening{uint8_t(std::strlen(kInstance))};
    opening.insert(opening.end(), kInstance, kInstance + std::strlen(kInstance));
    uint8_t answer = 0;
    if (!sendAll(fd, opening.data(), opening.size(), deadline) || !waitFor(fd, POLLIN, deadline) ||
        recv(fd, &answer, 1, 0) != 1 || answer != 1) {
        fail("the service refused the name handshake");
    }
    std::vector<uint8_t> wire;
    if ((data[0] & 1) != 0) {
        appendFramed(encoded(binder_host::helloHeader(binder_host::Hello{}), {}, {}), &wire);
    }
    if ((data[0] & 2) != 0) {
        encodeRecords(Reader(data + 1, size - 1), &wire);
    } else {
        wire.insert(wire.end(), data + 1, data + size);
    }
    sendAll(fd, wire.data(), wire.size(), deadline);
    shutdown(fd, SHUT_WR);
    while (drain(fd)) {
        if (!waitFor(fd, POLLIN, deadline)) fail("the service never closed the connection");
    }
    close(fd);

    // The connection's teardown runs on a binder thread just after the close.
    while (AIBinderHost_liveBinderCount() != s.binders || openSockets() != s.sockets) {
        if (Clock::now() > deadline) fail("a finished connection left binders or sockets");
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return 0;
}
