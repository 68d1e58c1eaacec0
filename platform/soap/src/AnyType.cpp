/*
 * Releases an AnyType: its pieces and array with free, the object with delete.
 */
#include <cstdlib>

#include "bexsec_axiscpp/AxisTypes.h"

namespace bexsec_axiscpp {

void freeAnyType(AnyType* any) {
    if (any == nullptr) return;
    for (int i = 0; i < any->_size; ++i) std::free(any->_array[i]);
    std::free(any->_array);
    delete any;
}

}  // namespace bexsec_axiscpp
