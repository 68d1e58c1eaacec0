/*
 * Clones a constant string into an owning one, which keeps its own characters.
 */
#include "zfc/ZUTF8ConstString.h"

#include "zfc/ZUTF8String.h"

ZObject_7_0_0* ZUTF8ConstString_7_0_0::clone() const { return new ZUTF8String_7_0_0(*this); }
