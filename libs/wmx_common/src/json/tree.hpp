// Whole values of the direct path: passing over one (still checked) and reading one into a
// held value. `depth` is the number of arrays and objects already open around the value.
#pragma once

#include "wmx_common/json/value.hpp"

namespace wmx_common::json::scan {

platform::Status skip_value(const char*& p, const char* end, int depth);
platform::Result<Value> hold_value(const char*& p, const char* end, int depth);

}  // namespace wmx_common::json::scan
