// SPDX-License-Identifier: MIT
// The lock on Windows: a slim reader/writer lock, which needs no release
// and cannot fail.
#include <windows.h>

#include <new>

#include "lock.h"

namespace kovra {
namespace {

static_assert(sizeof(SRWLOCK) <= Lock::kStorage, "Lock::kStorage is too small");

SRWLOCK* Native(unsigned char* storage) noexcept {
    return std::launder(reinterpret_cast<SRWLOCK*>(storage));
}

}  // namespace

Lock::Lock() noexcept { InitializeSRWLock(new (storage_) SRWLOCK); }

Lock::~Lock() = default;

void Lock::Acquire() noexcept { AcquireSRWLockExclusive(Native(storage_)); }

bool Lock::TryAcquire() noexcept { return TryAcquireSRWLockExclusive(Native(storage_)) != 0; }

void Lock::Release() noexcept { ReleaseSRWLockExclusive(Native(storage_)); }

void Lock::AcquireShared() noexcept { AcquireSRWLockShared(Native(storage_)); }

void Lock::ReleaseShared() noexcept { ReleaseSRWLockShared(Native(storage_)); }

}  // namespace kovra
