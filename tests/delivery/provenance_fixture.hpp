#pragma once
// An evidence record with only its time and a title that needs escaping, for the tests of
// the record's forms and of the texts written from it.
#include "delivery/provenance.hpp"

namespace qlm::delivery::fixtures {

inline Provenance bare() {
  Provenance p;
  p.generated_at = "2026-12-17T10:00:00+00:00";
  p.title = "Say \"hi\"\n→ é";
  return p;
}

}  // namespace qlm::delivery::fixtures
