// SPDX-License-Identifier: GPL-3.0-or-later
// The three base slots of a driver object, as every driver module here
// implements them: a reference count that starts at 1 and deletes the object
// when the last reference goes, and QueryInterface answering the base
// interface and the driver's own class identifier.
//
// Threads: any thread. AddRef and QueryInterface never block; the final
// Release runs the driver's destructor (see capture/driver_module.h).
#pragma once

#include <atomic>
#include <cstdint>

#include "capture/asio.h"

namespace echolad {

class DriverObject : public IOpenASIO {
  public:
    DriverObject(const DriverObject&) = delete;
    DriverObject& operator=(const DriverObject&) = delete;

    int32_t QueryInterface(const Guid& iid, void** object) override {
        if (object == nullptr) return ASE_InvalidParameter;
        if (iid == kIID_IUnknown || iid == clsid_) {
            AddRef();
            *object = this;
            return 0;
        }
        *object = nullptr;
        return static_cast<int32_t>(0x80004002u);  // no such interface
    }
    uint32_t AddRef() override {
        // Relaxed: a new reference is made from an existing one; nothing to order.
        return references_.fetch_add(1, std::memory_order_relaxed) + 1;
    }
    uint32_t Release() override {
        // Acquire-release: the last owner sees every other owner's writes before deleting.
        const uint32_t left = references_.fetch_sub(1, std::memory_order_acq_rel) - 1;
        if (left == 0) delete this;
        return left;
    }

  protected:
    explicit DriverObject(const Guid& clsid) noexcept : clsid_(clsid) {}
    virtual ~DriverObject() = default;  // objects go through Release

  private:
    const Guid clsid_;
    std::atomic<uint32_t> references_{1};
};

}  // namespace echolad
