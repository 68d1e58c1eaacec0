// The mechanism classes, one per record layout of the framework's callers.
#ifndef KVXAUTHNUTILS_MECHANISMS_H
#define KVXAUTHNUTILS_MECHANISMS_H

#include <memory>

#include "glue_internal.h"
#include "plox/ploxutils.h"

namespace kvxglue {

std::unique_ptr<XauthnMech> makeHttpReq();
std::unique_ptr<XauthnMech> makeSslCert();
std::unique_ptr<XauthnMech> makePasswd();
std::unique_ptr<XauthnMech> makeToken();
std::unique_ptr<XauthnMech> makeSU();
std::unique_ptr<XauthnMech> makeFailover();
std::unique_ptr<XauthnMech> makeSSO();
std::unique_ptr<XauthnMech> makeKerberos();
std::unique_ptr<XauthnMech> makeEAI();

// A failover record's attributes: the failover cookie's own attribute
// list, as the cookie reader decoded it.
using AttrSet = cdsso_user_attr;
using AttrSets = cdsso_attrlist;

}  // namespace kvxglue

#endif
