/* The named plug-in string classes. */
#ifndef ZKN_STRINGS_H
#define ZKN_STRINGS_H

#include "zkn/zkn_string.h"
#include "zkn/zkn_string_iter.h"
#include "zkn/zkn_string_ref.h"

using ZKNString = ZKNKindString<ZKNUtf8Kind>;
using ZKNStringRef = ZKNKindStringRef<ZKNUtf8Kind>;
using ZKNLCPString = ZKNKindString<ZKNLCPKind>;
using ZKNLCPStringRef = ZKNKindStringRef<ZKNLCPKind>;
using ZKNNCPString = ZKNKindString<ZKNNCPKind>;
using ZKNNCPStringRef = ZKNKindStringRef<ZKNNCPKind>;
using ZKNCaseString = ZKNKindString<ZKNCaseKind>;
using ZKNCaseStringRef = ZKNKindStringRef<ZKNCaseKind>;
using ZKNLCPCaseString = ZKNKindString<ZKNLCPCaseKind>;
using ZKNLCPCaseStringRef = ZKNKindStringRef<ZKNLCPCaseKind>;
using ZKNWString = ZKNKindString<ZKNWideKind>;
using ZKNWStringRef = ZKNKindStringRef<ZKNWideKind>;
using ZKNSysWString = ZKNKindString<ZKNSysWideKind>;
using ZKNSysWStringRef = ZKNKindStringRef<ZKNSysWideKind>;
using ZKNBinaryString = ZKNKindString<ZKNBinaryKind>;
using ZKNBinaryStringRef = ZKNKindStringRef<ZKNBinaryKind>;
using ZKNStringIter = ZKNStringIterT<char>;

#endif
