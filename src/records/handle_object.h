// The common base of the record builder and the data pack. The host releases
// both through one function, which deletes through this base; its virtual
// destructor is what makes that defined for either kind of object, and it is
// the only virtual operation of either.
#pragma once

namespace yot {

class HandleObject {
 public:
  virtual ~HandleObject() = default;
};

}  // namespace yot
