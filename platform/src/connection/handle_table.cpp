#include "connection/handle_table.h"

#include <cstring>
#include <limits>
#include <new>

#include "connection/remote_binder.h"
#include "core/parcel.h"

namespace binder_host {

namespace {

int32_t entryStability(const AParcel& parcel, uint32_t offset) {
    int32_t stability;
    std::memcpy(&stability, parcel.data.data() + offset + 4, sizeof stability);
    return stability;
}

}  // namespace

HandleTable::HandleTable(AIBinder* root) {
    if (root == nullptr) return;
    // The peer's remoteRoot() is granted one reference up front.
    root->incStrong();
    exports_.emplace(0, Export{root, 1});
    exportHandles_.emplace(root, 0);
}

bool HandleTable::translateOutgoing(const Connection* self, const AParcel& parcel,
                                    const uint8_t* payload, size_t payloadSize,
                                    std::vector<WireObject>* objects) {
    // Checked before anything is exported, so that a refusal leaves no reference behind.
    size_t nextFree = 0;
    for (const ParcelObject& object : parcel.objects) {
        if (!entryFits(payload, payloadSize, object.offset, nextFree,
                       object.binder != nullptr ? kEntryBinder : kEntryFd)) {
            return false;
        }
        nextFree = object.offset + kEntrySize;
    }
    // Handles are never reused; a connection that has used them all exports no more.
    const uint64_t handlesLeft =
        nextHandle_ == 0 ? 0 : uint64_t{std::numeric_limits<uint32_t>::max()} - nextHandle_ + 1;
    if (parcel.objects.size() > handlesLeft) return false;
    objects->reserve(parcel.objects.size());
    for (const ParcelObject& object : parcel.objects) {
        if (object.binder == nullptr) {
            // The frame's next descriptor, duplicated by the sender in this same order.
            objects->push_back({object.offset, WireKind::kFileDescriptor, 0});
            continue;
        }
        RemoteBinder* remote = object.binder->asRemote();
        if (remote != nullptr && remote->connection().get() == self) {
            objects->push_back({object.offset, WireKind::kReceiverOwn, remote->handle()});
            continue;
        }
        auto known = exportHandles_.find(object.binder);
        uint32_t handle;
        if (known != exportHandles_.end()) {
            handle = known->second;
            exports_[handle].count += 1;
        } else {
            handle = nextHandle_++;
            object.binder->incStrong();
            exports_.emplace(handle, Export{object.binder, 1});
            exportHandles_.emplace(object.binder, handle);
        }
        objects->push_back({object.offset, WireKind::kSenderExport, handle});
    }
    return true;
}

void HandleTable::unexport(const std::vector<WireObject>& objects,
                           std::vector<AIBinder*>* released) {
    for (const WireObject& object : objects) {
        if (object.kind != WireKind::kSenderExport) continue;
        auto it = exports_.find(object.handle);
        if (it == exports_.end()) continue;
        if (--it->second.count != 0) continue;
        released->push_back(it->second.binder);
        exportHandles_.erase(it->second.binder);
        exports_.erase(it);
    }
}

AIBinder* HandleTable::import(const std::shared_ptr<Connection>& self, uint32_t handle,
                              int32_t stability) {
    auto it = imports_.find(handle);
    if (it != imports_.end() && it->second->tryIncStrong()) {
        it->second->grantedRefs += 1;
        return it->second;
    }
    // Either new, or the known one is dying: its release will return only its own
    // references, so a fresh binder takes the entry over.
    RemoteBinder* binder = new (std::nothrow) RemoteBinder(self, handle, stability);
    if (binder == nullptr) return nullptr;
    binder->grantedRefs = 1;
    binder->incWeak();
    imports_[handle] = binder;
    return binder;
}

bool HandleTable::translateIncoming(const std::shared_ptr<Connection>& self,
                                    const std::vector<WireObject>& objects, std::vector<int>* fds,
                                    AParcel* parcel) {
    parcel->objects.reserve(objects.size());
    // decodeFrame checked that exactly one descriptor came per descriptor object.
    size_t taken = 0;
    bool known = true;
    for (const WireObject& object : objects) {
        if (object.kind == WireKind::kFileDescriptor) {
            parcel->objects.push_back({object.offset, nullptr, (*fds)[taken++]});
            continue;
        }
        AIBinder* binder;
        if (object.kind == WireKind::kReceiverOwn) {
            auto it = exports_.find(object.handle);
            known = it != exports_.end();
            if (!known) break;
            binder = it->second.binder;
            binder->incStrong();
        } else {
            binder = import(self, object.handle, entryStability(*parcel, object.offset));
            known = binder != nullptr;
            if (!known) break;
        }
        parcel->objects.push_back({object.offset, binder});
    }
    // The parcel owns the descriptors it took; the caller closes whatever is left.
    fds->erase(fds->begin(), fds->begin() + static_cast<std::ptrdiff_t>(taken));
    return known;
}

AIBinder* HandleTable::target(uint32_t handle, bool* unknown) {
    auto it = exports_.find(handle);
    if (it == exports_.end()) {
        // Handle 0 names the root, which may be absent or already released; any other
        // unknown handle is one the peer was never given.
        *unknown = handle != 0;
        return nullptr;
    }
    it->second.binder->incStrong();
    return it->second.binder;
}

HandleTable::Release HandleTable::release(uint32_t handle, uint32_t count, AIBinder** released) {
    auto it = exports_.find(handle);
    if (it == exports_.end()) {
        // The root handle may legitimately be released when there is no root.
        return handle == 0 ? Release::kDone : Release::kBroken;
    }
    if (count == 0 || count > it->second.count) return Release::kBroken;
    it->second.count -= count;
    if (it->second.count != 0) return Release::kDone;
    *released = it->second.binder;
    exportHandles_.erase(*released);
    exports_.erase(it);
    if (handle == 0) rootReleased_ = true;
    return Release::kLast;
}

AIBinder* HandleTable::grantRoot(const std::shared_ptr<Connection>& self, int32_t stability) {
    if (rootGrantUsed_) {
        // Only a root binder that still lives is handed out again.
        auto it = imports_.find(0);
        return it != imports_.end() && it->second->tryIncStrong() ? it->second : nullptr;
    }
    rootGrantUsed_ = true;
    return import(self, 0, stability);
}

uint64_t HandleTable::forgetImport(RemoteBinder* binder) {
    auto it = imports_.find(binder->handle());
    // A binder that died while the same handle arrived again has been replaced already.
    if (it != imports_.end() && it->second == binder) imports_.erase(it);
    const uint64_t refs = binder->grantedRefs;
    binder->grantedRefs = 0;
    return refs;
}

void HandleTable::takeAll(std::vector<AIBinder*>* exports, std::vector<RemoteBinder*>* imports) {
    for (auto& [handle, entry] : exports_) exports->push_back(entry.binder);
    exports_.clear();
    exportHandles_.clear();
    for (auto& [handle, binder] : imports_) {
        if (binder->tryIncStrong()) imports->push_back(binder);
    }
}

}  // namespace binder_host
