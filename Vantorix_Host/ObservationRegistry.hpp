#pragma once
// ObservationRegistry: who watches an observable object's properties. Observers are told the
// property that changed, on the object's own (main) thread, only after the value changed.

#include <cstdint>
#include <functional>
#include <map>
#include <vector>

namespace kx {

template <class Property>
class ObservationRegistry {
  public:
    using Observer = std::function<void(Property)>;
    using Token = std::uint64_t;

    Token observe(Observer observer) {
        const Token token = ++next_;
        observers_.emplace(token, std::move(observer));
        return token;
    }
    void remove(Token token) { observers_.erase(token); }

    void announce(Property property) {
        // Copies first, so an observer may add or remove observers.
        std::vector<Observer> current;
        current.reserve(observers_.size());
        for (const auto& [token, observer] : observers_) current.push_back(observer);
        for (const auto& observer : current) observer(property);
    }

  private:
    std::map<Token, Observer> observers_;
    Token next_ = 0;
};

// Stores `value` in `field` and announces `property` only when the value differs.
template <class Property, class T, class U>
bool storeObservable(ObservationRegistry<Property>& registry, Property property, T& field,
                     U&& value) {
    if (field == value) return false;
    field = std::forward<U>(value);
    registry.announce(property);
    return true;
}

}  // namespace kx
