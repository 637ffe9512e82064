#pragma once
// The note a 30% royalty-share line carries, as the report and its statements print it.

namespace qlm::test {

inline constexpr const char* kRsNote30 =
    "Royalty Share 30% of rights-holder audio royalty (ACX legacy 30%/10% split model \u2014 track externally)";

}  // namespace qlm::test
