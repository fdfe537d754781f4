// A second translation unit for the type-id address test in nodeTest.cpp.
#include "nodes/nodeTypeIds.h"

namespace kelvo::test {

const char* stretchTypeIdElsewhere() { return nodeTypes::stretch; }

}  // namespace kelvo::test
