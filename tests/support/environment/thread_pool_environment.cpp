// Starts the process's binder thread pool before any test runs, as device code starts its
// pool before it serves or expects callbacks: the platform serves incoming work only on
// threads the process gave it. Linked into every test program but those about the thread
// model itself, which give (or withhold) their threads on their own.
#include <android/binder_process.h>
#include <gtest/gtest.h>

namespace {

class ThreadPoolEnvironment : public ::testing::Environment {
  public:
    void SetUp() override { ABinderProcess_startThreadPool(); }
};

[[maybe_unused]] ::testing::Environment* const gThreadPool =
    ::testing::AddGlobalTestEnvironment(new ThreadPoolEnvironment);

}  // namespace
