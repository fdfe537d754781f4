#pragma once
// A typed ViewRef: a widget a node keeps from its card, reading as null once the card
// (and the widget with it) is gone, so a node that outlives its card never touches it.

#include "ui/view.h"

namespace kelvo::ui {

template <class T>
class ViewPtr {
public:
  ViewPtr() = default;
  explicit ViewPtr(T* view) : ref_(view) {}

  T* get() const { return static_cast<T*>(ref_.get()); }
  T* operator->() const { return get(); }
  T& operator*() const { return *get(); }
  explicit operator bool() const { return get() != nullptr; }
  void reset() { ref_.reset(); }

private:
  ViewRef ref_;
};

}  // namespace kelvo::ui
