/*
 * Works out how many bytes each kind of radar call takes on a socket, and opens connections that
 * finish their handshake and then stay idle. For the sizes, measureFrameSizes puts a service and a
 * response callback each behind a loopback connection and makes real calls through their proxies.
 * An observer notes the size of each delivery, and frameBytes turns that into the length of the
 * whole frame. openIdleConnection instead speaks the handshake by hand over a Unix socket and
 * hands the descriptor to its caller.
 */
#include "wire.h"

#include <android/binder_ibinder.h>
#include <binder_host/loopback.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>

#include "connection/protocol.h"
#include "radar_roles.h"

namespace bench {
namespace {

// The socket carrier puts a little-endian uint32 length before every frame.
constexpr size_t kLengthPrefix = 4;

// Encodes a frame around a payload of the given size and measures it. Only the length matters, so
// the payload is never filled in. A result of 0 means failure, as a real frame has at least its 4
// prefix bytes.
size_t frameBytes(size_t payloadBytes) {
    binder_host::Buffer frame;
    if (!frame.resizeForOverwrite(payloadBytes) ||
        !binder_host::encodeFrame(binder_host::FrameHeader{}, {}, &frame)) {
        return 0;
    }
    return kLengthPrefix + frame.size();
}

// The last transaction a loopback connection delivered.
struct Delivered {
    // Guards the three fields below, which observe overwrites at each delivery.
    std::mutex mu;
    transaction_code_t code = 0;
    binder_flags_t flags = 0;
    size_t size = 0;

    static void observe(void* cookie, transaction_code_t code, binder_flags_t flags, const uint8_t*,
                        size_t size) {
        // The cookie is the delivered_ member that Weighed registered.
        auto* self = static_cast<Delivered*>(cookie);
        std::lock_guard<std::mutex> lock(self->mu);
        self->code = code;
        self->flags = flags;
        self->size = size;
    }
    size_t lastSize() {
        std::lock_guard<std::mutex> lock(mu);
        return size;
    }
};

// A local object behind a loopback connection whose deliveries are weighed.
class Weighed {
  public:
    // The connection keeps the address of delivered_, so this object must stay where it is for as
    // long as the connection exists.
    explicit Weighed(const ndk::SpAIBinder& local) {
        AIBinder* remote = nullptr;
        loopback_ = AIBinderHost_Loopback_new(local.get(), &remote);
        remote_.set(remote);
        if (loopback_ != nullptr) {
            AIBinderHost_Loopback_setObserver(loopback_, &Delivered::observe, &delivered_);
        }
    }
    ~Weighed() {
        // The proxy is released before its connection is deleted. Left to the member destructors,
        // it would go only after this body and outlive the connection. delivered_ is still alive
        // here, so a late delivery has somewhere to write.
        remote_.set(nullptr);
        AIBinderHost_Loopback_delete(loopback_);
    }
    bool ok() const { return remote_.get() != nullptr; }
    const ndk::SpAIBinder& remote() const { return remote_; }
    Delivered& delivered() { return delivered_; }

  private:
    Delivered delivered_;
    AIBinderHost_Loopback* loopback_ = nullptr;
    ndk::SpAIBinder remote_;
};

// Returns false so that a caller can record the reason and leave in one statement.
bool fail(std::string* error, const char* what) {
    *error = what;
    return false;
}

// A stream socket may take only part of the data: if 600 of 1000 bytes go out, the next turn sends
// 400 from offset 600. MSG_NOSIGNAL turns a closed peer into an error return instead of SIGPIPE.
bool sendAll(int fd, const void* data, size_t size) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    while (size > 0) {
        const ssize_t r = send(fd, bytes, size, MSG_NOSIGNAL);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        bytes += r;
        size -= size_t(r);
    }
    return true;
}

}  // namespace

// Stops at the first failure with the reason in *error; sizes may then be partly filled. One call
// is made at a time and waited for, so the last delivery noted is the one being weighed.
bool measureFrameSizes(const std::vector<size_t>& payloads, FrameSizes* sizes, std::string* error) {
    auto service = ndk::SharedRefBase::make<BenchService>();
    Weighed toService(service->asBinder());
    auto catcher = ndk::SharedRefBase::make<ResponseCatcher>();
    Weighed toCatcher(catcher->asBinder());
    if (!toService.ok() || !toCatcher.ok()) return fail(error, "no loopback connection");
    std::shared_ptr<rr::IRadioRadar> radar = rr::IRadioRadar::fromBinder(toService.remote());
    std::shared_ptr<rr::IRadioResponseRadar> responder =
        rr::IRadioResponseRadar::fromBinder(toCatcher.remote());
    if (!radar || !responder) return fail(error, "no proxies");

    // Ping and its reply are frames without payload; so is every reply of a ping's kind.
    sizes->ping = frameBytes(0);
    sizes->pingReply = frameBytes(0);

    int32_t version = 0;
    // The proxy is new and has no cached version, so this query really crosses the connection and
    // leaves its code and flags with the observer.
    if (!radar->getInterfaceVersion(&version).isOk()) return fail(error, "version query failed");
    transaction_code_t versionCode;
    binder_flags_t versionFlags;
    {
        // The lock must end with this block: the query by hand below is observed too, and observe
        // takes the same mutex.
        Delivered& d = toService.delivered();
        std::lock_guard<std::mutex> lock(d.mu);
        versionCode = d.code;
        versionFlags = d.flags;
        sizes->versionQuery = frameBytes(d.size);
    }
    // The reply is weighed by asking again by hand, the same code with the same header.
    AParcel* in = nullptr;
    AParcel* out = nullptr;
    if (AIBinder_prepareTransaction(toService.remote().get(), &in) != STATUS_OK ||
        AIBinder_transact(toService.remote().get(), versionCode, &in, &out, versionFlags) !=
            STATUS_OK) {
        // AIBinder_transact takes over the parcel and clears the pointer, so this frees it only if
        // it was never handed over; deleting null does nothing.
        AParcel_delete(in);
        return fail(error, "version query by hand failed");
    }
    sizes->versionReply = frameBytes(size_t(AParcel_getDataSize(out)));
    AParcel_delete(out);

    uint64_t answers = 0;
    for (size_t bytes : payloads) {
        const std::vector<uint8_t> data = payload(bytes);
        // Read before sending, so the wait below is for exactly this request. Waiting is needed
        // because a one-way call can return before it is delivered. The value 0 has no flags, so
        // the service sends no answer.
        const uint64_t requests = service->requests() + 1;
        if (!radar->sendRequest(0, data).isOk() || !service->waitForRequests(requests)) {
            return fail(error, "request failed");
        }
        sizes->request[bytes] = frameBytes(toService.delivered().lastSize());
        rr::RadioResponseInfo info;
        if (!responder->sendResponse(info, data).isOk()) return fail(error, "response failed");
        ++answers;
        const auto deadline = std::chrono::steady_clock::now() + kPatience;
        // Answers are counted rather than matched by value, because every response here carries
        // the same default info.
        while (catcher->answers() < answers) {
            if (std::chrono::steady_clock::now() > deadline) return fail(error, "response lost");
            std::this_thread::yield();
        }
        sizes->response[bytes] = frameBytes(toCatcher.delivered().lastSize());
    }
    return true;
}

// Returns a connected descriptor that the caller must close, or -1 with nothing left open.
int openIdleConnection(const std::string& socketPath, const std::string& instance) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The path needs room for its terminating zero, which the copy below includes, and the name's
    // length must fit the single byte sent before it.
    if (socketPath.size() >= sizeof address.sun_path || instance.size() > 127) return -1;
    std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    // The registry's handshake: the instance asked for (length byte, name), one byte back.
    std::vector<uint8_t> hello{uint8_t(instance.size())};
    // An instance named "abc" gives four bytes: 3, then the three letters.
    hello.insert(hello.end(), instance.begin(), instance.end());
    binder_host::Buffer greeting;
    if (!binder_host::encodeFrame(binder_host::helloHeader(binder_host::Hello{}), {}, &greeting)) {
        ::close(fd);
        return -1;
    }
    const uint32_t length = uint32_t(greeting.size());
    // Lowest byte first: a length of 300 is sent as 44, 1, 0, 0.
    const uint8_t prefix[kLengthPrefix] = {uint8_t(length), uint8_t(length >> 8),
                                           uint8_t(length >> 16), uint8_t(length >> 24)};
    uint8_t accepted = 0;
    pollfd p{fd, POLLIN, 0};
    // The && chain fixes the order and stops at the first failure: connect, send the name, wait up
    // to 5 seconds for the byte 1, and only then send the length and greeting frame. The poll
    // keeps a silent peer from blocking recv forever.
    const bool ok = connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
                    sendAll(fd, hello.data(), hello.size()) && poll(&p, 1, 5000) == 1 &&
                    recv(fd, &accepted, 1, 0) == 1 && accepted == 1 &&
                    sendAll(fd, prefix, sizeof prefix) &&
                    sendAll(fd, greeting.data(), greeting.size());
    if (!ok) {
        close(fd);
        return -1;
    }
    return fd;
}

}  // namespace bench
