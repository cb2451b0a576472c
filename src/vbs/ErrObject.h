// ErrObject: the script's Err object (Number, Description, Source, Clear, Raise) over the interpreter's
// error state.
#pragma once

#include "vbs/Object.h"

namespace zn::vbs {

class Interp;

class ErrObject : public Object {
  public:
    explicit ErrObject(Interp& in) : in_(in) {}
    std::string typeName() const override { return "ErrObject"; }
    int memberId(std::string_view name) override;
    const void* layout() const override;
    Value invoke(int id, Invoke kind, const Args& args) override;

  private:
    Interp& in_;
};

}  // namespace zn::vbs
