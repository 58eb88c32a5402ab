// The one way into the library from an exported entry: the handle of each
// object type and its conversions (Wrap, Unwrap, Release), and the one place
// where entries stop exceptions (Guard). An entry that calls its operation
// without the guard does so through NoThrow, which the compiler checks.
#pragma once

#include <functional>
#include <type_traits>
#include <utility>

#include "yotsync.h"

namespace yot {
class HandleObject;
class RecordBuilder;
class DataPack;
class UploadParser;
class UploadReader;
}  // namespace yot

namespace yot::files {
class DataFileCheck;
}  // namespace yot::files

namespace yot::fleet {
class Fleet;
}  // namespace yot::fleet

namespace yot::sync {
struct Task;
class PullAgent;
}  // namespace yot::sync

namespace yot::api {

// What stands behind each handle type of the header: `Object`, the class
// whose operations the entries call, and `Address`, the type whose address
// the handle is: the object itself, the common base through which one
// function releases a record builder or a data pack, or the public task
// record at the head of the library's task.
template <typename Handle>
struct HandleTraits;

template <>
struct HandleTraits<::VAKData> {
  using Object = yot::RecordBuilder;
  using Address = yot::HandleObject;
};
template <>
struct HandleTraits<::VAKDataPack> {
  using Object = yot::DataPack;
  using Address = yot::HandleObject;
};
template <>
struct HandleTraits<::VAKParser> {
  using Object = yot::UploadParser;
  using Address = yot::UploadParser;
};
template <>
struct HandleTraits<::VAKFileCheck> {
  using Object = yot::files::DataFileCheck;
  using Address = yot::files::DataFileCheck;
};
template <>
struct HandleTraits<::VAKReader> {
  using Object = yot::UploadReader;
  using Address = yot::UploadReader;
};
template <>
struct HandleTraits<::YOTTask> {
  using Object = yot::sync::Task;
  using Address = ::YOTTask;
};
template <>
struct HandleTraits<::YOT_TcpPullAgent> {
  using Object = yot::sync::PullAgent;
  using Address = yot::sync::PullAgent;
};

template <>
struct HandleTraits<::YOTFleet> {
  using Object = yot::fleet::Fleet;
  using Address = yot::fleet::Fleet;
};

// The handle the host receives for `object`.
template <typename Handle>
Handle* Wrap(typename HandleTraits<Handle>::Object* object) noexcept {
  using Address = typename HandleTraits<Handle>::Address;
  return reinterpret_cast<Handle*>(static_cast<Address*>(object));
}

// The object behind a handle; null for null.
template <typename Handle>
typename HandleTraits<Handle>::Object* Unwrap(Handle* handle) noexcept {
  using Traits = HandleTraits<Handle>;
  return static_cast<typename Traits::Object*>(reinterpret_cast<typename Traits::Address*>(handle));
}

// Deletes the object behind a handle through the type the handle is the
// address of; null is ignored.
template <typename Handle>
void Release(Handle* handle) noexcept {
  using Address = typename HandleTraits<Handle>::Address;
  static_assert(std::is_nothrow_destructible_v<Address>, "a release throws nothing");
  delete reinterpret_cast<Address*>(handle);
}

// Every entry runs its operation through Guard, which turns anything thrown
// (std::bad_alloc included) into the entry's failure result.
template <typename Result, typename Operation>
Result Guard(Result onFailure, Operation&& operation) noexcept {
  try {
    return operation();
  } catch (...) {
    return onFailure;
  }
}

// For entries without a result: a failure has nothing to report.
template <typename Operation>
void Guard(Operation&& operation) noexcept {
  try {
    operation();
  } catch (...) {
  }
}

// Calls `Operation` without the guard: only an operation declared noexcept
// compiles here. For the operations that cannot fail this way (the readers
// of a result text) and for SetItem, whose field setter ends the host's call.
template <auto Operation, typename... Args>
decltype(auto) NoThrow(Args&&... args) noexcept {
  static_assert(std::is_nothrow_invocable_v<decltype(Operation), Args...>,
                "an entry without the guard calls only an operation declared noexcept");
  return std::invoke(Operation, std::forward<Args>(args)...);
}

}  // namespace yot::api
