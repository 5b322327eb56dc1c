// SPDX-License-Identifier: MIT
// The lock on POSIX systems: a pthread read-write lock. Where the C library
// lets a waiting writer go before new readers (glibc), it is asked to; the
// others (musl, the BSDs, macOS) do so by default.
#include <pthread.h>

#include <new>

#include "lock.h"

namespace kovra {
namespace {

static_assert(sizeof(pthread_rwlock_t) <= Lock::kStorage, "Lock::kStorage is too small");
static_assert(alignof(pthread_rwlock_t) <= 16, "Lock::storage_ is not aligned enough");

pthread_rwlock_t* Native(unsigned char* storage) noexcept {
    return std::launder(reinterpret_cast<pthread_rwlock_t*>(storage));
}

}  // namespace

Lock::Lock() noexcept {
    auto* lock = new (storage_) pthread_rwlock_t;
    pthread_rwlockattr_t attributes;
    const bool have_attributes = pthread_rwlockattr_init(&attributes) == 0;
#if defined(__GLIBC__)
    if (have_attributes) {
        pthread_rwlockattr_setkind_np(&attributes, PTHREAD_RWLOCK_PREFER_WRITER_NONRECURSIVE_NP);
    }
#endif
    pthread_rwlock_init(lock, have_attributes ? &attributes : nullptr);
    if (have_attributes) pthread_rwlockattr_destroy(&attributes);
}

Lock::~Lock() { pthread_rwlock_destroy(Native(storage_)); }

void Lock::Acquire() noexcept { pthread_rwlock_wrlock(Native(storage_)); }

bool Lock::TryAcquire() noexcept { return pthread_rwlock_trywrlock(Native(storage_)) == 0; }

void Lock::Release() noexcept { pthread_rwlock_unlock(Native(storage_)); }

void Lock::AcquireShared() noexcept { pthread_rwlock_rdlock(Native(storage_)); }

void Lock::ReleaseShared() noexcept { pthread_rwlock_unlock(Native(storage_)); }

}  // namespace kovra
