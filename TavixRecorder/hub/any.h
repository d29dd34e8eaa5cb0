// The value that travels over the message hub: one copyable value of any type.
//
// Small values (enums, bool, window handles, QString, nullptr, the small
// option records) are kept inside the object, so the common messages cost no
// allocation; everything else lives on the heap behind a pointer. Each held
// type is described by one static table of five functions, so an `any` is
// just the storage and one pointer.
#pragma once

#include <cstddef>
#include <new>
#include <type_traits>
#include <typeinfo>
#include <utility>

namespace mvp {

class bad_any_cast : public std::bad_cast {
 public:
  bad_any_cast() noexcept = default;
  const char* what() const noexcept override { return "bad any cast"; }
};

class any;

template <class T>
const T* any_cast(const any* operand) noexcept;

class any {
  // Inline buffer or heap pointer, never both: `_ops` says which.
  union storage {
    void* _heap;
    alignas(8) unsigned char _inplace[8];
  };

 public:
  // One table per held type. `move` leaves the source without an object, so
  // the owner only has to forget the table afterwards.
  struct type_ops {
    const std::type_info& (*type)() noexcept;
    void (*destroy)(storage& self) noexcept;
    void (*copy)(const storage& source, storage& destination);
    void (*move)(storage& source, storage& destination) noexcept;
    void (*swap)(storage& left, storage& right) noexcept;
  };

  // Moving an inline value must not throw, or moving an `any` could fail half
  // way; such types go to the heap, where a move is a pointer hand-over.
  template <class T>
  static constexpr bool stores_in_place =
      sizeof(T) <= sizeof(storage) && alignof(T) <= alignof(storage) &&
      std::is_nothrow_move_constructible_v<T>;

  any() noexcept : _storage{}, _ops(nullptr) {}

  template <class T, class D = std::decay_t<T>,
            class = std::enable_if_t<!std::is_same_v<D, any> &&
                                     std::is_copy_constructible_v<D>>>
  any(T&& value) : _storage{}, _ops(nullptr) {  // NOLINT: implicit on purpose
    if constexpr (stores_in_place<D>) {
      ::new (static_cast<void*>(_storage._inplace)) D(std::forward<T>(value));
    } else {
      _storage._heap = new D(std::forward<T>(value));
    }
    _ops = ops_for<D>();
  }

  any(const any& other) : _storage{}, _ops(nullptr) {
    if (other._ops != nullptr) {
      other._ops->copy(other._storage, _storage);
      _ops = other._ops;
    }
  }

  any(any&& other) noexcept : _storage{}, _ops(nullptr) { take(other); }

  ~any() { reset(); }

  any& operator=(const any& other) {
    any(other).swap(*this);
    return *this;
  }

  any& operator=(any&& other) noexcept {
    if (this != &other) {
      reset();
      take(other);
    }
    return *this;
  }

  template <class T, class D = std::decay_t<T>,
            class = std::enable_if_t<!std::is_same_v<D, any> &&
                                     std::is_copy_constructible_v<D>>>
  any& operator=(T&& value) {
    any(std::forward<T>(value)).swap(*this);
    return *this;
  }

  void swap(any& other) noexcept {
    if (this == &other) return;
    if (_ops != nullptr && _ops == other._ops) {
      _ops->swap(_storage, other._storage);
      return;
    }
    any held(std::move(other));
    other.take(*this);
    take(held);
  }

  void reset() noexcept {
    if (_ops != nullptr) {
      _ops->destroy(_storage);
      _ops = nullptr;
    }
  }

  bool empty() const noexcept { return _ops == nullptr; }

  const std::type_info& type() const noexcept {
    return _ops != nullptr ? _ops->type() : typeid(void);
  }

 private:
  template <class T>
  friend const T* any_cast(const any* operand) noexcept;

  template <class T>
  struct inplace_ops {
    static T* get(storage& s) noexcept {
      return std::launder(reinterpret_cast<T*>(s._inplace));
    }
    static const T* get(const storage& s) noexcept {
      return std::launder(reinterpret_cast<const T*>(s._inplace));
    }
    static const std::type_info& type() noexcept { return typeid(T); }
    static void destroy(storage& self) noexcept { get(self)->~T(); }
    static void copy(const storage& source, storage& destination) {
      ::new (static_cast<void*>(destination._inplace)) T(*get(source));
    }
    static void move(storage& source, storage& destination) noexcept {
      ::new (static_cast<void*>(destination._inplace)) T(std::move(*get(source)));
      get(source)->~T();
    }
    // Through moves rather than raw bytes, so a type that points into itself
    // stays correct.
    static void swap(storage& left, storage& right) noexcept {
      T parked(std::move(*get(left)));
      get(left)->~T();
      ::new (static_cast<void*>(left._inplace)) T(std::move(*get(right)));
      get(right)->~T();
      ::new (static_cast<void*>(right._inplace)) T(std::move(parked));
    }
  };

  template <class T>
  struct heap_ops {
    static T* get(const storage& s) noexcept { return static_cast<T*>(s._heap); }
    static const std::type_info& type() noexcept { return typeid(T); }
    static void destroy(storage& self) noexcept {
      delete get(self);
      self._heap = nullptr;
    }
    static void copy(const storage& source, storage& destination) {
      const T* object = get(source);
      destination._heap = object != nullptr ? new T(*object) : nullptr;
    }
    static void move(storage& source, storage& destination) noexcept {
      destination._heap = source._heap;
      source._heap = nullptr;
    }
    static void swap(storage& left, storage& right) noexcept {
      std::swap(left._heap, right._heap);
    }
  };

  template <class T>
  static const type_ops* ops_for() noexcept {
    using impl = std::conditional_t<stores_in_place<T>, inplace_ops<T>, heap_ops<T>>;
    static constexpr type_ops table = {&impl::type, &impl::destroy, &impl::copy,
                                       &impl::move, &impl::swap};
    return &table;
  }

  // Steals `other`'s value; `this` must be empty.
  void take(any& other) noexcept {
    if (other._ops != nullptr) {
      other._ops->move(other._storage, _storage);
      _ops = other._ops;
      other._ops = nullptr;
    }
  }

  storage _storage;
  const type_ops* _ops;
};

inline void swap(any& left, any& right) noexcept { left.swap(right); }

// Null when `operand` is null, empty, holds another type (exactly: an enum is
// not its underlying integer) or has lost its heap object.
template <class T>
const T* any_cast(const any* operand) noexcept {
  static_assert(!std::is_reference_v<T> && !std::is_const_v<T>,
                "any_cast<T> takes the held type itself");
  if (operand == nullptr || operand->type() != typeid(T)) return nullptr;
  if constexpr (any::stores_in_place<T>) {
    return any::inplace_ops<T>::get(operand->_storage);
  } else {
    return any::heap_ops<T>::get(operand->_storage);
  }
}

// A copy of the held T; throws bad_any_cast when there is none.
template <class T>
T any_cast(const any& operand) {
  const T* held = any_cast<T>(&operand);
  if (held == nullptr) throw bad_any_cast();
  return *held;
}

template <class T>
bool holds(const any& operand) noexcept {
  return any_cast<T>(&operand) != nullptr;
}

// For handlers' type-error log lines.
inline const char* held_type_name(const any& operand) noexcept {
  return operand.empty() ? "void" : operand.type().name();
}

}  // namespace mvp
