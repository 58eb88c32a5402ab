// The one place where exported entries stop exceptions: every entry runs its
// operation through Guard, which turns anything thrown (std::bad_alloc
// included) into the entry's failure result.
#pragma once

namespace yot::api {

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

}  // namespace yot::api
