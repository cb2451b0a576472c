// Signal: a hook that several parts listen to (a received frame, a status label, a valve's new state).
// Connect returns a Connection; the listener stays until that Connection is destroyed or disconnected, so
// a window that goes away takes its listeners with it and leaves the others. Either side may go first.
// Listeners run in the order they connected. A listener may connect or disconnect any listener while the
// signal runs: one that disconnects is not called afterwards, one that connects is called from the next
// emission on.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace zn {

template <typename... Args>
class Signal {
    struct Slot {
        std::size_t id;
        std::function<void(Args...)> fn;  // empty once disconnected during an emission
    };
    struct Slots {
        std::vector<Slot> list;
        std::size_t nextId = 1;
        int emitting = 0;
        bool compactOwed = false;

        void Remove(std::size_t id) {
            for (auto it = list.begin(); it != list.end(); ++it) {
                if (it->id != id) continue;
                if (emitting > 0) {
                    it->fn = nullptr;
                    compactOwed = true;
                } else {
                    list.erase(it);
                }
                return;
            }
        }
    };

  public:
    class Connection {
      public:
        Connection() = default;
        Connection(Connection&& other) noexcept
            : slots_(std::move(other.slots_)), id_(std::exchange(other.id_, 0)) {}
        Connection& operator=(Connection&& other) noexcept {
            if (this != &other) {
                Disconnect();
                slots_ = std::move(other.slots_);
                id_ = std::exchange(other.id_, 0);
            }
            return *this;
        }
        Connection(const Connection&) = delete;
        Connection& operator=(const Connection&) = delete;
        ~Connection() { Disconnect(); }

        void Disconnect() {
            if (const auto slots = slots_.lock()) slots->Remove(id_);
            slots_.reset();
            id_ = 0;
        }
        bool Connected() const { return id_ != 0 && !slots_.expired(); }

      private:
        friend class Signal;
        Connection(std::weak_ptr<Slots> slots, std::size_t id) : slots_(std::move(slots)), id_(id) {}
        std::weak_ptr<Slots> slots_;
        std::size_t id_ = 0;
    };

    Signal() = default;
    Signal(const Signal&) = delete;
    Signal& operator=(const Signal&) = delete;

    [[nodiscard]] Connection Connect(std::function<void(Args...)> fn) {
        const std::size_t id = slots_->nextId++;
        slots_->list.push_back(Slot{id, std::move(fn)});
        return Connection(slots_, id);
    }

    // Calls every listener. A listener may even destroy the signal: the listeners after it are still called.
    void operator()(Args... args) const {
        const std::shared_ptr<Slots> slots = slots_;  // a listener may destroy the signal's owner
        ++slots->emitting;
        const std::size_t count = slots->list.size();  // listeners connected meanwhile wait for the next one
        for (std::size_t i = 0; i < count && i < slots->list.size(); ++i) {
            // A copy: the listener may disconnect itself, which empties its slot.
            if (const std::function<void(Args...)> fn = slots->list[i].fn) fn(args...);
        }
        if (--slots->emitting == 0 && slots->compactOwed) {
            std::erase_if(slots->list, [](const Slot& s) { return !s.fn; });
            slots->compactOwed = false;
        }
    }

    bool Empty() const {
        for (const Slot& s : slots_->list)
            if (s.fn) return false;
        return true;
    }

  private:
    std::shared_ptr<Slots> slots_ = std::make_shared<Slots>();
};

}  // namespace zn
