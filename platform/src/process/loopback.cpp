// The host-only loopback entry points: a local binder behind an in-process connection pair.
#include <binder_host/loopback.h>

#include <memory>
#include <new>

#include "carriers/loopback_carrier.h"
#include "connection/connection.h"

using binder_host::Connection;

struct AIBinderHost_Loopback {
    std::shared_ptr<Connection> serving;  // holds the local binder as its root
    std::shared_ptr<Connection> calling;  // holds the remote binder's side
};

extern "C" {

// Puts `local` behind one end of the pair and takes the remote root from the other end. Every
// failure returns null, and *outRemote is written only on success.
AIBinderHost_Loopback* AIBinderHost_Loopback_new(AIBinder* local, AIBinder** outRemote) {
    if (local == nullptr || outRemote == nullptr) return nullptr;
    std::unique_ptr<AIBinderHost_Loopback> loopback(new (std::nothrow) AIBinderHost_Loopback);
    if (loopback == nullptr) return nullptr;
    auto ends = binder_host::makeLoopbackPair();
    if (ends.first == nullptr) return nullptr;
    try {
        loopback->serving = Connection::create(std::move(ends.first), local);
        loopback->calling = Connection::create(std::move(ends.second), nullptr);
    } catch (const std::bad_alloc&) {
        // Only the serving end can exist here, when the second create() threw.
        // AIBinderHost_Loopback_cut would dereference the null calling end, so this end is cut
        // directly.
        if (loopback->serving != nullptr) loopback->serving->cut();
        return nullptr;
    }
    AIBinder* remote = loopback->calling->remoteRoot();
    if (remote == nullptr) {
        // Both ends exist by now, so the ordinary cut applies; the unique_ptr then frees the
        // struct.
        AIBinderHost_Loopback_cut(loopback.get());
        return nullptr;
    }
    *outRemote = remote;
    return loopback.release();
}

// Leaves the struct usable, so the exported count can still be read after a cut; only delete frees
// it.
void AIBinderHost_Loopback_cut(AIBinderHost_Loopback* loopback) {
    if (loopback == nullptr) return;
    loopback->calling->cut();
    loopback->serving->cut();
}

// Null passes through both steps without effect.
void AIBinderHost_Loopback_delete(AIBinderHost_Loopback* loopback) {
    AIBinderHost_Loopback_cut(loopback);
    delete loopback;
}

size_t AIBinderHost_Loopback_exportedCount(const AIBinderHost_Loopback* loopback) {
    return loopback != nullptr ? loopback->serving->exportedCount() : 0;
}

void AIBinderHost_Loopback_setObserver(AIBinderHost_Loopback* loopback,
                                       AIBinderHost_TransactionObserver observer, void* cookie) {
    if (loopback != nullptr) loopback->serving->setTransactionObserver(observer, cookie);
}

}  // extern "C"
