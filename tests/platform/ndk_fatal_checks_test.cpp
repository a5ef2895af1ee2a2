// The three fatal ownership checks of the ndk:: object layer: each ends the process through
// __assert with the exact "file:line: message" text that crash reports are matched against.
#include <android/binder_auto_utils.h>
#include <android/binder_interface_utils.h>
#include <gtest/gtest.h>

#include <csignal>
#include <string>

#include "ndk_test_binders.h"

namespace {

// The path has to be the one the abort text carries, which is a source tree path and not the
// include path used above.
constexpr char kInterfaceUtils[] =
    "frameworks/native/libs/binder/ndk/include_cpp/android/binder_interface_utils.h";
constexpr char kAutoUtils[] =
    "frameworks/native/libs/binder/ndk/include_cpp/android/binder_auto_utils.h";

// A regular expression matching `text` literally.
std::string literally(const std::string& text) {
    std::string pattern;
    for (char c : text) {
        // Metacharacters get a backslash, so the dot in "utils.h" matches only a dot and not just
        // any character.
        if (std::string("\\^$.|?*+()[]{}").find(c) != std::string::npos) pattern += '\\';
        pattern += c;
    }
    return pattern;
}

std::string report(const char* file, int line, const char* message) {
    // The newline is part of the expected text, so the message has to end right after its last
    // word.
    return literally(std::string(file) + ":" + std::to_string(line) + ": " + message + "\n");
}

class Doomed : public ndk::SharedRefBase {
  public:
    // No shared_ptr takes this object, so the destructor meets a base that has given out no
    // reference.
    static void destroyWithoutOwner() { delete new Doomed; }
    // The caller's shared_ptr still counts one owner while the destructor runs, which is the state
    // the second check looks for.
    static void destroyBehindItsOwnersBack(Doomed* object) { delete object; }
};

// A binder whose destruction rewrites the very handle that is releasing it.
struct Intrusion {
    ndk::SpAIBinder* handle;
    AIBinder* intruder;
};

void rewriteHandleOnDestroy(void* userData) {
    const Intrusion* intrusion = static_cast<Intrusion*>(userData);
    *intrusion->handle->getR() = intrusion->intruder;
}

void releaseWhileTheHandleIsRewritten() {
    static const AIBinder_Class* clazz = AIBinder_Class_define(
        "ndk.test.IIntruding", [](void* args) { return args; }, rewriteHandleOnDestroy,
        ndk_test::rejectAllTransactions);
    ndk_test::LifeCounts counts;
    ndk::SpAIBinder handle;
    Intrusion intrusion{&handle, ndk_test::newCountingBinder(&counts)};
    handle.set(AIBinder_new(clazz, &intrusion));
    // The handle holds the sole reference, so this release runs rewriteHandleOnDestroy, which puts
    // the intruder into the handle before set() has finished with it.
    handle.set(nullptr);
}

class NdkFatalChecksDeathTest : public ::testing::Test {
  protected:
    // The threadsafe style starts the test binary afresh for the child process instead of
    // continuing from a bare fork.
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(NdkFatalChecksDeathTest, AnObjectDestroyedWithoutEverBeingOwnedAborts) {
    EXPECT_EXIT(Doomed::destroyWithoutOwner(), ::testing::KilledBySignal(SIGABRT),
                report(kInterfaceUtils, 58, "SharedRefBase: no ref created during lifetime"));
}

TEST_F(NdkFatalChecksDeathTest, AnObjectDestroyedWhileStillOwnedAborts) {
    EXPECT_EXIT(
        {
            std::shared_ptr<Doomed> owner = ndk::SharedRefBase::make<Doomed>();
            Doomed::destroyBehindItsOwnersBack(owner.get());
        },
        ::testing::KilledBySignal(SIGABRT),
        report(kInterfaceUtils, 62,
               "SharedRefBase: destructed but still able to lock weak_ptr. Is this object "
               "double-owned?"));
}

TEST_F(NdkFatalChecksDeathTest, ABinderHandleChangedWhileBeingReplacedAborts) {
    EXPECT_EXIT(releaseWhileTheHandleIsRewritten(), ::testing::KilledBySignal(SIGABRT),
                report(kAutoUtils, 93, "Race detected."));
}

}  // namespace
