// A service for the multi-process tests of descriptors and extensions, written only against
// the platform's public API. It registers "ndk.test.IPeer/default", whose binder carries an
// extension, prints "ready" and serves on its thread pool until it is killed.
//   code 1: reads a descriptor; replies with the text read from it, then a descriptor of a
//           file of its own holding kServiceText.
//   code 2: reads a descriptor and writes kServiceText into it.
// The extension answers every transaction with this process's pid.
#include <android/binder_ibinder.h>
#include <android/binder_manager.h>
#include <android/binder_process.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "ndk_peer_protocol.h"

namespace {

std::string readAll(int fd) {
    std::string text;
    char buf[256];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
    return text;
}

// An unnamed file holding `text`, positioned at its start.
int fileHolding(const char* text) {
    char name[] = "/tmp/ndk-peer-XXXXXX";
    const int fd = mkostemp(name, O_CLOEXEC);
    if (fd < 0) return -1;
    unlink(name);
    const size_t length = std::string(text).size();
    if (write(fd, text, length) != static_cast<ssize_t>(length) || lseek(fd, 0, SEEK_SET) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

binder_status_t onPeerTransact(AIBinder*, transaction_code_t code, const AParcel* in,
                               AParcel* out) {
    int fd = -1;
    binder_status_t status = AParcel_readParcelFileDescriptor(in, &fd);
    if (status != STATUS_OK) return status;
    if (fd < 0) return STATUS_UNEXPECTED_NULL;
    if (code == ndk_peer::kReadAndAnswer) {
        const std::string text = readAll(fd);
        close(fd);
        status = AParcel_writeString(out, text.data(), static_cast<int32_t>(text.size()));
        const int own = fileHolding(ndk_peer::kServiceText);
        if (own < 0) return STATUS_NO_MEMORY;
        if (status == STATUS_OK) status = AParcel_writeParcelFileDescriptor(out, own);
        close(own);
        return status;
    }
    if (code == ndk_peer::kWriteInto) {
        const size_t length = std::string(ndk_peer::kServiceText).size();
        const bool written = write(fd, ndk_peer::kServiceText, length) == ssize_t(length);
        close(fd);
        return written ? STATUS_OK : STATUS_FAILED_TRANSACTION;
    }
    close(fd);
    return STATUS_UNKNOWN_TRANSACTION;
}

binder_status_t onExtensionTransact(AIBinder*, transaction_code_t, const AParcel*, AParcel* out) {
    return AParcel_writeInt32(out, static_cast<int32_t>(getpid()));
}

void* keep(void* args) { return args; }

}  // namespace

int main() {
    AIBinder_Class* peerClass =
        AIBinder_Class_define(ndk_peer::kPeerDescriptor, keep, nullptr, onPeerTransact);
    AIBinder_Class* extensionClass =
        AIBinder_Class_define(ndk_peer::kExtensionDescriptor, keep, nullptr, onExtensionTransact);
    AIBinder* service = AIBinder_new(peerClass, nullptr);
    AIBinder* extension = AIBinder_new(extensionClass, nullptr);
    if (service == nullptr || extension == nullptr ||
        AIBinder_setExtension(service, extension) != STATUS_OK) {
        fprintf(stderr, "ndk peer: cannot make its binders\n");
        return 1;
    }
    AIBinder_decStrong(extension);  // the service holds it
    if (AServiceManager_addService(service, ndk_peer::kInstance) != EX_NONE) {
        fprintf(stderr, "ndk peer: cannot register %s\n", ndk_peer::kInstance);
        return 1;
    }
    ABinderProcess_startThreadPool();
    printf("ready\n");
    fflush(stdout);
    ABinderProcess_joinThreadPool();
    return 0;
}
