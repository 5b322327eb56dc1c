// SPDX-License-Identifier: MIT
// The lock that keeps a library instance whole when its calls come from many
// threads: taken exclusively by one thread, or shared by several. It never
// allocates and never throws. Its implementation is the system's, one file
// per system chosen by the build (lock_posix.cpp, lock_windows.cpp).
#ifndef KOVRA_LOCK_H
#define KOVRA_LOCK_H

namespace kovra {

class Lock {
public:
    Lock() noexcept;
    ~Lock();
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

    // Waits until no other thread holds the lock in either way. A thread
    // never takes a lock it holds already, in either way.
    void Acquire() noexcept;
    // Takes it exclusively if no thread holds it; never waits.
    bool TryAcquire() noexcept;
    void Release() noexcept;

    // Waits until no thread holds the lock exclusively. Where the system
    // allows (glibc is asked to; Windows' slim lock queues its waiters), a
    // thread waiting to take it exclusively goes before new shared holders.
    void AcquireShared() noexcept;
    void ReleaseShared() noexcept;

    // Room for the system's lock object, checked by each implementation.
    static constexpr unsigned kStorage = 224;

private:
    alignas(16) unsigned char storage_[kStorage];
};

// Holds a lock exclusively for one scope.
class Exclusive {
public:
    explicit Exclusive(Lock& lock) noexcept : lock_(lock) { lock_.Acquire(); }
    ~Exclusive() { lock_.Release(); }
    Exclusive(const Exclusive&) = delete;
    Exclusive& operator=(const Exclusive&) = delete;

private:
    Lock& lock_;
};

// Holds a lock shared for one scope.
class Shared {
public:
    explicit Shared(Lock& lock) noexcept : lock_(lock) { lock_.AcquireShared(); }
    ~Shared() { lock_.ReleaseShared(); }
    Shared(const Shared&) = delete;
    Shared& operator=(const Shared&) = delete;

private:
    Lock& lock_;
};

}  // namespace kovra

#endif
