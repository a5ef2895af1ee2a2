/*
 * Runs a local binder and a remote proxy to it inside one process, so tests can script the far
 * end's answers and inspect the transactions sent. A transaction reaches the loopback's observer,
 * which copies its code, flags and bytes into the shared State, and the class's transact hook,
 * which runs the current handler. One mutex guards both the recording and the handler, and a
 * condition variable wakes tests waiting for a count. The second wrapper gives any local binder a
 * remote side without recording.
 */
#include "scripted_binder.h"

#include <cstdlib>
#include <cstring>
#include <map>

namespace radar_test {

namespace {

int32_t readWord(const std::vector<uint8_t>& data, size_t offset) {
    int32_t value;
    std::memcpy(&value, data.data() + offset, sizeof value);
    return value;
}

}  // namespace

// Gives the argument bytes behind the header, or nothing if the header is cut short or its length
// is invalid. A 4-unit descriptor takes (4 + 1) * 2 = 10 bytes, padded to 12, so the arguments
// start at 16 + 12 = 28. A length of -1 is a null string with no units, so they start at 16.
std::vector<uint8_t> RecordedTransaction::body() const {
    // Header: strict-mode word, work source, marker, then the descriptor as a UTF-16 string
    // (length in units, the units, a terminator unit, padding to 4).
    constexpr size_t kFixedWords = 12;
    if (data.size() < kFixedWords + 4) return {};
    const int32_t units = readWord(data, kFixedWords);
    if (units < -1) return {};
    size_t end = kFixedWords + 4;
    // Widened before the addition, so the largest int32 length can't overflow and is caught by the
    // size check below.
    if (units >= 0) end += ((static_cast<size_t>(units) + 1) * 2 + 3) & ~size_t{3};
    if (end > data.size()) return {};
    return std::vector<uint8_t>(data.begin() + static_cast<std::ptrdiff_t>(end), data.end());
}

struct ScriptedRemote::State {
    mutable std::mutex mu;
    mutable std::condition_variable arrived;
    std::vector<RecordedTransaction> recorded;
    std::shared_ptr<const Handler> handler;
};

namespace {

binder_status_t scriptedTransact(AIBinder* binder, transaction_code_t code, const AParcel* in,
                                 AParcel* out) {
    auto* state = static_cast<ScriptedRemote::State*>(AIBinder_getUserData(binder));
    // The copied pointer keeps the handler alive after the lock is released, so it can call
    // setHandler() or count() without deadlock, even replacing itself.
    std::shared_ptr<const ScriptedRemote::Handler> handler;
    {
        std::lock_guard<std::mutex> lock(state->mu);
        handler = state->handler;
    }
    // An empty std::function still sits behind a non-null pointer, hence both tests.
    if (!handler || !*handler) return STATUS_OK;
    return (*handler)(code, in, out);
}

// Passes the State through as user data; ScriptedRemote owns it, so the destroy hook frees
// nothing.
void* scriptedCreate(void* args) { return args; }
void scriptedDestroy(void*) {}

void observeTransaction(void* cookie, transaction_code_t code, binder_flags_t flags,
                        const uint8_t* data, size_t size) {
    auto* state = static_cast<ScriptedRemote::State*>(cookie);
    RecordedTransaction recorded{code, flags, std::vector<uint8_t>(data, data + size)};
    {
        std::lock_guard<std::mutex> lock(state->mu);
        state->recorded.push_back(std::move(recorded));
    }
    state->arrived.notify_all();
}

// Classes live for the whole process, so one per descriptor is defined and reused.
const AIBinder_Class* scriptedClass(const std::string& descriptor) {
    static std::mutex mu;
    static std::map<std::string, const AIBinder_Class*> classes;
    // Held across lookup and definition, so two threads can't define the same descriptor twice.
    std::lock_guard<std::mutex> lock(mu);
    auto it = classes.find(descriptor);
    if (it != classes.end()) return it->second;
    const AIBinder_Class* clazz = AIBinder_Class_define(descriptor.c_str(), scriptedCreate,
                                                        scriptedDestroy, scriptedTransact);
    if (clazz == nullptr) std::abort();
    classes.emplace(descriptor, clazz);
    return clazz;
}

}  // namespace

ScriptedRemote::ScriptedRemote(std::string descriptor, Handler handler)
    : state_(std::make_unique<State>()) {
    state_->handler = std::make_shared<const Handler>(std::move(handler));
    local_ = AIBinder_new(scriptedClass(descriptor), state_.get());
    loopback_ = AIBinderHost_Loopback_new(local_, &remote_);
    if (local_ == nullptr || loopback_ == nullptr) std::abort();
    AIBinderHost_Loopback_setObserver(loopback_, observeTransaction, state_.get());
}

// The state outlives this body, since members are destroyed after it.
ScriptedRemote::~ScriptedRemote() {
    AIBinderHost_Loopback_delete(loopback_);
    AIBinder_decStrong(remote_);
    AIBinder_decStrong(local_);
}

ndk::SpAIBinder ScriptedRemote::remote() const {
    // SpAIBinder adopts one reference, so an extra one is taken and the destructor's stays intact.
    AIBinder_incStrong(remote_);
    return ndk::SpAIBinder(remote_);
}

std::vector<RecordedTransaction> ScriptedRemote::transactions() const {
    std::lock_guard<std::mutex> lock(state_->mu);
    return state_->recorded;
}

size_t ScriptedRemote::count() const {
    std::lock_guard<std::mutex> lock(state_->mu);
    return state_->recorded.size();
}

// Counts from construction, not from this call: with 2 already recorded, waiting for another needs
// n = 3. False means the timeout passed first.
bool ScriptedRemote::waitForCount(size_t n, std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(state_->mu);
    return state_->arrived.wait_for(lock, timeout, [&] { return state_->recorded.size() >= n; });
}

// A call already running finishes with the handler it copied.
void ScriptedRemote::setHandler(Handler handler) {
    auto shared = std::make_shared<const Handler>(std::move(handler));
    std::lock_guard<std::mutex> lock(state_->mu);
    state_->handler = std::move(shared);
}

void ScriptedRemote::cut() { AIBinderHost_Loopback_cut(loopback_); }

AIBinderHost_Loopback* ScriptedRemote::loopback() const { return loopback_; }

Loopback::Loopback(AIBinder* local) {
    loopback_ = AIBinderHost_Loopback_new(local, &remote_);
    if (loopback_ == nullptr) std::abort();
}

Loopback::~Loopback() {
    AIBinderHost_Loopback_delete(loopback_);
    AIBinder_decStrong(remote_);
}

ndk::SpAIBinder Loopback::remote() const {
    AIBinder_incStrong(remote_);
    return ndk::SpAIBinder(remote_);
}

void Loopback::cut() { AIBinderHost_Loopback_cut(loopback_); }

size_t Loopback::exportedCount() const { return AIBinderHost_Loopback_exportedCount(loopback_); }

AIBinderHost_Loopback* Loopback::get() const { return loopback_; }

}  // namespace radar_test
