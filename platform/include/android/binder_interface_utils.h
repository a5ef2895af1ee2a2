// The object layer of binder interfaces: SharedRefBase (shared ownership with a weak
// self-reference), ICInterface (the base of every interface) with the class hooks of
// ICInterface::ICInterfaceData, and the template bases BnCInterface<I> (a local object that
// makes its binder on demand) and BpCInterface<I> (a proxy holding a binder).
//
// Ownership: interface objects are made only by SharedRefBase::make and owned through
// std::shared_ptr. A local binder owns its object through its user data; the object holds
// only a weak reference to the binder. A proxy holds one strong reference to its binder for
// its whole life. Every member here may be called from any thread unless it says otherwise.
#pragma once

#include <android/binder_auto_utils.h>
#include <android/binder_ibinder.h>
#include <android/binder_internal_logging.h>
#include <android/binder_status.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace ndk {

// Base of every interface object. The first ref() makes the one std::shared_ptr that owns
// the object; later calls share it. The destructor checks that this happened and that no
// owner is left.
class SharedRefBase {
  public:
    SharedRefBase() {}
    virtual ~SharedRefBase() {
        // Crash-report tooling matches these paths and lines.
        std::call_once(mFlagThis, [] {
            __assert("frameworks/native/libs/binder/ndk/include_cpp/android/binder_interface_utils.h",
                     58, "SharedRefBase: no ref created during lifetime");
        });
        if (!mThis.expired()) {
            __assert("frameworks/native/libs/binder/ndk/include_cpp/android/binder_interface_utils.h",
                     62,
                     "SharedRefBase: destructed but still able to lock weak_ptr. Is this object "
                     "double-owned?");
        }
    }

    // The owning shared pointer; null once the last owner has gone. Concurrent first calls
    // make one owner: the once-flag publishes mThis before any other call reads it.
    std::shared_ptr<SharedRefBase> ref() {
        std::shared_ptr<SharedRefBase> first;
        std::call_once(mFlagThis, [&] {
            first.reset(this, [](SharedRefBase* object) { delete object; });
            mThis = first;
        });
        return first != nullptr ? first : mThis.lock();
    }

    template <typename T>
    std::shared_ptr<T> ref() {
        return std::static_pointer_cast<T>(ref());
    }

    // The only way to make an interface object: constructs it in malloc'd storage and
    // returns its first owner.
    template <class T, class... Args>
    static std::shared_ptr<T> make(Args&&... args) {
        static_assert(std::is_base_of<SharedRefBase, T>::value, "make<T> needs a SharedRefBase");
        static_assert(alignof(T) <= alignof(std::max_align_t),
                      "storage comes from malloc, which aligns only to max_align_t");
        T* object = new T(std::forward<Args>(args)...);
        return object->template ref<T>();
    }

  protected:
    // Protected so that only make<T> (and the deleter in ref()) allocate and free these
    // objects; storage is malloc/free, whatever the program does with global new.
    static void* operator new(size_t size) {
        if (void* storage = std::malloc(size)) {
            return storage;
        }
        throw std::bad_alloc();
    }
#if defined(__GNUC__) && !defined(__clang__)
// GCC counts every operator new as a new-family allocator and, once this delete is inlined
// next to make's new-expression, reports the free as a mismatch; the storage is malloc's.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
    static void operator delete(void* storage) { std::free(storage); }
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

  private:
    std::once_flag mFlagThis;
    std::weak_ptr<SharedRefBase> mThis;
};

// Base of every interface. Virtual slots after the destructors, in this order: asBinder,
// isRemote, dump, handleShellCommand.
class ICInterface : public SharedRefBase {
  public:
    ICInterface() {}
    virtual ~ICInterface() {}

    // The binder for this object: a local object's own (made on first use), or the binder
    // a proxy holds.
    virtual SpAIBinder asBinder() = 0;
    virtual bool isRemote() = 0;

    // Default: nothing to dump.
    virtual binder_status_t dump(int /*fd*/, const char** /*args*/, uint32_t /*numArgs*/) {
        return STATUS_OK;
    }
    // Default: no shell commands.
    virtual binder_status_t handleShellCommand(int /*in*/, int /*out*/, int /*err*/,
                                               const char** /*argv*/, uint32_t /*argc*/) {
        return STATUS_OK;
    }

    // The object behind a binder of this process whose class uses ICInterfaceData's hooks (made
    // with defineClass, or with those hooks by hand, as every interface's class is): the
    // object its user data holds. Null for a null or remote binder. A local binder of a class
    // with other hooks must not be passed: its user data is no ICInterfaceData.
    static std::shared_ptr<ICInterface> asInterface(AIBinder* binder);

    // A class for `interfaceDescriptor` with ICInterfaceData's hooks (creation, destruction,
    // dump, shell commands) and `onTransact`. Null when the platform refuses it.
    static AIBinder_Class* defineClass(const char* interfaceDescriptor,
                                       AIBinder_Class_onTransact onTransact);

    // User data of a local binder: the shared reference through which the binder keeps its
    // object alive. Its static members are the class hooks for AIBinder_Class_define,
    // AIBinder_Class_setOnDump and AIBinder_Class_setHandleShellCommand; the platform runs
    // them on any thread.
    class ICInterfaceData {
      public:
        std::shared_ptr<ICInterface> interface;

        // `args` is the ICInterface* handed to AIBinder_new (null gives data holding no
        // object).
        static void* onCreate(void* args) {
            ICInterface* object = static_cast<ICInterface*>(args);
            ICInterfaceData* data = new ICInterfaceData;
            if (object != nullptr) {
                data->interface = object->ref<ICInterface>();
            }
            return data;
        }

        // Drops the binder's reference, which may destroy the object.
        static void onDestroy(void* userData) { delete static_cast<ICInterfaceData*>(userData); }

        static binder_status_t onDump(AIBinder* binder, int fd, const char** args,
                                      uint32_t numArgs) {
            std::shared_ptr<ICInterface> object = interfaceOf(binder);
            if (object == nullptr) {
                return STATUS_DEAD_OBJECT;
            }
            return object->dump(fd, args, numArgs);
        }

        static binder_status_t handleShellCommand(AIBinder* binder, int in, int out, int err,
                                                  const char** argv, uint32_t argc) {
            std::shared_ptr<ICInterface> object = interfaceOf(binder);
            if (object == nullptr) {
                return STATUS_DEAD_OBJECT;
            }
            return object->handleShellCommand(in, out, err, argv, argc);
        }

      private:
        // The object behind a local binder, held for the duration of a hook so that it
        // outlives the call even if the binder goes meanwhile. Null when the binder, its user
        // data or the object is missing.
        static std::shared_ptr<ICInterface> interfaceOf(AIBinder* binder) {
            if (binder == nullptr) {
                return nullptr;
            }
            const ICInterfaceData* data = static_cast<ICInterfaceData*>(AIBinder_getUserData(binder));
            if (data == nullptr) {
                return nullptr;
            }
            return data->interface;
        }
    };
};

inline std::shared_ptr<ICInterface> ICInterface::asInterface(AIBinder* binder) {
    if (binder == nullptr || AIBinder_isRemote(binder)) {
        return nullptr;
    }
    const auto* data = static_cast<const ICInterfaceData*>(AIBinder_getUserData(binder));
    return data != nullptr ? data->interface : nullptr;
}

inline AIBinder_Class* ICInterface::defineClass(const char* interfaceDescriptor,
                                                AIBinder_Class_onTransact onTransact) {
    AIBinder_Class* clazz = AIBinder_Class_define(interfaceDescriptor, ICInterfaceData::onCreate,
                                                  ICInterfaceData::onDestroy, onTransact);
    if (clazz != nullptr) {
        AIBinder_Class_setOnDump(clazz, ICInterfaceData::onDump);
        AIBinder_Class_setHandleShellCommand(clazz, ICInterfaceData::handleShellCommand);
    }
    return clazz;
}

// Local-object base: at most one live binder per object, made by createBinder on the first
// asBinder and remembered weakly, so a new one is made once the old one is destroyed.
template <typename INTERFACE>
class BnCInterface : public INTERFACE {
  public:
    BnCInterface() {}
    virtual ~BnCInterface() {}

    SpAIBinder asBinder() override final;
    bool isRemote() override final { return false; }

    // The name a service of this interface is registered under: "<descriptor>/<instance>".
    static std::string makeServiceName(std::string_view instance) {
        return std::string(INTERFACE::descriptor) + "/" + std::string(instance);
    }

  protected:
    // Makes a new binder for this object (AIBinder_new with this object as ICInterface*).
    // Runs with binderMutex held, so it must not call asBinder of the same object.
    virtual SpAIBinder createBinder() = 0;

  private:
    std::mutex binderMutex;
    ScopedAIBinder_Weak weakBinder;
};

template <typename INTERFACE>
SpAIBinder BnCInterface<INTERFACE>::asBinder() {
    std::lock_guard<std::mutex> lock(binderMutex);
    SpAIBinder binder;
    if (weakBinder.get() != nullptr) {
        binder = weakBinder.promote();
    }
    if (binder.get() == nullptr) {
        binder = createBinder();
        // The new weak reference is made before the stale one is deleted.
        weakBinder.set(AIBinder_Weak_new(binder.get()));
    }
    return binder;
}

// Proxy base: every call goes to the binder given at construction. heldBinder is written
// only by the constructor and released only by the destructor, so one proxy may be used
// from many threads at once.
template <typename INTERFACE>
class BpCInterface : public INTERFACE {
  public:
    explicit BpCInterface(const SpAIBinder& binder) : heldBinder(binder) {}
    virtual ~BpCInterface() {}

    SpAIBinder asBinder() override final { return heldBinder; }
    bool isRemote() override final { return AIBinder_isRemote(heldBinder.get()); }
    binder_status_t dump(int fd, const char** args, uint32_t numArgs) override {
        SpAIBinder binder = heldBinder;
        return AIBinder_dump(binder.get(), fd, args, numArgs);
    }

  private:
    SpAIBinder heldBinder;
};

}  // namespace ndk
