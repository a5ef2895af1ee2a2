// A binder whose object lives behind a connection: every call is marshalled and sent to the
// peer. Created only by its Connection, which keeps a weak entry for it in its import table.
// The binder holds its connection; all members may be called from any thread.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/binder.h"

namespace binder_host {

class Connection;

class RemoteBinder final : public AIBinder {
  public:
    RemoteBinder(std::shared_ptr<Connection> connection, uint32_t handle, int32_t stability);
    RemoteBinder* asRemote() override { return this; }

    const std::shared_ptr<Connection>& connection() const { return connection_; }
    uint32_t handle() const { return handle_; }
    // References the peer granted this binder and that go back with its RELEASE. Guarded by
    // the connection's mutex.
    uint64_t grantedRefs = 0;

    bool associateClass(const AIBinder_Class* clazz) override;
    bool isAlive() const override;
    binder_status_t ping() override;
    binder_status_t dump(int fd, const char** args, uint32_t numArgs) override;
    binder_status_t linkToDeath(AIBinder_DeathRecipient* recipient, void* cookie) override;
    binder_status_t unlinkToDeath(AIBinder_DeathRecipient* recipient, void* cookie) override;
    // Asks the binder's process with kExtensionTransaction.
    binder_status_t getExtension(AIBinder** out) override;
    binder_status_t transact(transaction_code_t code, AParcel* in, AParcel** out,
                             binder_flags_t flags) override;

    // The peer's descriptor for this binder, asked once and then remembered.
    binder_status_t descriptor(std::string* descriptor);

    // The connection died: runs every linked recipient once, then each link's unlinked hook,
    // on the calling thread, with no lock held. Called by the connection on a binder thread.
    void deliverDeath();

    // One linkToDeath: the unlinked hook is the one the recipient had when the link was made.
    struct DeathLink {
        AIBinder_DeathRecipient* recipient;
        void* cookie;
        AIBinder_DeathRecipient_onBinderUnlinked onUnlinked;
    };

  private:
    ~RemoteBinder() override = default;
    void onLastStrongRef() override;

    const std::shared_ptr<Connection> connection_;
    const uint32_t handle_;
    std::mutex descriptorMu_;
    bool descriptorKnown_ = false;
    std::string descriptor_;
    // Links of death recipients to this binder; guarded by the process-wide death mutex.
    std::vector<DeathLink> links_;
    friend void ::AIBinder_DeathRecipient_delete(AIBinder_DeathRecipient* recipient);
};

}  // namespace binder_host
