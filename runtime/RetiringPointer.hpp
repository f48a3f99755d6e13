#pragma once
// RetiringPointer<T>: one object that real-time threads use without a lock, an allocation or a
// reference of their own. The owner's thread holds every object, publishes the current one
// through an atomic pointer, and releases a replaced one only once no reader can still be inside
// it (collect(), on the owner's thread).

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace kx {

template <class T>
class RetiringPointer {
  public:
    RetiringPointer() = default;
    RetiringPointer(const RetiringPointer&) = delete;
    RetiringPointer& operator=(const RetiringPointer&) = delete;

    // Owner's thread: makes `object` (or none) the current one; the old one is kept until
    // collect() finds no reader inside it.
    void publish(std::shared_ptr<T> object) {
        current_.store(object.get());
        if (owned_) retired_.push_back(std::move(owned_));
        owned_ = std::move(object);
        collect();
    }
    // Owner's thread: releases the replaced objects no reader can still use; true when none is
    // left waiting.
    bool collect() {
        // A reader counts itself in before it loads the pointer, so once the count is seen at
        // zero after the pointer changed, no reader can still be inside a retired object.
        if (!retired_.empty() && readers_.load() == 0) retired_.clear();
        return retired_.empty();
    }
    std::size_t retiredCount() const { return retired_.size(); }

    // Any thread: use(T&) on the current object, counted as a reader throughout; false without
    // one.
    template <class Use>
    bool read(Use use) noexcept {
        readers_.fetch_add(1);
        T* object = current_.load();
        const bool used = object != nullptr && use(*object);
        readers_.fetch_sub(1);
        return used;
    }

  private:
    std::atomic<T*> current_{nullptr};
    std::atomic<std::uint32_t> readers_{0};
    std::shared_ptr<T> owned_;
    std::vector<std::shared_ptr<T>> retired_;
};

}  // namespace kx
