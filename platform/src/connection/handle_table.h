// The two handle tables of one connection endpoint: the binders of this process that the peer
// holds (exports, each with the references the peer holds), and the binders of the peer that
// this process holds (imports, one RemoteBinder per handle while it lives). The table turns
// the binder entries of an outgoing parcel into wire objects and those of an incoming frame
// back into binders.
//
// Not thread-safe on its own: the endpoint calls every member with its mutex held. Nothing
// here runs a hook or releases a reference that could reach one, except where a member says
// it hands a binder back for the caller to release after unlocking.
#pragma once

#include <android/binder_ibinder.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "connection/protocol.h"

namespace binder_host {

class Connection;
class RemoteBinder;

class HandleTable {
  public:
    // `root` (may be null) becomes handle 0, granted to the peer once: the table takes its
    // own strong reference.
    explicit HandleTable(AIBinder* root);
    HandleTable(const HandleTable&) = delete;
    HandleTable& operator=(const HandleTable&) = delete;

    // Exports (or names back) every binder of `parcel`, whose data is `payload`, and names its
    // descriptors (which the sender duplicates for the frame, in table order). False, with
    // nothing exported, when an entry is not where the receiver would accept it or the
    // handles are used up.
    bool translateOutgoing(const Connection* self, const AParcel& parcel, const uint8_t* payload,
                           size_t payloadSize, std::vector<WireObject>* objects);
    // Takes back what translateOutgoing exported for a frame that was never sent; the
    // references of exports that end go to *released, for the caller to drop after
    // unlocking.
    void unexport(const std::vector<WireObject>& objects, std::vector<AIBinder*>* released);
    // Turns wire objects into binders and descriptors owned by `parcel` (whose data is
    // already the payload), taking the descriptors from the front of `fds`, one per
    // descriptor object in order; whatever is not taken stays in `fds` for the caller to
    // close. False when the peer names a handle it was never given, or memory runs out.
    bool translateIncoming(const std::shared_ptr<Connection>& self,
                           const std::vector<WireObject>& objects, std::vector<int>* fds,
                           AParcel* parcel);

    // The local binder the peer addresses as `handle`, with a new strong reference; null for
    // an absent or released root (handle 0) and, with *unknown set, for any handle never
    // given.
    AIBinder* target(uint32_t handle, bool* unknown);

    enum class Release { kDone, kLast, kBroken };
    // The peer gives back `count` references of `handle`. kLast hands the binder's table
    // reference to *released, for the caller to drop after unlocking.
    Release release(uint32_t handle, uint32_t count, AIBinder** released);

    // The peer's root as a remote binder with a new strong reference, granted once: null
    // once the grant was used and the binder is gone, or when memory runs out.
    AIBinder* grantRoot(const std::shared_ptr<Connection>& self, int32_t stability);
    // The remote binder's last strong reference is gone: forgets it (unless the handle has
    // been taken over by a newer binder) and returns the references the peer granted it.
    uint64_t forgetImport(RemoteBinder* binder);

    size_t exportedCount() const { return exports_.size(); }
    // The peer has given back our root and everything else, and we hold nothing of its.
    bool idle() const { return rootReleased_ && exports_.empty() && imports_.empty(); }

    // Empties both tables for the connection's teardown: every export's reference, and a new
    // strong reference to every import still alive, go to the caller.
    void takeAll(std::vector<AIBinder*>* exports, std::vector<RemoteBinder*>* imports);

  private:
    struct Export {
        AIBinder* binder;  // one strong reference, held while count > 0
        uint64_t count;    // references the peer holds
    };
    AIBinder* import(const std::shared_ptr<Connection>& self, uint32_t handle, int32_t stability);

    uint32_t nextHandle_ = 1;
    bool rootGrantUsed_ = false;  // the peer's root has been taken once
    bool rootReleased_ = false;   // the peer has given back the root we granted
    std::unordered_map<uint32_t, Export> exports_;
    std::unordered_map<AIBinder*, uint32_t> exportHandles_;
    std::unordered_map<uint32_t, RemoteBinder*> imports_;  // each holds a weak reference
};

}  // namespace binder_host
