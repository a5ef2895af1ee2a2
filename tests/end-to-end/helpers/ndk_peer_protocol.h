// What the descriptor and extension tests and their peer service agree on.
#pragma once

#include <android/binder_ibinder.h>

namespace ndk_peer {

constexpr const char* kInstance = "ndk.test.IPeer/default";
constexpr const char* kPeerDescriptor = "ndk.test.IPeer";
constexpr const char* kExtensionDescriptor = "ndk.test.IPeerExtension";
constexpr const char* kServiceText = "written by the service";

constexpr transaction_code_t kReadAndAnswer = FIRST_CALL_TRANSACTION;
constexpr transaction_code_t kWriteInto = FIRST_CALL_TRANSACTION + 1;

}  // namespace ndk_peer
